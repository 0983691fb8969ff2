#include "util/clock.h"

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
    static RealClock clock;
    return clock;
}

int64_t makeTimestamp() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return static_cast<int64_t>(ns) / 1000000;  // truncates toward zero
}

}  // namespace gripperd
