/*
 * Tests the status-word checks by running each one against a scripted Modbus client, a fake clock
 * and a recording connection. It then compares the answer code, the packets written and the fake
 * time of each write. runCheck wires these together: every scripted input read moves the fake
 * clock 5 ms, and a wrapping connection stamps each packet write with the fake time since the
 * check began. Both generations are covered. The first writes its final packet itself, while the
 * second only returns the flag in fbkFlag and leaves that packet to its caller.
 */
#include "gripper/checks.h"

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "feedback_packet.h"
#include "recording_connection.h"
#include "scripted_client.h"

using namespace gripperd;
using namespace gripperd::gripper;
using gripperd::testing::Err;
using gripperd::testing::FakeClock;
using gripperd::testing::Ok;
using gripperd::testing::packet;
using gripperd::testing::RecordingConnection;
using gripperd::testing::ScriptedClient;
using Op = ScriptedClient::Op;
using namespace std::chrono_literals;

namespace {

using Check = CheckResult (*)(uint16_t, uint16_t, uint32_t, int, int, modbus::Client&, Connection&,
                              const CheckContext&);

// One check on device 1's status word (input registers 512 and 513). The
// defaults are a plain check: look until the condition holds, no time-out.
struct CheckCase {
    Check check = readInputRegistersAndCheck;
    std::vector<Result<modbus::Bytes>> firstReads = {};  // answers to the first status reads, in order
    Result<modbus::Bytes> steady = {};                   // the answer to every read after those
    // Bits of the 32-bit status word the check looks at. Mask 0 is the empty set, which the AND
    // check treats as met and the OR check as never met (see AndVersusOrConditions).
    uint32_t mask = 0;
    int updateFlagOnly = -1;  // 1: one look and done; -1: look until the condition holds
    int enableTimeout = -1;   // 1: give up after sendTimeout; -1: no time-out
    int32_t sendTimeout = 0;  // milliseconds
    bool failWrites = false;  // the client has gone: every packet write fails
};

// What one run leaves behind. packetTimes gets one entry per write attempt made through the timed
// connection, in the order the writes happened.
struct CheckRun {
    CheckResult result;
    std::vector<std::string> packets;
    std::vector<std::chrono::milliseconds> packetTimes;  // since the check started
    // Number of requests the scripted client received, which here is the number of status reads.
    size_t reads = 0;
};

// Every status read costs 5 ms of fake time; the check's own sleeps move the rest.
CheckRun runCheck(const CheckCase& c) {
    // Queued answers go out first, one per read, and the fallback then answers every later read;
    // both are keyed on input-register reads at address 512.
    ScriptedClient client;
    for (const auto& r : c.firstReads) client.push(Op::ReadInput, 512, r);
    client.setFallback(Op::ReadInput, 512, c.steady);
    FakeClock clock;
    const auto start = clock.now();
    // This 5 ms per read, added to the check's own sleeps, gives the 20 ms poll cycle that the
    // keep-alive and client-gone tests count on.
    client.onRequest = [&](const auto&) { clock.advance(5ms); };
    RecordingConnection conn;
    conn.failWrites = c.failWrites;
    LastDataTable cache;
    CheckRun run;
    std::vector<std::chrono::milliseconds> times;
    // Wraps the recording connection so each write is stamped with the fake time elapsed since
    // start before it is passed on. The stamp is taken even when the inner write fails.
    struct TimedConnection final : Connection {
        RecordingConnection& inner;
        FakeClock& clock;
        Clock::time_point start;
        std::vector<std::chrono::milliseconds>& times;
        TimedConnection(RecordingConnection& i, FakeClock& c, Clock::time_point s,
                        std::vector<std::chrono::milliseconds>& t)
            : inner(i), clock(c), start(s), times(t) {}
        Error write(std::span<const uint8_t> bytes) override {
            times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start));
            return inner.write(bytes);
        }
        using Connection::write;
        std::string peerAddress() const override { return inner.peerAddress(); }
    } timed(conn, clock, start, times);
    // Address 512 with count 2 is fixed, so every case checks device 1's two-register status word.
    // CheckContext carries the cache, the case's time-out and the fake clock.
    run.result = c.check(512, 2, c.mask, c.updateFlagOnly, c.enableTimeout, client, timed,
                         CheckContext{cache, c.sendTimeout, clock});
    run.packets = conn.writes();
    run.packetTimes = times;
    run.reads = client.requests().size();
    return run;
}

// Read as two big-endian registers, 0x0004 then 0x0000, this is the word 0x00040000 that the
// tests' 0x00040000 masks match.
const modbus::Bytes kClosed{0x00, 0x04, 0x00, 0x00};  // bit 18
const modbus::Bytes kNothing{0x00, 0x00, 0x00, 0x00};

