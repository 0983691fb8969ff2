#include "modbus/one_shot_timer.h"

#include "krelioTypes/constants.h"

namespace gripperd::modbus {

OneShotTimer::OneShotTimer(std::function<void()> action)
    : action_(std::move(action)), thread_(krelioTypes::STOP_BOUND, [this](std::stop_token stop) { run(stop); }) {}

// The action uses the owner, so a running one is waited for, never left behind.
// The link's idle close only takes the link's lock, which the link's destructor
// takes right after this anyway.
OneShotTimer::~OneShotTimer() { thread_.stopAndJoin(); }

void OneShotTimer::restart(std::chrono::nanoseconds after) {
    {
        std::lock_guard lk(mu_);
        deadline_ = std::chrono::steady_clock::now() + after;
    }
    cv_.notify_all();
}

void OneShotTimer::run(const std::stop_token& stop) {
    std::unique_lock lk(mu_);
    while (!stop.stop_requested()) {
        if (!deadline_) {
            cv_.wait(lk, stop, [&] { return deadline_.has_value(); });
            continue;
        }
        const auto deadline = *deadline_;
        if (std::chrono::steady_clock::now() < deadline) {
            // Until the deadline, a restart (which moves it) or the stop.
            cv_.wait_until(lk, stop, deadline, [&] { return deadline_ != deadline; });
            continue;
        }
        deadline_.reset();
        // The action may take locks of its owner; never run it under ours, or a
        // restart from inside the owner's lock would deadlock against it.
        lk.unlock();
        action_();
        lk.lock();
    }
}

}  // namespace gripperd::modbus
