#pragma once
// Time seams. Code that waits seconds (check loops, pulses, supervision) takes a
// Clock so a unit test can drive it without waiting; the binary uses realClock().
#include <chrono>
#include <cstdint>

namespace gripperd {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() = 0;
    virtual void sleepFor(std::chrono::nanoseconds d) = 0;
};

Clock& realClock();

// Milliseconds since the Unix epoch from the wall clock (it jumps when the system
// time is set; durations taken from two stamps can be wrong across such a jump).
int64_t makeTimestamp();

}  // namespace gripperd