// A met first-generation check answers "1" and writes one packet with flag 0x01. Its four bytes
// are the word with the register order swapped: registers 0x0004,0x0000 go out as
// 0x00,0x00,0x00,0x04.
TEST(Checks, FirstGenerationMetAtFirstReadWritesOnePacket) {
    CheckRun run = runCheck({.check = readInputRegistersAndCheck, .steady = Ok(kClosed), .mask = 0x00040000});
    EXPECT_EQ(run.result.response.ResponseSuccess, "1");
    EXPECT_EQ(run.result.response.FailMessage, "");
    EXPECT_EQ(run.packets, std::vector<std::string>{packet(0x01, {0x00, 0x00, 0x00, 0x04})});
}

// Registers 0x0021 and 0x0080 go out as 0x0080 then 0x0021, with each register's own bytes
// unchanged. The word is 0x00210080, and mask 0x00200000 (bit 21) is set in its high register.
TEST(Checks, PacketCarriesSecondRegisterFirst) {
    CheckRun run =
        runCheck({.check = readInputRegistersAndCheck, .steady = Ok({0x00, 0x21, 0x00, 0x80}), .mask = 0x00200000});
    EXPECT_EQ(run.packets, std::vector<std::string>{packet(0x01, {0x00, 0x80, 0x00, 0x21})});
}

// A one-shot check looks once. The first generation answers "03" and writes the not-met packet
// 0x02 itself. The second generation only sets fbkFlag to 0x02 and writes nothing, and when met it
// sets fbkFlag to 0x01.
TEST(Checks, OneShotEndsAfterOneLook) {
    CheckRun v1 = runCheck(
        {.check = readInputRegistersAndCheck, .steady = Ok(kNothing), .mask = 0x00040000, .updateFlagOnly = 1});
    EXPECT_EQ(v1.result.response.ResponseSuccess, "03");
    EXPECT_EQ(v1.result.response.FailMessage, "One shot check");
    EXPECT_EQ(v1.packets, std::vector<std::string>{packet(0x02)});
    EXPECT_EQ(v1.reads, 1u);

    CheckRun v2 = runCheck(
        {.check = readInputRegistersAndCheck_v2, .steady = Ok(kNothing), .mask = 0x00040000, .updateFlagOnly = 1});
    EXPECT_EQ(v2.result.response.ResponseSuccess, "03");
    EXPECT_EQ(v2.result.fbkFlag, 0x02);
    EXPECT_TRUE(v2.packets.empty()) << "the caller writes the second generation's last packet";

    CheckRun met = runCheck(
        {.check = readInputRegistersAndCheck_v2, .steady = Ok(kClosed), .mask = 0x00040000, .updateFlagOnly = 1});
    EXPECT_EQ(met.result.response.ResponseSuccess, "1");
    EXPECT_EQ(met.result.fbkFlag, 0x01);
}

// The time-out is 5000 ms and the condition never holds. Keep-alive packets 0x00 are expected near
// 1000, 2000, 3000 and 4000 ms, then the time-out packet 0x04 near 5000 ms. The 25 ms margin
// allows about one poll cycle of slack.
TEST(Checks, KeepAlivesEverySecondThenTimeout) {
    CheckRun run = runCheck({.check = readInputRegistersAndCheck,
                             .steady = Ok(kNothing),
                             .mask = 0x00040000,
                             .enableTimeout = 1,
                             .sendTimeout = 5000});
    EXPECT_EQ(run.result.response.ResponseSuccess, "05");
    EXPECT_EQ(run.result.response.FailMessage, "Timeout for check");
    ASSERT_EQ(run.packets.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(run.packets[i], packet(0x00)) << i;
        EXPECT_NEAR(run.packetTimes[i].count(), 1000.0 * (i + 1), 25.0) << i;
    }
    EXPECT_EQ(run.packets[4], packet(0x04));
    EXPECT_NEAR(run.packetTimes[4].count(), 5000.0, 25.0);
    // Polled every 20 ms in the meantime.
    EXPECT_NEAR(static_cast<double>(run.reads), 250.0, 3.0);
}

// A zero time-out gives up after the first read, and the time-out wins even when that read meets
// the condition: the v2 check then returns "05" with fbkFlag 0x05.
TEST(Checks, ZeroTimeoutEndsAfterFirstReadEvenWhenMet) {
    CheckRun notMet = runCheck({.check = readInputRegistersAndCheck,
                                .steady = Ok(kNothing),
                                .mask = 0x00040000,
                                .enableTimeout = 1,
                                .sendTimeout = 0});
    EXPECT_EQ(notMet.result.response.ResponseSuccess, "05");
    EXPECT_EQ(notMet.packets, std::vector<std::string>{packet(0x04)});
    CheckRun met = runCheck({.check = readInputRegistersAndCheck_v2,
                             .steady = Ok(kClosed),
                             .mask = 0x00040000,
                             .enableTimeout = 1,
                             .sendTimeout = 0});
    EXPECT_EQ(met.result.response.ResponseSuccess, "05");
    EXPECT_EQ(met.result.fbkFlag, 0x05);
}

