#pragma once
// For code that loops over its input (a parser walking sub-packages): should a
// fault make it spin, the test program ends at once, saying what did not return,
// instead of hanging until the test runner's time limit says nothing useful.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace gripperd::testing {

template <class Call>
auto returnsWithin(std::chrono::milliseconds limit, const char* what, Call&& call) {
    std::mutex mu;
    std::condition_variable done;
    bool returned = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mu);
        if (done.wait_for(lock, limit, [&] { return returned; })) return;
        std::fprintf(stderr, "%s did not return within %lld ms: it loops\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    });
    struct Finish {
        std::mutex& mu;
        std::condition_variable& done;
        bool& returned;
        std::thread& watchdog;
        ~Finish() {
            {
                std::lock_guard lock(mu);
                returned = true;
            }
            done.notify_all();
            watchdog.join();
        }
    } finish{mu, done, returned, watchdog};
    return std::forward<Call>(call)();
}

}  // namespace gripperd::testing
