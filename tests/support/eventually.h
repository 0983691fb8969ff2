#pragma once
// Waiting in tests: poll a condition until it holds or a deadline passes, never
// sleep a fixed time and hope.
#include <chrono>
#include <functional>
#include <thread>

namespace gripperd::testing {

// Generous: these machines are shared and noisy, and a condition that holds
// ends the wait at once anyway.
inline constexpr std::chrono::milliseconds kPatience{5000};

// True as soon as `condition` holds; false when it still does not after `within`.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds within = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace gripperd::testing