// With mask 0x000F0000 and only bit 17 set in the word, OR is met, but AND is not, because it
// needs all of bits 16 to 19. Mask 0 never meets OR, even on an all-ones word.
TEST(Checks, AndVersusOrConditions) {
    const struct {
        Check check;
        uint32_t mask;
        modbus::Bytes word;
        uint8_t flag;
    } cases[] = {
        // AND, mask 0: always met
        {.check = readInputRegistersAndCheck_v2, .mask = 0, .word = kNothing, .flag = 0x01},
        // OR, mask 0: never met
        {.check = readInputRegistersOrCheck_v2, .mask = 0, .word = {0xFF, 0xFF, 0xFF, 0xFF}, .flag = 0x02},
        {.check = readInputRegistersOrCheck_v2, .mask = 0x000F0000, .word = {0x00, 0x02, 0x00, 0x00}, .flag = 0x01},
        {.check = readInputRegistersAndCheck_v2, .mask = 0x000F0000, .word = {0x00, 0x02, 0x00, 0x00}, .flag = 0x02},
    };
    for (const auto& c : cases) {
        CheckRun run =
            runCheck({.check = c.check, .steady = Ok(c.word), .mask = c.mask, .updateFlagOnly = 1});  // one look each
        EXPECT_EQ(run.result.fbkFlag, c.flag) << std::hex << c.mask;
    }
}

// Three not-met answers are queued before the met fallback, so the check reads four times. At 20
// ms per cycle that is far inside the first second, so the final packet is the only write.
TEST(Checks, WaitsUntilConditionHolds) {
    CheckRun run = runCheck({.check = readInputRegistersAndCheck,
                             .firstReads = {Ok(kNothing), Ok(kNothing), Ok(kNothing)},
                             .steady = Ok(kClosed),
                             .mask = 0x00040000});
    EXPECT_EQ(run.result.response.ResponseSuccess, "1");
    EXPECT_EQ(run.reads, 4u);
    EXPECT_EQ(run.packets.size(), 1u) << "no keep-alive within the first second";
}

// A read error and a two-byte answer, short of the four bytes of two registers, are handled alike.
// v1 answers "80" and writes packet 0x80; v2 returns fbkFlag 0x80 and writes nothing.
TEST(Checks, FailedOrShortReadEndsWithEighty) {
    for (const auto& bad : {Err("serial: timeout"), Ok({0x00, 0x04})}) {
        CheckRun v1 = runCheck({.check = readInputRegistersAndCheck, .steady = bad, .mask = 0x00040000});
        EXPECT_EQ(v1.result.response.ResponseSuccess, "80");
        EXPECT_EQ(v1.result.response.FailMessage, "Error in Client.ReadInputRegisters");
        EXPECT_EQ(v1.packets, std::vector<std::string>{packet(0x80)});
        CheckRun v2 = runCheck({.check = readInputRegistersOrCheck_v2, .steady = bad, .mask = 0x00040000});
        EXPECT_EQ(v2.result.fbkFlag, 0x80);
        EXPECT_TRUE(v2.packets.empty());
    }
    // A time-out in the same cycle wins over the failed read.
    CheckRun both = runCheck({.check = readInputRegistersAndCheck,
                              .steady = Err("serial: timeout"),
                              .mask = 0x00040000,
                              .enableTimeout = 1,
                              .sendTimeout = 0});
    EXPECT_EQ(both.result.response.ResponseSuccess, "05");
    // 0x84 is 0x80 | 0x04: the time-out flag together with the read-failure bit.
    EXPECT_EQ(both.packets, std::vector<std::string>{packet(0x84)});
}

// Every packet write fails here. The check goes on polling until its first write, the keep-alive
// near 1000 ms (about 50 reads at 20 ms), and then ends with "81".
TEST(Checks, ClientGoneEndsCheckWithEightyOne) {
    CheckRun run =
        runCheck({.check = readInputRegistersAndCheck, .steady = Ok(kNothing), .mask = 0x00040000, .failWrites = true});
    EXPECT_EQ(run.result.response.ResponseSuccess, "81");
    EXPECT_EQ(run.result.response.FailMessage, "Error in conn.Write");
    EXPECT_NEAR(static_cast<double>(run.reads), 50.0, 2.0) << "ends at the first keep-alive";
}

}  // namespace
