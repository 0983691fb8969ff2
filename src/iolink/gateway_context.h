#pragma once
// What the IO-Link thread's gateway operations work with.
#include <stop_token>

#include "modbus/client.h"
#include "state/daemon_state.h"
#include "util/clock.h"

namespace gripperd::iolink {

struct GatewayContext {
    modbus::Client* client;  // none when the daemon has no serial link: nothing is sent
    DaemonState& state;      // the store, the register cache, the debug log
    Clock& clock;            // bounds the waits for the gateway and the device
    std::stop_token stop;    // a stop request ends those waits too

    krelioTypes::IolDataStorageStruct& store() const { return state.iolDataStorage; }
    // A wait that began at `start` with `limit` is over.
    bool waitIsOver(Clock::time_point start, std::chrono::nanoseconds limit) const {
        return stop.stop_requested() || clock.now() - start >= limit;
    }
};

}  // namespace gripperd::iolink
