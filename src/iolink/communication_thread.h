#pragma once
// The IO-Link thread: every cycle beats the heartbeat and does the work of the
// working mode: drive the gateway port in IO-Link mode, bring it back to IO
// modulation in serial mode, rest otherwise; mode 10 ends it.
#include <thread>

#include "krelioTypes/daemon_state.h"
#include "modbus/client.h"
#include "util/clock.h"

namespace gripperd::iolink {

// The thread's body; returns when the working mode is 10, or at once when the
// daemon has no shared serial link.
void ioLinkCommunicationThread2(DaemonState& state, Clock& clock);

// The cycles themselves, over any client, until mode 10; then the store's
// daemon-failure codes and the exit line.
void runIoLinkCycles(modbus::Client& client, DaemonState& state, Clock& clock);

// Owns the running thread; the destructor waits for it (set mode 10 first).
class IoLinkThread {
public:
    IoLinkThread(DaemonState& state, Clock& clock)
        : thread_([&state, &clock] { ioLinkCommunicationThread2(state, clock); }) {}
    ~IoLinkThread() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

}  // namespace gripperd::iolink
