#pragma once
// Time seams. Code that waits seconds (check loops, pulses, supervision) takes a
// Clock so a unit test can drive it without waiting; the binary uses realClock().
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

namespace gripperd {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() = 0;
    virtual void sleepFor(std::chrono::nanoseconds d) = 0;
    // Sleeps `d` unless `stop` is requested first; false when the request ended it.
    // A clock that only pretends to sleep has nothing to cut short.
    virtual bool sleepOrStop(std::chrono::nanoseconds d, const std::stop_token& stop) {
        sleepFor(d);
        return !stop.stop_requested();
    }
};

Clock& realClock();

// Milliseconds since the Unix epoch from the wall clock (it jumps when the system
// time is set; durations taken from two stamps can be wrong across such a jump).
int64_t makeTimestamp();
// Milliseconds from `timestamp` (a makeTimestamp()) until now: the ResponseTime
// of a reply whose command came in at `timestamp`.
int64_t millisecondsSince(int64_t timestamp);

// Milliseconds from now until `deadline` as a poll() timeout: rounded up, so a
// wait never ends before the deadline, and 0 once it has passed.
int pollTimeoutUntil(std::chrono::steady_clock::time_point deadline);

// Local date and time as "2026-12-16 21:40:01.1234": microseconds with their
// trailing zeros dropped (no point at all on a whole second).
std::string localDateTimeText(std::chrono::system_clock::time_point t = std::chrono::system_clock::now());

}  // namespace gripperd
