// The simulator as a slave on its line: framing, exceptions, ignored frames, the request
// log and collision detection, through a real pseudo-terminal.
#include <gtest/gtest.h>

#include <thread>

#include "sim_fixture.h"

namespace gripperd::sim::testing {
namespace {

TEST_F(SimTest, KnownRequestFramesGetTheKnownReplies) {
    // Frames as a master on the line writes them, CRCs included.
    EXPECT_EQ(line->exchange(Bytes{0x01, 0x10, 0x10, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02, 0xEE, 0x6E}, 8),
              (Bytes{0x01, 0x10, 0x10, 0x00, 0x00, 0x02, 0x45, 0x08}));
    const Bytes expected{0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32};
    EXPECT_EQ(line->exchange(Bytes{0x01, 0x03, 0x10, 0x00, 0x00, 0x02, 0xC0, 0xCB}, 9), expected);
    EXPECT_EQ(line->exchange(Bytes{0xFF, 0xFF, 0x01, 0x03, 0x10, 0x00, 0x00, 0x02, 0xC0, 0xCB}, 9), expected);

    const auto log = sim->requestLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].framing, Framing::Standard);
    EXPECT_EQ(log[1].framing, Framing::Standard);
    EXPECT_EQ(log[2].framing, Framing::K1);
}

struct ExceptionCase {
    const char* name;
    Bytes request;
    uint8_t exceptionCode;
};

class ExceptionReplies : public SimTest, public ::testing::WithParamInterface<ExceptionCase> {};

TEST_P(ExceptionReplies, AnswerWithTheExceptionCode) {
    const Bytes reply = line->exchange(GetParam().request, 5);
    ASSERT_EQ(reply.size(), 5u);
    EXPECT_EQ(reply[0], 1);
    EXPECT_EQ(reply[1], GetParam().request[GetParam().request[0] == 0xFF ? 3 : 1] | 0x80);
    EXPECT_EQ(reply[2], GetParam().exceptionCode);
    EXPECT_TRUE(crcOk(reply));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExceptionReplies,
    ::testing::Values(ExceptionCase{"ReadCoilsIsNotServed", readRequest(1, 0, 8), 1},
                      ExceptionCase{"WriteSingleRegisterIsNotServed", readRequest(6, 4096, 1, Framing::Standard), 1},
                      // No length is known for this code: the request ends where the line falls quiet.
                      ExceptionCase{"UnknownFunctionIsNotServed", frame(Framing::K1, {1, 0x2B, 0x0E, 0x01, 0x00}), 1},
                      ExceptionCase{"HoldingRegisterZeroIsNotServed", readRequest(3, 0, 1), 2},
                      ExceptionCase{"ReadRunningPastTheStatusWordsIsRefused", readRequest(4, 512, 50), 2},
                      ExceptionCase{"StatusWordIsNoHoldingRegister", readRequest(3, 512, 2), 2},
                      ExceptionCase{"PortStatusCannotBeWritten", writeRequest(514, {1}), 2},
                      ExceptionCase{"WriteRunningPastProcessDataOutIsRefused",
                                    writeRequest(4112, {0, 0, 0, 0, 0}, Framing::Standard), 2},
                      ExceptionCase{"ReadOfZeroRegistersIsABadValue", readRequest(3, 4096, 0), 3},
                      ExceptionCase{"ReadOf126RegistersIsABadValue", readRequest(4, 768, 126), 3},
                      ExceptionCase{"ModeSelectionTakesOnlyZeroAndOne", writeRequest(5376, {2}), 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, WriteOfSixRegistersFromTheSecondCommandWordReachesProcessDataOut) {
    // 4098-4099 and 4100-4103 are served side by side, so one write may span both.
    writeRegisters(4098, {0x0008, 0x0000, 0x0000, 0x0300, 0x0064, 0x2C32});
    EXPECT_EQ(sim->devicePort(2).commandWord, 0x00080000u);
    EXPECT_EQ(sim->gateway().processDataOut[1], 0x0300);
}

TEST_F(SimTest, FramesWithABadCrcOrForAnotherSlaveGetNoReply) {
    Bytes badCrc = readRequest(4, 512, 2);
    badCrc.back() ^= 0x40;
    line->send(badCrc);
    line->send(readRequest(4, 512, 2, Framing::K1, 2));
    // The first bytes that come back answer the request behind them.
    const Bytes reply = line->exchange(readRequest(4, 515, 2, Framing::Standard), 9);
    EXPECT_EQ(reply, frame(Framing::Standard, {0x01, 0x04, 0x04, 0x00, 0x08, 0x00, 0x00}));

    const auto log = sim->requestLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].slaveId, 2);
    EXPECT_FALSE(log[0].answered);
    EXPECT_EQ(log[1].address, 515);
    EXPECT_TRUE(log[1].answered);
    EXPECT_GE(sim->counters().droppedBytes, badCrc.size());
    EXPECT_EQ(sim->counters().repliesWritten, 1u);
}

