#pragma once
// A clock that only moves when told to (or by the sleeps of the code under test),
// for logic that would otherwise wait seconds of real time.
#include <chrono>
#include <mutex>

#include "util/clock.h"

namespace gripperd::testing {

class FakeClock final : public Clock {
public:
    time_point now() override {
        std::lock_guard lock(mu_);
        return now_;
    }
    void sleepFor(std::chrono::nanoseconds d) override { advance(d); }
    void advance(std::chrono::nanoseconds d) {
        std::lock_guard lock(mu_);
        now_ += std::chrono::duration_cast<time_point::duration>(d);
    }

private:
    std::mutex mu_;
    time_point now_{};
};

}  // namespace gripperd::testing
