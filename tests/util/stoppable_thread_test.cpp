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
        StoppableThread thread([&](std::stop_token stop) { woke = sleeper(stop) ? 1 : 0; });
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
    // request and only the test lets it go.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        StoppableThread thread([release, finished](std::stop_token) {
            while (!release->load()) std::this_thread::sleep_for(1ms);  // stuck until the test lets go
            finished->store(true);
        });
        EXPECT_FALSE(thread.stopWithin(50ms));
        EXPECT_FALSE(thread.joinable()) << "a thread left behind is no longer owned";
        EXPECT_FALSE(finished->load());
    }  // the destructor must not wait for it either
    release->store(true);
    EXPECT_TRUE(gripperd::testing::eventually([&] { return finished->load(); }, kPatience))
        << "the left-behind body still ran to its end";
}

}  // namespace
