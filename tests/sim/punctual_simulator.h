#pragma once
// For scenarios whose outcome depends on the simulator answering within the
// master's read limit (the daemon gives up on a reply after 50 ms). On a loaded
// machine the simulator can be late through no fault of the master; then a failed
// exchange says nothing about the code under test. So a scenario runs as attempts:
// a failing attempt is tried again only when the simulator's own record shows a
// reply that kept its master waiting past the limit; a failure while the simulator
// was punctual is reported as it stands, with the simulator's figures beside it.
// When every attempt had a late simulator the test is skipped, saying so.
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "gripper_sim.h"

namespace gripperd::sim::testing {

// The daemon's read limit on the serial line.
inline constexpr std::chrono::milliseconds kMasterReadLimit{50};

struct PunctualityOptions {
    int attempts = 3;
    Clock::duration limit = kMasterReadLimit;
};

class SimWatch {
public:
    // Takes the simulator's record when it goes; declare it right after the
    // simulator the attempt made, so it goes first.
    class Guard {
    public:
        Guard(SimWatch& watch, const GripperSim& sim) : watch_(watch), sim_(sim) {}
        ~Guard() { watch_.take(sim_); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        SimWatch& watch_;
        const GripperSim& sim_;
    };
    [[nodiscard]] Guard watch(const GripperSim& sim) { return Guard(*this, sim); }
    void take(const GripperSim& sim);

    const std::vector<RequestLogEntry>& record() const { return record_; }

private:
    std::vector<RequestLogEntry> record_;
};

// `attempt` makes its own simulator and watches it.
void expectUnlessSimulatorLate(const std::function<void(SimWatch&)>& attempt, PunctualityOptions options = {});
// `attempt` runs against `sim`, which outlives it.
void expectUnlessSimulatorLate(const GripperSim& sim, const std::function<void()>& attempt,
                               PunctualityOptions options = {});

// For an outcome that needs a chattering line never to fall quiet for the
// master's limit (the master's drain of it holds only so long): whether the
// simulator's record shows a chatter, behind a reply to a request received since
// `from`, that did fall quiet that long (RequestLogEntry::longestNoiseGap). Then
// that outcome shows nothing about the master: the attempt under way is excused
// and run again (skipped, saying so, when no attempt could show it), but only for
// that outcome; its other failures stand unless the replies were late too.
// False, excusing nothing, when the chatter was punctual or outside an attempt.
bool excuseIfChatterLate(const GripperSim& sim, TimePoint from, Clock::duration limit = kMasterReadLimit);

// Whether the attempt under way has had a fatal failure (the failures of an
// attempt are caught, so the test's own record does not show them yet).
bool attemptHasFatalFailure();

// Runs a fixture's test as attempts, each on a fresh fixture of type `Attempt`:
// its set-up, then (with its simulator `sim` watched) the body and tear-down.
template <class Attempt>
void runAttempts(PunctualityOptions options = {}) {
    expectUnlessSimulatorLate(
        [](SimWatch& watch) {
            Attempt attempt;
            attempt.setUp();
            if (attempt.simulator() == nullptr) return;  // the set-up failed, and said why
            {
                // The record is taken before the tear-down, which may end the simulator.
                auto guard = watch.watch(*attempt.simulator());
                attempt.body();
            }
            attempt.tearDown();
        },
        options);
}

// A test of `Fixture` (a ::testing::Test with a simulator member `sim`) that runs as
// attempts; used like TEST_F, its body sees the fixture's members.
#define TEST_ON_PUNCTUAL_SIM(Fixture, Name)                                                          \
    class Fixture##_##Name##_Attempt : public Fixture {                                              \
    public:                                                                                          \
        void setUp() { SetUp(); }                                                                    \
        void tearDown() { TearDown(); }                                                              \
        const ::gripperd::sim::GripperSim* simulator() const { return sim.get(); }                   \
        void TestBody() override {}                                                                  \
        static bool HasFatalFailure() { return ::gripperd::sim::testing::attemptHasFatalFailure(); } \
        void body();                                                                                 \
    };                                                                                               \
    TEST(Fixture, Name) { ::gripperd::sim::testing::runAttempts<Fixture##_##Name##_Attempt>(); }     \
    void Fixture##_##Name##_Attempt::body()

}  // namespace gripperd::sim::testing
