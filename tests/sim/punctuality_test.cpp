// The simulator's record of how long it kept each master waiting, and the attempts
// that use it to tell a late simulator from a fault of the master.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "punctual_simulator.h"
#include "sim_fixture.h"

namespace gripperd::sim::testing {
namespace {

using namespace std::chrono_literals;

Fault shaping(FaultKind kind, Millis delay, Millis pause = Millis(20), int pieces = 3) {
    Fault fault;
    fault.kind = kind;
    fault.delay = delay;
    fault.pause = pause;
    fault.pieces = pieces;
    return fault;
}

class ReplyRecord : public SimTest {};

// Lower bounds only: on a loaded machine the simulator may be later still, never
// earlier than it was told to be.
TEST_F(ReplyRecord, ShowsHowLongTheMasterWaitedForEachReply) {
    struct Case {
        const char* name;
        Fault fault;
        Millis atLeast;
    };
    const Case cases[] = {
        {"delayed", shaping(FaultKind::DelayedReply, Millis(120)), Millis(120)},
        {"split with a long pause", shaping(FaultKind::SplitReply, Millis(0), Millis(90), 2), Millis(90)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->clearRequestLog();
        sim->injectFault(c.fault);
        const TimePoint from = Clock::now();
        EXPECT_EQ(line->exchange(readRequest(4, 512, 2), 9).size(), 9u);
        const auto log = sim->requestLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0].replyFinished);
        EXPECT_TRUE(log[0].replyStarted);
        EXPECT_GE(log[0].longestReplyWait, c.atLeast);
        const Punctuality p = punctuality(log, from, Clock::now(), kMasterReadLimit);
        EXPECT_EQ(p.answered, 1u);
        EXPECT_EQ(p.late, 1u) << p.summary();
    }
}

TEST_F(ReplyRecord, ARequestWithoutReplyIsNotCountedAndAMissingReplyIsStillWaitedFor) {
    Fault dropped;
    dropped.kind = FaultKind::NoReply;
    sim->injectFault(dropped);
    line->send(readRequest(4, 515, 2));
    EXPECT_TRUE(eventually([&] { return sim->requestLog().size() == 1; }));
    const TimePoint from = Clock::now() - 1s;
    EXPECT_EQ(punctuality(sim->requestLog(), from, Clock::now(), kMasterReadLimit).answered, 0u)
        << "a dropped request kept no master waiting for a reply";

    // An answered request whose reply has not gone out yet has been waited for until now.
    RequestLogEntry pending;
    pending.answered = true;
    pending.receivedAt = Clock::now();
    const Punctuality p = punctuality({pending}, from, Clock::now() + 1s, kMasterReadLimit, Clock::now() + 200ms);
    EXPECT_EQ(p.late, 1u) << p.summary();
}

// The attempts: a global simulator, since the failure-catching macros cannot see
// the test's locals.
GripperSim* gSim = nullptr;
LineClient* gLine = nullptr;
int gAttempts = 0;

// A master with the daemon's read limit: false when the reply did not come in time.
bool masterReads() { return gLine->exchange(readRequest(4, 512, 2), 9, kMasterReadLimit).size() == 9; }

class Attempts : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        gSim = sim.get();
        gLine = line.get();
        gAttempts = 0;
    }
    void TearDown() override { gSim = nullptr, gLine = nullptr; }
};

TEST_F(Attempts, AFailureWithALateSimulatorIsTriedAgain) {
    sim->injectFault(shaping(FaultKind::DelayedReply, Millis(150)));  // the first read only
    expectUnlessSimulatorLate(*sim, [] {
        ++gAttempts;
        EXPECT_TRUE(masterReads());
        // Let the late reply go out before the next attempt, as a master's drain would.
        (void)gLine->read(9, Millis(300));
    });
    EXPECT_GE(gAttempts, 2) << "the failure with a late simulator was not tried again";
}

TEST_F(Attempts, AFailureWithAPunctualSimulatorIsReportedWithItsFigures) {
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(expectUnlessSimulatorLate(*gSim,
                                                                     [] {
                                                                         ++gAttempts;
                                                                         EXPECT_EQ(1, 2) << "a fault of the master";
                                                                     }),
                                           "the simulator was punctual");
    EXPECT_EQ(gAttempts, 1) << "a punctual simulator's failure must not be tried again";
}

}  // namespace
}  // namespace gripperd::sim::testing
