#pragma once
// A restartable one-shot timer: runs its action once, `after` from the latest
// restart, on a thread of its own. Destroying the timer cancels a pending run and
// waits for a running one to finish, so the action never outlives its owner.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

#include "util/stoppable_thread.h"

namespace gripperd::modbus {

class OneShotTimer {
public:
    explicit OneShotTimer(std::function<void()> action);
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Arms the timer (again): the action runs `after` from now, unless restarted
    // before that.
    void restart(std::chrono::nanoseconds after);

private:
    void run(const std::stop_token& stop);

    std::function<void()> action_;
    std::mutex mu_;
    std::condition_variable_any cv_;  // woken by a restart and by the stop request
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    // Last: starts after everything it uses exists. Ended by ~OneShotTimer, which
    // waits for it; the bound it is made with never comes into play.
    StoppableThread thread_;
};

}  // namespace gripperd::modbus
