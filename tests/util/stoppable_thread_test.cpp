#include "util/stoppable_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "eventually.h"
#include "util/clock.h"

using namespace std::chrono_literals;
using gripperd::StoppableThread;

namespace {

// Bounds here are far from the sleeps they guard: a stop that is not honoured
// shows up as an hour, not as a few milliseconds too many.
constexpr auto kPatience = 30s;

TEST(StoppableThread, StopWakesABodyInALongSleep) {
    for (auto sleeper : {+[](std::stop_token stop) { return gripperd::sleepUnlessStopped(1h, stop); },
                         +[](std::stop_token stop) { return gripperd::realClock().sleepOrStop(1h, stop); }}) {
        std::atomic<int> woke{-1};
        StoppableThread thread(kPatience, [&](std::stop_token stop) { woke = sleeper(stop) ? 1 : 0; });
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_TRUE(thread.stopWithin(kPatience));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, kPatience);
        EXPECT_EQ(woke.load(), 0) << "the sleep reports that the stop ended it";
    }
}

TEST(StoppableThread, SleepRunsItsFullLengthWithoutAStop) {
    std::stop_source never;
    EXPECT_TRUE(gripperd::sleepUnlessStopped(1ms, never.get_token()));
}

TEST(StoppableThread, BodyThatIgnoresTheStopIsLeftBehindNotWaitedFor) {
    // The body stands for a thread stuck in a serial exchange: it ignores the
    // request and only the test lets it go (or, should a stop wait for it after
    // all, the end of the test's patience, so that a fault fails rather than hangs).
    struct Case {
        const char* name;
        bool explicitStop;  // false: the destructor alone stops it, within the bound it was made with
    };
    for (const Case c : {Case{"stopWithin", true}, Case{"destructor", false}}) {
        SCOPED_TRACE(c.name);
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        {
            StoppableThread thread(c.explicitStop ? kPatience : 50ms, [release, finished](std::stop_token) {
                const auto givenUp = std::chrono::steady_clock::now() + kPatience;
                while (!release->load() && std::chrono::steady_clock::now() < givenUp) {
                    std::this_thread::sleep_for(1ms);  // stuck until the test lets go
                }
                finished->store(true);
            });
            if (c.explicitStop) {
                EXPECT_FALSE(thread.stopWithin(50ms));
                EXPECT_FALSE(thread.joinable()) << "a thread left behind is no longer owned";
            }
            EXPECT_FALSE(finished->load());
        }  // the destructor must not wait for it either
        EXPECT_FALSE(finished->load()) << "the stop waited for the stuck body";
        release->store(true);
        EXPECT_TRUE(gripperd::testing::eventually([&] { return finished->load(); }, kPatience))
            << "the left-behind body still ran to its end";
    }
}

TEST(StoppableThread, StopAndJoinWaitsForABodyThatTakesLongerThanAnyBound) {
    bool finished = false;  // read after the join only
    StoppableThread thread(1ms, [&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(200ms);  // the body's last work, well past the 1 ms bound
        finished = true;
    });
    thread.stopAndJoin();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(thread.joinable());
}

}  // namespace
