// Fault injection: each kind once, then how long a fault stays armed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "sim_fixture.h"

namespace gripperd::sim::testing {
namespace {

using std::chrono::steady_clock;

// The good reply to a read of device 1's status word in its start state.
const Bytes kStatusReply = frame(Framing::Standard, {0x01, 0x04, 0x04, 0x00, 0x08, 0x00, 0x00});

// Declared ahead, so that FaultCase's check can take a reference to the fixture before the class
// is defined.
class EachFault;

struct FaultCase {
    const char* name;
    // Injected as it stands before the check runs, so the check sees the fault already armed.
    Fault fault;
    std::function<void(EachFault&)> check;
};

// tune is optional. An empty std::function is skipped, which leaves every field except the kind at
// its default.
Fault makeFault(FaultKind kind, const std::function<void(Fault&)>& tune = {}) {
    Fault fault;
    fault.kind = kind;
    if (tune) tune(fault);
    return fault;
}

// Each check receives the running fixture itself, so it drives the same simulator and line the
// test armed its fault on.
class EachFault : public GatewayTest, public ::testing::WithParamInterface<FaultCase> {
public:
    // Lets the table's checks reach the fixture's protected helpers.
    using GatewayTest::bringToRun;
    using GatewayTest::isduRequest;
    using GatewayTest::isduStatus;
    using GatewayTest::isduStatusBecomes;
    using GatewayTest::line;
    using GatewayTest::portStatusBecomes;
    using GatewayTest::readInput;
    using GatewayTest::readRegisters;
    using GatewayTest::sim;
    using GatewayTest::writeRegisters;
};

// True when `read` gives `value` every time for `window`: a state that must not move.
bool staysFor(const std::function<int()>& read, int value, Millis window) {
    // Busy-polls for the whole window. A single differing read ends it with false, and a window
    // already over returns true without reading.
    const auto end = steady_clock::now() + window;
    while (steady_clock::now() < end) {
        if (read() != value) return false;
    }
    return true;
}

// Babble stays armed whatever its count, so its check has to clear it before the test asks for an
// empty fault list. It sends 0x5A, 10 ms apart.
Fault babble() {
    Fault fault = makeFault(FaultKind::Babble);
    fault.extraByte = 0x5A;
    fault.pause = Millis(10);
    return fault;
}

// The fault's index is the product id's, 19, unless told otherwise.
void rejectsOnlyItsIndex(EachFault& self) {
    self.bringToRun();
    // Another index is read as usual, and the fault waits for its own.
    self.isduRequest(1, 0);
    // Index 0 completes with status 2, and the list still holds the fault, so a request to another
    // index does not use it up.
    EXPECT_TRUE(self.isduStatusBecomes(2));
    ASSERT_EQ(self.sim->faults().size(), 1u);
    self.isduRequest(1, 19);
    // Index 19 ends in status 128 instead, with 0x8011 in the fourth header register.
    EXPECT_TRUE(self.isduStatusBecomes(128));
    EXPECT_EQ(self.readRegisters(4, kIsduHeader, 4).at(3), 0x8011);
    // Used up: the next read of it is answered.
    self.isduRequest(1, 19);
    EXPECT_TRUE(self.isduStatusBecomes(2));
}

void babblesUnaskedUntilCleared(EachFault& self) {
    // Nothing asked, and the line chatters on its beat.
    const auto from = steady_clock::now();
    // Twenty bytes 10 ms apart take at least 19 × 10 = 190 ms. The 150 ms bound leaves slack for
    // timer jitter while ruling out a burst.
    EXPECT_EQ(self.line->read(20), Bytes(20, 0x5A));
    EXPECT_GE(steady_clock::now() - from, Millis(150));
    ASSERT_EQ(self.sim->faults().size(), 1u) << "it babbles for good";
    // A request is served all the same, its reply whole among the chatter.
    self.line->send(readRequest(4, 512, 2));
    const Bytes heard = self.line->read(40);
    // std::search looks for the 9-byte reply as one unbroken run, so babble bytes may come before
    // or after it but not inside it.
    EXPECT_NE(std::search(heard.begin(), heard.end(), kStatusReply.begin(), kStatusReply.end()), heard.end());
    EXPECT_EQ(self.sim->requestLog().back().faults, "babble");
    // Cleared, it falls quiet once what was under way has come.
    self.sim->clearFaults();
    // Drains the bytes already in flight: up to 50 one-byte reads, stopping at the first 50 ms
    // wait that brings nothing.
    for (int i = 0; i < 50 && !self.line->read(1, Millis(50)).empty(); ++i) {
    }
    // 300 ms of silence afterwards shows that no new babble was started after the clear.
    EXPECT_TRUE(self.line->read(1, Millis(300)).empty());
    // The counter covers at least the 20 bytes read above.
    EXPECT_GE(self.sim->counters().babbleBytes, 20u);
}

// Arms the row's fault and runs its check, then requires that nothing is left armed. A one-shot
// fault must be used up by the check, and a persistent one must be cleared in it.
TEST_P(EachFault, ShapesTheExchangeAsArmed) {
    sim->injectFault(GetParam().fault);
    GetParam().check(*this);
    EXPECT_TRUE(sim->faults().empty()) << "a one-shot fault stays armed";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EachFault,
    ::testing::Values(FaultCase{"NoReply", makeFault(FaultKind::NoReply),
                                [](EachFault& self) {
                                    // Sent without reading. Had the fault let a reply through, its
                                    // bytes would be the first ones read below and the comparison
                                    // would fail.
                                    self.line->send(readRequest(4, 515, 2));
                                    // The first bytes that come back answer the next request.
                                    EXPECT_EQ(self.line->exchange(readRequest(4, 512, 2), 9), kStatusReply);
                                    const auto log = self.sim->requestLog();
                                    // The log holds both requests, the first one unanswered and
                                    // marked with the fault that swallowed it.
                                    ASSERT_EQ(log.size(), 2u);
                                    EXPECT_FALSE(log[0].answered);
                                    EXPECT_EQ(log[0].faults, "no-reply");
                                }},
                      FaultCase{"ExceptionReplyInsteadOfTheWrite",
                                makeFault(FaultKind::ExceptionReply, [](Fault& f) { f.exceptionCode = 6; }),
                                [](EachFault& self) {
                                    // Function 0x10 writes the two registers of device 1's command
                                    // word. The 5-byte exception reply is slave, 0x90 (0x10 with
                                    // the high bit set), code 6 and a two-byte CRC.
                                    const Bytes reply = self.line->exchange(writeRequest(4096, {0x0002, 0x0000}), 5);
                                    EXPECT_EQ(reply, frame(Framing::Standard, {0x01, 0x90, 0x06}));
                                    // The write was answered with the exception and not carried
                                    // out, so the command word stays 0.
                                    EXPECT_EQ(self.sim->devicePort(1).commandWord, 0u);
                                }},
                      FaultCase{"BadCrc", makeFault(FaultKind::BadCrc),
                                [](EachFault& self) {
                                    const Bytes reply = self.line->exchange(readRequest(4, 512, 2), 9);
                                    ASSERT_EQ(reply.size(), 9u);
                                    EXPECT_FALSE(crcOk(reply));
                                    // The length matches and every byte but the last two equals
                                    // the good reply, so only the CRC was spoiled.
                                    EXPECT_TRUE(std::equal(reply.begin(), reply.end() - 2, kStatusReply.begin()));
                                }},
                      FaultCase{"SplitReplyWithPauses",
                                makeFault(FaultKind::SplitReply,
                                          [](Fault& f) {
                                              f.pieces = 3;
                                              f.pause = Millis(150);
                                          }),
                                [](EachFault& self) {
                                    // Timed from the request: a late read of the first piece
                                    // would shorten the pauses as seen from it.
                                    const auto sent = steady_clock::now();
                                    self.line->send(readRequest(4, 512, 2));
                                    // read(1) returns once the first piece arrives, then read(8)
                                    // waits through the remaining pieces.
                                    Bytes reply = self.line->read(1);
                                    const Bytes rest = self.line->read(8);
                                    reply.insert(reply.end(), rest.begin(), rest.end());
                                    // Three pieces leave two pauses between them: 2 × 150 = 300
                                    // ms.
                                    EXPECT_GE(steady_clock::now() - sent, Millis(300));  // two pauses
                                    EXPECT_EQ(reply, kStatusReply);
                                }},
                      FaultCase{"DelayedReply",
                                makeFault(FaultKind::DelayedReply, [](Fault& f) { f.delay = Millis(400); }),
                                [](EachFault& self) {
                                    const auto sent = steady_clock::now();
                                    EXPECT_EQ(self.line->exchange(readRequest(4, 512, 2), 9), kStatusReply);
                                    // Timed from before the exchange, so the whole 400 ms delay
                                    // must lie between request and reply.
                                    EXPECT_GE(steady_clock::now() - sent, Millis(400));
                                }},
                      FaultCase{"NoiseAfterTheReplyHoldsBackTheNextReply",
                                makeFault(FaultKind::Noise,
                                          [](Fault& f) {
                                              f.noiseBytes = 4;
                                              f.extraByte = 0x5A;
                                              f.pause = Millis(100);
                                          }),
                                [](EachFault& self) {
                                    // The noise fault's own reply comes whole, and its noise bytes
                                    // follow after it.
                                    EXPECT_EQ(self.line->exchange(readRequest(4, 512, 2), 9), kStatusReply);
                                    const auto first = steady_clock::now();
                                    self.line->send(readRequest(4, 512, 2));
                                    Bytes expected(4, 0x5A);
                                    expected.insert(expected.end(), kStatusReply.begin(), kStatusReply.end());
                                    // 13 bytes are the 4 noise bytes plus the 9-byte reply, which
                                    // is not sent until the noise has ended.
                                    EXPECT_EQ(self.line->read(13), expected);
                                    // Four bytes 100 ms apart leave at least three gaps, 3 × 100 =
                                    // 300 ms.
                                    EXPECT_GE(steady_clock::now() - first, Millis(300));  // the noise comes paced
                                    // The first reply was out when the second request came,
                                    // and the second one's master meets the noise first.
                                    EXPECT_EQ(self.sim->counters().collisions, 0u);
                                    EXPECT_TRUE(self.sim->requestLog().back().heldBehindNoise);
                                }},
                      FaultCase{"RepliesQueuedBehindNoiseAreNotWaitedFor",
                                makeFault(FaultKind::Noise,
                                          [](Fault& f) {
                                              f.noiseBytes = 3;
                                              f.extraByte = 0x5A;
                                              f.pause = Millis(100);
                                          }),
                                [](EachFault& self) {
                                    EXPECT_EQ(self.line->exchange(readRequest(4, 512, 2), 9), kStatusReply);
                                    // Two masters give up on the noise one after the other;
                                    // the second request lands before the first one's reply.
                                    self.line->send(readRequest(4, 512, 2));
                                    self.line->send(readRequest(4, 515, 2));
                                    // 3 noise bytes plus two 9-byte replies make 21 bytes.
                                    EXPECT_EQ(self.line->read(3 + 9 + 9).size(), 21u);
                                    const auto log = self.sim->requestLog();
                                    // Three entries: the reply that set off the noise and the two
                                    // requests queued after it.
                                    ASSERT_EQ(log.size(), 3u);
                                    EXPECT_TRUE(log[1].heldBehindNoise);
                                    EXPECT_TRUE(log[2].heldBehindNoise) << "behind a reply that waits for the noise";
                                    EXPECT_EQ(self.sim->counters().collisions, 0u);
                                }},
                      FaultCase{"TrailingByte",
                                makeFault(FaultKind::TrailingByte, [](Fault& f) { f.extraByte = 0xA5; }),
                                [](EachFault& self) {
                                    Bytes expected = kStatusReply;
                                    expected.push_back(0xA5);
                                    // 10 bytes are the 9-byte reply plus the one extra byte.
                                    EXPECT_EQ(self.line->exchange(readRequest(4, 512, 2), 10), expected);
                                }},
                      FaultCase{"ReplyFromAnotherSlaveInsteadOfTheWrite",
                                makeFault(FaultKind::OtherSlave, [](Fault& f) { f.otherSlaveId = 7; }),
                                [](EachFault& self) {
                                    const Bytes reply = self.line->exchange(writeRequest(4096, {0x0002, 0x0000}), 8);
                                    // The foreign reply echoes a write: slave 7, function 0x10,
                                    // start address 0x1000 = 4096, count 2, then the CRC, 8 bytes
                                    // in all.
                                    EXPECT_EQ(reply, frame(Framing::Standard, {0x07, 0x10, 0x10, 0x00, 0x00, 0x02}));
                                    // The write was not applied in this module, so the command
                                    // word stays 0.
                                    EXPECT_EQ(self.sim->devicePort(1).commandWord, 0u);
                                    const Bytes read = self.line->exchange(readRequest(4, 512, 2), 9);
                                    EXPECT_EQ(read, kStatusReply) << "used up: this module answers again";
                                }},
                      FaultCase{"DeviceGoneAndBackAsAfterPowerUp",
                                makeFault(FaultKind::DeviceGone, [](Fault& f) { f.delay = Millis(300); }),
                                [](EachFault& self) {
                                    // Clearing brings the power back at once: the module needs
                                    // a state of its own to lose first.
                                    self.sim->clearFaults();
                                    self.bringToRun();
                                    // Puts 0x00020000 into device 1's command word, a state the
                                    // outage must wipe out.
                                    self.writeRegisters(4096, {0x0002, 0x0000});
                                    Fault gone = makeFault(FaultKind::DeviceGone);
                                    gone.delay = Millis(300);
                                    self.sim->injectFault(gone);
                                    // Sent during the outage and never answered.
                                    self.line->send(readRequest(3, 4096, 2));
                                    // The fault removes itself once its 300 ms have passed.
                                    ASSERT_TRUE(eventually([&] { return self.sim->faults().empty(); }));
                                    // Nothing came for the request the module missed: the
                                    // first bytes answer the next one, from a fresh module.
                                    const Bytes reply = self.line->exchange(readRequest(3, 4096, 2), 9);
                                    // The command word now reads back as zeros, so the word
                                    // written before the outage is gone. Port status 32, mode
                                    // selection 0 and status word 0x00080000 are what the returned
                                    // module reports.
                                    EXPECT_EQ(reply, frame(Framing::Standard, {0x01, 0x03, 0x04, 0, 0, 0, 0}));
                                    EXPECT_EQ(self.sim->gateway().portStatus, 32);
                                    EXPECT_EQ(self.sim->gateway().modeSelection, 0);
                                    EXPECT_EQ(self.sim->devicePort(1).statusWord, 0x00080000u);
                                    const auto log = self.sim->requestLog();
                                    ASSERT_GE(log.size(), 2u);
                                    // The second-to-last entry is the request sent during the
                                    // outage: unanswered and marked "gone".
                                    EXPECT_FALSE(log[log.size() - 2].answered);
                                    EXPECT_EQ(log[log.size() - 2].faults, "gone");
                                }},
                      FaultCase{"IsduRequestNeverFinishes", makeFault(FaultKind::IsduStuck),
                                [](EachFault& self) {
                                    self.bringToRun();
                                    self.isduRequest(1, 19);
                                    // The ISDU status stays at 1 for the whole 300 ms window and
                                    // never reaches the 2 of a finished request.
                                    EXPECT_TRUE(staysFor([&] { return int{self.isduStatus()}; }, 1, Millis(300)));
                                    // Used up: the next request is answered.
                                    self.isduRequest(1, 19);
                                    EXPECT_TRUE(self.isduStatusBecomes(2));
                                }},
                      FaultCase{"HandshakeNeverConfirmed", makeFault(FaultKind::HandshakeStuck),
                                [](EachFault& self) {
                                    // Writing 1 to 5376 moves port status to 65. The first write
                                    // of 1 to 4132 is swallowed, so input 514 stays at 65 for 300
                                    // ms, and the repeated write goes through to 66.
                                    self.writeRegisters(5376, {1});
                                    ASSERT_TRUE(self.portStatusBecomes(65));
                                    self.writeRegisters(4132, {1});
                                    EXPECT_TRUE(staysFor([&] { return int{self.readInput(514)}; }, 65, Millis(300)));
                                    self.writeRegisters(4132, {1});
                                    EXPECT_TRUE(self.portStatusBecomes(66));
                                }},
                      FaultCase{"IsduReadOfOneIndexRejected", makeFault(FaultKind::IsduRejected), rejectsOnlyItsIndex},
                      FaultCase{"BabbleGoesOnUnaskedUntilCleared", babble(), babblesUnaskedUntilCleared}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads only the first two bytes to tell a good reply from an exception, then the rest of the
// frame. That is 7 more for a 9-byte read reply and 3 more for a 5-byte exception reply, so the
// next exchange starts on a frame boundary.
bool answeredNormally(LineClient& line, uint16_t address) {
    const Bytes reply = line.exchange(readRequest(4, address, 2), 2);
    // An exception reply carries the function code with its high bit set, so a 4 in the second
    // byte marks a normal reply.
    const bool normal = reply.size() == 2 && reply[1] == 4;
    line.read(normal ? 7 : 3);
    return normal;
}

TEST_F(SimTest, OneShotFaultAppliesToExactlyTheNextNReplies) {
    Fault fault;
    fault.kind = FaultKind::ExceptionReply;
    // The count falls by one per reply: 2 becomes 1 after the first reply, the entry goes after
    // the second, and the third reply is normal.
    fault.times = 2;
    sim->injectFault(fault);
    EXPECT_FALSE(answeredNormally(*line, 512));
    ASSERT_EQ(sim->faults().size(), 1u);
    EXPECT_EQ(sim->faults()[0].times, 1);
    EXPECT_FALSE(answeredNormally(*line, 512));
    EXPECT_TRUE(answeredNormally(*line, 512));
    EXPECT_TRUE(sim->faults().empty());
}

TEST_F(SimTest, PersistentFaultAppliesUntilCleared) {
    Fault fault;
    fault.kind = FaultKind::ExceptionReply;
    // A count of zero keeps the fault armed: all five replies fail, and only clearFaults brings
    // back a normal one.
    fault.times = 0;
    sim->injectFault(fault);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(answeredNormally(*line, 512)) << "reply " << i;
    sim->clearFaults();
    EXPECT_TRUE(answeredNormally(*line, 512));
}

TEST_F(SimTest, ClearingOneKindLeavesTheOthersArmed) {
    Fault exception;
    exception.kind = FaultKind::ExceptionReply;
    exception.times = 0;
    Fault stuck;
    stuck.kind = FaultKind::IsduStuck;
    stuck.times = 0;
    sim->injectFault(exception);
    sim->injectFault(stuck);
    // clearFaults with a kind removes only that kind. The stuck ISDU fault stays, and the 512 read
    // comes back normal beside it.
    sim->clearFaults(FaultKind::ExceptionReply);
    EXPECT_TRUE(answeredNormally(*line, 512));
    ASSERT_EQ(sim->faults().size(), 1u);
    EXPECT_EQ(sim->faults()[0].kind, FaultKind::IsduStuck);
}

TEST_F(SimTest, FaultForOneAddressLeavesTheOthersAlone) {
    Fault fault;
    fault.kind = FaultKind::ExceptionReply;
    // Bound to 515, the fault is not used up by the 512 read. It hits the first 515 read and is
    // then gone, being armed for one reply.
    fault.address = 515;
    sim->injectFault(fault);
    EXPECT_TRUE(answeredNormally(*line, 512));
    EXPECT_FALSE(answeredNormally(*line, 515));
    EXPECT_TRUE(answeredNormally(*line, 515));
}

TEST_F(SimTest, ShapingFaultsCombine) {
    Fault delay;
    delay.kind = FaultKind::DelayedReply;
    delay.delay = Millis(200);
    Fault trailing;
    trailing.kind = FaultKind::TrailingByte;
    trailing.extraByte = 0x5A;
    // Both shaping faults act on the same reply, which comes at least 200 ms late and one byte
    // longer.
    sim->injectFault(delay);
    sim->injectFault(trailing);
    const auto sent = steady_clock::now();
    Bytes expected = kStatusReply;
    expected.push_back(0x5A);
    EXPECT_EQ(line->exchange(readRequest(4, 512, 2), 10), expected);
    EXPECT_GE(steady_clock::now() - sent, Millis(200));
    // The log names every fault that shaped the reply, separated by a space.
    EXPECT_EQ(sim->requestLog().at(0).faults, "delay trailing-byte");
}

}  // namespace
}  // namespace gripperd::sim::testing
