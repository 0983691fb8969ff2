#pragma once
// What the IO-Link thread's gateway operations work with.
#include <optional>
#include <stop_token>

#include "krelioTypes/iolink_records.h"
#include "modbus/client.h"
#include "state/daemon_state.h"
#include "util/clock.h"

namespace gripperd::iolink {

struct GatewayContext {
    modbus::Client* client;  // none when the daemon has no serial link: nothing is sent
    DaemonState& state;      // the store, the register cache, the debug log
    Clock& clock;            // bounds the waits for the gateway and the device
    std::stop_token stop;    // a stop request ends those waits too
    // The end of the time budget of the thread's step under way
    // (IOL_STEP_TIME_BUDGET): past it no wait begins or goes on. None outside a step.
    Clock::time_point stepDeadline = Clock::time_point::max();
    // The thread's note, kept across its cycles, of a block whose take-back with
    // control word 0 failed, so that the gateway still holds its 1: written
    // again in the next cycle in the run state. Any block written since settles
    // it. None outside the thread, where nothing is noted.
    std::optional<krelioTypes::IolProcessDataOutStruct>* owedTakeBack = nullptr;

    krelioTypes::IolDataStorageStruct& store() const { return state.iolDataStorage; }
    // The same context for one step whose waits share `budget`, from now.
    GatewayContext withStepBudget(std::chrono::nanoseconds budget) const {
        GatewayContext step = *this;
        step.stepDeadline = clock.now() + std::chrono::duration_cast<Clock::time_point::duration>(budget);
        return step;
    }
    // The step's budget is spent: a wait about to begin gives up at once, as one
    // that ran out would.
    bool stepBudgetSpent() const { return clock.now() >= stepDeadline; }
    // A wait that began at `start` with `limit` is over (or the step's budget is).
    bool waitIsOver(Clock::time_point start, std::chrono::nanoseconds limit) const {
        const Clock::time_point now = clock.now();
        return stop.stop_requested() || now - start >= limit || now >= stepDeadline;
    }
};

}  // namespace gripperd::iolink
