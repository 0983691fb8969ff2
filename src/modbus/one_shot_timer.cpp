#include "modbus/one_shot_timer.h"

namespace gripperd::modbus {

OneShotTimer::OneShotTimer(std::function<void()> action) : action_(std::move(action)), thread_([this] { run(); }) {}

OneShotTimer::~OneShotTimer() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void OneShotTimer::restart(std::chrono::nanoseconds after) {
    {
        std::lock_guard lk(mu_);
        deadline_ = std::chrono::steady_clock::now() + after;
    }
    cv_.notify_all();
}

void OneShotTimer::run() {
    std::unique_lock lk(mu_);
    for (;;) {
        if (stopping_) return;
        if (!deadline_) {
            cv_.wait(lk);
            continue;
        }
        const auto deadline = *deadline_;
        if (std::chrono::steady_clock::now() < deadline) {
            cv_.wait_until(lk, deadline);
            continue;  // woken early, restarted or stopping: look again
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
