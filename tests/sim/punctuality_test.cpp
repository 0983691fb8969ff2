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

// A request that came right behind a held-up line probe: charged the time the
// terminal may have held it, once. The simulator's own lateness in the same span
// is in the receive lag already.
TEST(HeldBehindProbe, ChargesOnlyWhatTheReceiveLagDoesNotCover) {
    struct Case {
        const char* name;
        Millis readAfterProbe;  // when the simulator read the request
        Millis receiveLag;
        Millis held;
    };
    const Case cases[] = {
        {"the terminal held it, the simulator was quick", Millis(30), Millis(0), Millis(30)},
        {"the terminal, then the simulator, held it", Millis(56), Millis(44), Millis(12)},
        {"the simulator alone held it", Millis(40), Millis(40), Millis(0)},
        {"the lag reaches back past the probe", Millis(20), Millis(35), Millis(0)},
    };
    const TimePoint probeSent = Clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestLogEntry entry;
        entry.receivedAt = probeSent + c.readAfterProbe;
        entry.receiveLag = c.receiveLag;
        EXPECT_EQ(heldBehindProbe(entry, probeSent), Clock::duration(c.held));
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

Fault chatter(int bytes, Millis pause) {
    Fault fault;
    fault.kind = FaultKind::Noise;
    fault.noiseBytes = bytes;
    fault.extraByte = 0x5A;
    fault.pause = pause;
    return fault;
}

// The chatter behind a reply as it went out. Lower bounds only again: the noise
// is due on a fixed beat from the request, so the first byte goes no earlier
// than a pause after it, and the line is quiet at least that long after the
// reply (less only by however late the reply itself went).
TEST_F(ReplyRecord, ShowsTheChatterItWroteAndTheLongestQuietWithinIt) {
    sim->injectFault(chatter(4, Millis(150)));
    const TimePoint from = Clock::now();
    EXPECT_EQ(line->exchange(readRequest(4, 512, 2), 9).size(), 9u);
    EXPECT_EQ(line->read(4, Millis(2000)), Bytes(4, 0x5A));
    ASSERT_TRUE(eventually([&] { return sim->requestLog().back().noiseWritten == 4; }));
    const RequestLogEntry entry = sim->requestLog().back();
    EXPECT_EQ(entry.noisePlanned, 4);
    EXPECT_EQ(entry.noisePause, Millis(150));
    EXPECT_GE(entry.longestNoiseGap, entry.receivedAt + Millis(150) - entry.replyFinishedAt);
    EXPECT_GE(entry.longestNoiseGapEndedAt, entry.receivedAt + Millis(150));
    EXPECT_NE(formatLogEntry(entry).find("chatter 4 of 4 bytes 150 ms apart, quiet "), std::string::npos)
        << formatLogEntry(entry);

    // A line that falls quiet for the master's read limit ends the master's drain:
    // the chatter was late, however punctual the reply itself.
    const Punctuality p = punctuality(sim->requestLog(), from, Clock::now(), kMasterReadLimit);
    EXPECT_EQ(p.chatters, 1u);
    EXPECT_EQ(p.lateChatters, 1u) << p.summary();
    EXPECT_NE(p.summary().find("1 of 1 chattering lines fell quiet for the master's limit or longer: #"),
              std::string::npos)
        << p.summary();

    // A reply without chatter has none on record.
    EXPECT_EQ(line->exchange(readRequest(4, 512, 2), 9).size(), 9u);
    EXPECT_EQ(sim->requestLog().back().noisePlanned, 0);
    EXPECT_EQ(sim->requestLog().back().noiseWritten, 0);
}

// Where the line counts as quiet too long: at the master's limit, not only past it
// (a read that waits the limit ends there); below it the chatter was punctual.
TEST_F(ReplyRecord, ChatterIsLateFromAGapOfTheMastersLimitOn) {
    struct Case {
        Clock::duration gap;
        size_t late;
    };
    const Case cases[] = {{kMasterReadLimit - Millis(1), 0}, {kMasterReadLimit, 1}, {kMasterReadLimit + Millis(30), 1}};
    for (const Case& c : cases) {
        RequestLogEntry entry;
        entry.answered = true;
        entry.receivedAt = Clock::now();
        entry.replyStarted = entry.replyFinished = true;
        entry.replyStartedAt = entry.replyFinishedAt = entry.receivedAt;
        entry.noisePlanned = 1000;
        entry.noisePause = Millis(40);
        entry.noiseWritten = 300;
        entry.longestNoiseGap = c.gap;
        const Punctuality p =
            punctuality({entry}, entry.receivedAt - 1s, entry.receivedAt + 1s, kMasterReadLimit, entry.receivedAt);
        EXPECT_EQ(p.chatters, 1u);
        EXPECT_EQ(p.late, 0u) << "the reply was punctual: " << p.summary();
        EXPECT_EQ(p.lateChatters, c.late) << p.summary();
        EXPECT_EQ(p.summary().find("the simulator was punctual") != std::string::npos, c.late == 0) << p.summary();
    }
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

// The attempts' side of a chattering line: an outcome that needed the chatter to
// hold, met while it fell quiet for the limit, is tried again; a failure beside
// it, with punctual replies, stands.
TEST_F(Attempts, AnOutcomeExcusedByLateChatterIsTriedAgain) {
    sim->injectFault(chatter(3, Millis(150)));  // the first reply only
    expectUnlessSimulatorLate(*sim, [] {
        if (++gAttempts > 1) return;
        const TimePoint from = Clock::now();
        (void)masterReads();
        EXPECT_EQ(gLine->read(3, Millis(2000)), Bytes(3, 0x5A));
        EXPECT_TRUE(excuseIfChatterLate(*gSim, from)) << "a chatter quiet for 150 ms was not late";
    });
    EXPECT_EQ(gAttempts, 2) << "the outcome met by late chatter was not tried again";
}

TEST_F(Attempts, NoLateChatterExcusesNothing) {
    EXPECT_FALSE(excuseIfChatterLate(*sim, Clock::now())) << "outside an attempt";
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(expectUnlessSimulatorLate(*gSim,
                                                                     [] {
                                                                         ++gAttempts;
                                                                         if (!excuseIfChatterLate(*gSim, Clock::now()))
                                                                             ADD_FAILURE() << "a missing hang";
                                                                     }),
                                           "the simulator was punctual");
    EXPECT_EQ(gAttempts, 1) << "no chatter at all excused the attempt";
}

}  // namespace
}  // namespace gripperd::sim::testing
