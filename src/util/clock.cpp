/*
 * Provides the real Clock, which reads steady_clock and sleeps through sleepUnlessStopped so that
 * a stop request cuts its sleeps short. realClock hands out one shared instance of it. The free
 * functions turn times into poll timeouts, wall-clock millisecond stamps and local date-time text.
 */
#include "util/clock.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <thread>

#include "util/stoppable_thread.h"

namespace gripperd {

namespace {
class RealClock final : public Clock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
    bool sleepOrStop(std::chrono::nanoseconds d, const std::stop_token& stop) override {
        return sleepUnlessStopped(d, stop);
    }
};
}  // namespace

Clock& realClock() {
    // A function-local static, built on the first call; every caller gets the same object.
    static RealClock clock;
    return clock;
}

int pollTimeoutUntil(std::chrono::steady_clock::time_point deadline) {
    // ceil rounds up, so 1.2 ms left gives 2. A deadline already passed gives a negative count,
    // which is clamped to 0. A very distant one is capped at INT_MAX so the cast cannot wrap.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

int64_t makeTimestamp() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return static_cast<int64_t>(ns) / 1000000;  // truncates toward zero
}

int64_t millisecondsSince(int64_t timestamp) { return makeTimestamp() - timestamp; }

std::string localDateTimeText(std::chrono::system_clock::time_point t) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    time_t seconds = static_cast<time_t>(micros / 1000000);
    long fraction = static_cast<long>(micros % 1000000);
    // Before the epoch, % gives a negative remainder. For example, -1.5 s gives seconds -1 and
    // fraction -500000, which becomes seconds -2 and fraction 500000.
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    struct tm local {};
    localtime_r(&seconds, &local);
    std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                                   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (fraction != 0) {
        std::string digits = fmt::format("{:06}", fraction);
        // Trims trailing zeros: 123400 becomes "1234". The fraction is nonzero here, so at least
        // one digit stays.
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text;
}

}  // namespace gripperd
