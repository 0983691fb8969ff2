#pragma once
// The IO-Link thread: every cycle beats the heartbeat and does the work of the
// working mode: drive the gateway port in IO-Link mode, bring it back to IO
// modulation in serial mode, rest otherwise; mode 10 ends it.
#include <chrono>
#include <stop_token>

#include "krelioTypes/constants.h"
#include "modbus/client.h"
#include "state/daemon_state.h"
#include "util/clock.h"
#include "util/stoppable_thread.h"

namespace gripperd::iolink {

// The thread's body; returns when the working mode is 10 or `stop` is requested,
// or at once when the daemon has no shared serial link.
void ioLinkCommunicationThread2(DaemonState& state, Clock& clock, const std::stop_token& stop = {});

// The cycles themselves, over any client, until mode 10 or a stop request; then
// the store's daemon-failure codes and the exit line.
void runIoLinkCycles(modbus::Client& client, DaemonState& state, Clock& clock, const std::stop_token& stop = {});

// Owns the running thread. The daemon ends it with a stop request of its own as
// well as mode 10: a command handler still running during shutdown may set the
// mode back to 1 or 2, but nothing undoes the request.
class IoLinkThread {
public:
    IoLinkThread(DaemonState& state, Clock& clock)
        : thread_(krelioTypes::STOP_BOUND,
                  [&state, &clock](std::stop_token stop) { ioLinkCommunicationThread2(state, clock, stop); }) {}
    void requestStop() { thread_.requestStop(); }
    [[nodiscard]] bool stopWithin(std::chrono::nanoseconds bound) { return thread_.stopWithin(bound); }

private:
    StoppableThread thread_;
};

}  // namespace gripperd::iolink