TEST_F(SimTest, RequestLogHoldsWhatEachRequestAsked) {
    writeRegisters(4098, {0x0102, 0x0304});
    line->exchange(readRequest(4, 515, 2, Framing::Standard), 9);
    line->exchange(readRequest(3, 7, 1), 5);

    const auto log = sim->requestLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].framing, Framing::K1);
    EXPECT_EQ(log[0].function, 16);
    EXPECT_EQ(log[0].address, 4098);
    EXPECT_EQ(log[0].count, 2);
    EXPECT_EQ(log[0].data, (Bytes{0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(log[0].exceptionCode, 0);
    EXPECT_EQ(log[1].framing, Framing::Standard);
    EXPECT_EQ(log[1].function, 4);
    EXPECT_EQ(log[1].address, 515);
    EXPECT_EQ(log[1].count, 2);
    EXPECT_TRUE(log[1].data.empty());
    EXPECT_EQ(log[2].exceptionCode, 2);
    EXPECT_EQ(log[2].sequence, log[0].sequence + 2);
    EXPECT_LE(log[0].time, log[2].time);
    EXPECT_NE(formatLogEntry(log[0]).find("K1 slave=1 fc=16 addr=4098 count=2 data=01020304 -> ok"), std::string::npos)
        << formatLogEntry(log[0]);
}

// ---- collisions -----------------------------------------------------------------

TEST_F(SimTest, RequestOverlappingAnUnansweredRequestIsACollision) {
    SimTiming timing = immediateTiming();
    timing.replyDelay = Millis(300);
    startSim(timing);
    LineClient second(sim->slavePath());
    ASSERT_TRUE(second.isOpen());

    line->send(readRequest(4, 512, 2));
    ASSERT_TRUE(eventually([&] { return sim->requestLog().size() == 1; }));
    second.send(readRequest(4, 515, 2));
    EXPECT_TRUE(eventually([&] { return sim->counters().collisions == 1; }));
    // Both are still answered, in order.
    const Bytes replies = line->read(18);
    EXPECT_EQ(replies.size(), 18u);
    EXPECT_EQ(sim->counters().collisions, 1u);
}

TEST_F(SimTest, BytesArrivingInTheMiddleOfAReplyAreCounted) {
    Fault split;
    split.kind = FaultKind::SplitReply;
    split.pieces = 2;
    split.pause = Millis(300);
    sim->injectFault(split);
    LineClient second(sim->slavePath());
    ASSERT_TRUE(second.isOpen());

    line->send(readRequest(4, 512, 2));
    ASSERT_EQ(line->read(4).size(), 4u);  // the first half is out, the second waits
    const Bytes intruder = readRequest(4, 515, 2);
    second.send(intruder);
    EXPECT_TRUE(eventually([&] { return sim->counters().bytesDuringReply == intruder.size(); }));
    EXPECT_EQ(line->read(5 + 9).size(), 14u);
    const SimCounters counters = sim->counters();
    EXPECT_EQ(counters.collisions, 1u);
    EXPECT_EQ(counters.bytesDuringReply, intruder.size());
}

// The probe through the line goes while it is quiet and comes back between whole
// requests: the master's requests, the record and the counters never see it.
TEST_F(SimTest, LineProbeStaysOutOfTheMastersRequests) {
    ASSERT_NO_FATAL_FAILURE(startSim(immediateTiming(), true));
    constexpr int kRequests = 40;
    for (int i = 0; i < kRequests; ++i) {
        // Long enough quiet for a probe, now and then none at all.
        if (i % 4 != 3) std::this_thread::sleep_for(std::chrono::milliseconds(8));
        if (i % 2 == 0) {
            EXPECT_EQ(readRegisters(4, 512, 2).size(), 2u);
        } else {
            writeCommandWord(1, 0);
        }
    }
    const SimCounters c = sim->counters();
    EXPECT_EQ(c.requests, uint64_t{kRequests});
    EXPECT_EQ(c.droppedBytes, 0u);
    EXPECT_EQ(c.collisions, 0u);
    EXPECT_EQ(c.bytesDuringReply, 0u);
    EXPECT_GT(c.lineProbes, 0u) << "no probe went";
    EXPECT_EQ(sim->requestLog().size(), size_t{kRequests});
}

// A busy line is never quiet for a probe, yet that is where a stalled terminal
// costs the master its reply: a probe follows each reply, ahead of the master's
// next request, and still stays out of the requests.
TEST_F(SimTest, LineProbeFollowsRepliesOnABusyLine) {
    // A line that is never quiet long enough for a probe of the quiet kind.
    SimTiming timing = immediateTiming();
    timing.silenceGap = Millis(500);
    ASSERT_NO_FATAL_FAILURE(startSim(timing, true));
    constexpr int kRequests = 40;
    for (int i = 0; i < kRequests; ++i) EXPECT_EQ(readRegisters(4, 512, 2).size(), 2u);
    // Each probe comes back ahead of the next request, so all but the last have.
    const SimCounters c = sim->counters();
    EXPECT_GE(c.lineProbes, uint64_t{kRequests - 1});
    EXPECT_EQ(c.requests, uint64_t{kRequests});
    EXPECT_EQ(c.droppedBytes, 0u);
    EXPECT_EQ(c.collisions, 0u);
    EXPECT_EQ(sim->requestLog().size(), size_t{kRequests});
}

TEST_F(SimTest, StrictlySerialRequestsOfTwoClientsNeverCollide) {
    LineClient second(sim->slavePath());
    ASSERT_TRUE(second.isOpen());
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(line->exchange(readRequest(4, 512, 2), 9).size(), 9u);
        ASSERT_EQ(second.exchange(writeRequest(4096, {0, static_cast<uint16_t>(i)}), 8).size(), 8u);
    }
    const SimCounters counters = sim->counters();
    EXPECT_EQ(counters.requests, 50u);
    EXPECT_EQ(counters.repliesWritten, 50u);
    EXPECT_EQ(counters.collisions, 0u);
    EXPECT_EQ(counters.bytesDuringReply, 0u);
}

TEST_F(SimTest, TwoWritersWithoutTurnsCollide) {
    // Two masters that each wait for their own reply but not for each other.
    LineClient second(sim->slavePath());
    ASSERT_TRUE(second.isOpen());
    const Bytes request = readRequest(4, 512, 2);
    auto hammer = [&](LineClient& client) {
        for (int i = 0; i < 200; ++i) client.send(request);
    };
    std::thread other([&] { hammer(second); });
    hammer(*line);
    other.join();
    EXPECT_TRUE(eventually([&] { return sim->counters().requests == 400; }));
    EXPECT_GT(sim->counters().collisions, 0u);
}

}  // namespace
}  // namespace gripperd::sim::testing
