// Second-generation gripper commands on the shared link against the simulated
// module on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "gripper/commands_v2.h"
#include "krelioTypes/constants.h"
#include "punctual_simulator.h"
#include "recording_connection.h"
#include "sim_fixture.h"

using namespace gripperd;
using namespace gripperd::gripper;
using gripperd::testing::RecordingConnection;
using std::chrono::milliseconds;

namespace {

// The real clock that also remembers every wait it was asked for.
class RecordingClock final : public Clock {
public:
    // Time comes from the real clock, so the daemon still sees real durations.
    time_point now() override { return realClock().now(); }
    // Each wait is recorded under the lock before the real sleep, so another thread can see it
    // while the sleep is still in progress.
    void sleepFor(std::chrono::nanoseconds d) override {
        {
            std::lock_guard lock(mu_);
            sleeps_.push_back(d);
        }
        realClock().sleepFor(d);
    }
    // Waits longer than a check's 20 ms cycle: the pulses' waits.
    std::vector<std::chrono::nanoseconds> longSleeps() const {
        // Waits of 20 ms or less, such as check polling, are dropped; only the longer pulse waits
        // remain.
        std::lock_guard lock(mu_);
        std::vector<std::chrono::nanoseconds> out;
        for (auto d : sleeps_) {
            if (d > milliseconds(20)) out.push_back(d);
        }
        return out;
    }

private:
    // mutable so that the const longSleeps can lock it.
    mutable std::mutex mu_;
    std::vector<std::chrono::nanoseconds> sleeps_;
};

// Opens the shared link that the second-generation commands take, using the simulator's path and
// that path's line lock, and also stores it as state.modbusRtuClientHandler.
class V2OnSim : public gripperd::sim::testing::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        state.serialDevicePath = sim->slavePath();
        state.sendTimeout =
            krelioTypes::DEFAULT_CYCLIC_SOCKET_REPLY_SEND_TIMEOUT;  // as the long-lived dispatcher sets it
        link = modbus::connectToModbusRtuClientHandler(sim->slavePath(), state.serialLineLocks.get(sim->slavePath()));
        // A fatal failure in SetUp skips the test body, so no test runs without a link.
        ASSERT_NE(link, nullptr);
        state.modbusRtuClientHandler = link;
    }

    // The requests the daemon's link made from now on (the fixture's own line
    // client writes the start words with function 16 as well).
    void startLog() { sim->clearRequestLog(); }
    // Function-16 writes to one address, in the order the simulator logged them.
    std::vector<sim::RequestLogEntry> writesTo(uint16_t address) const {
        std::vector<sim::RequestLogEntry> out;
        for (const auto& entry : sim->requestLog()) {
            if (entry.function == 16 && entry.address == address) out.push_back(entry);
        }
        return out;
    }
    // Joins the four data bytes, most significant first, into the 32-bit command word. Any other
    // size fails the test and returns a value that no case expects.
    static uint32_t wordWritten(const sim::RequestLogEntry& entry) {
        EXPECT_EQ(entry.data.size(), 4u);
        if (entry.data.size() != 4) return 0xDEADBEEF;
        return uint32_t{entry.data[0]} << 24 | uint32_t{entry.data[1]} << 16 | uint32_t{entry.data[2]} << 8 |
               entry.data[3];
    }
    // Whole milliseconds from a to b by the simulator's timestamps, truncated toward zero.
    static long long msBetween(const sim::RequestLogEntry& a, const sim::RequestLogEntry& b) {
        return std::chrono::duration_cast<milliseconds>(b.time - a.time).count();
    }

    DaemonState state;
    // The handle each test passes to the v2 commands; it is the same object as
    // state.modbusRtuClientHandler.
    SharedLink link;
    // Client connection given to the checks and to motor on; most tests expect it to stay empty.
    RecordingConnection conn;
};

// Each v2 action reads its device's command word once and writes it once: function 3 then 16, at
// 4096 for device 1 or 4098 for device 2. It returns the word it wrote without reading it back.
// Example: grip turns 0x12BD0005 into 0x12AA0005, leaving the low half alone.
TEST_ON_PUNCTUAL_SIM(V2OnSim, SimpleActionsReadModifyWriteTheCommandWordOnce) {
    using Action = std::function<CommandResult(DaemonState&, int32_t, const SharedLink&)>;
    // Passed to match start, which must write nothing on it; this is checked after the loop.
    RecordingConnection unused;
    const struct {
        const char* what;
        Action action;
        int32_t deviceID;
        uint32_t oldWord, newWord;
    } cases[] = {
        {"grip device 2", executeHubCommand_Grip_v2, 2, 0x00090000, 0x000A0000},
        {"grip keeps the reserved bits", executeHubCommand_Grip_v2, 1, 0x12BD0005, 0x12AA0005},
        {"release", executeHubCommand_Release_v2, 1, 0x002E0000, 0x00290000},
        {"motor off", executeHubCommand_MotorOff_v2, 1, 0x0309ABCD, 0x0300ABCD},
        {"homing clears motor on", executeHubCommand_Homing_v2, 2, 0x00080000, 0x00100000},
        {"error/warning on", executeHubCommand_ErrorWarningOn_v2, 1, 0x00BB0000, 0x00AC0000},
        {"error/warning off", executeHubCommand_ErrorWarningOff_v2, 1, 0x005F0000, 0x00480000},
        {"error/warning off device 2", executeHubCommand_ErrorWarningOff_v2, 2, 0x005F0000, 0x00480000},
        {"match start from a full word",
         [&](DaemonState& s, int32_t d, const SharedLink& h) {
             return executeHubCommand_MatchStartChange_v2(s, d, h, unused);
         },
         1, 0xFFFFFFFF, 0x00000000},
        {"match start device 2",
         [&](DaemonState& s, int32_t d, const SharedLink& h) {
             return executeHubCommand_MatchStartChange_v2(s, d, h, unused);
         },
         2, 0x0A1F1234, 0x00000000},
        {"workpiece 5",
         [](DaemonState& s, int32_t d, const SharedLink& h) { return executeHubCommand_ChangeWP_v2(s, d, 5, h); }, 1,
         0x0A080000, 0x05080000},
        {"workpiece 17 is 1",
         [](DaemonState& s, int32_t d, const SharedLink& h) { return executeHubCommand_ChangeWP_v2(s, d, 17, h); }, 2,
         0x0A1F0000, 0x01080000},
        {"device 0 is device 1", executeHubCommand_Grip_v2, 0, 0, 0x00020000},
        {"device -1 is device 1", executeHubCommand_Grip_v2, -1, 0, 0x00020000},
    };
    for (const auto& c : cases) {
        // Any ID but 2 targets device 1, as the 0 and -1 cases show.
        const int device = c.deviceID == 2 ? 2 : 1;
        const uint16_t address = device == 2 ? 4098 : 4096;
        writeCommandWord(device, c.oldWord);
        // The other device gets a non-zero word so that any stray write to it would show.
        writeCommandWord(device == 2 ? 1 : 2, 0x00001111);
        startLog();
        CommandResult r = c.action(state, c.deviceID, link);
        EXPECT_EQ(r.response.ResponseSuccess, "1") << c.what << ": " << r.response.ResponseData.TextData;
        EXPECT_EQ(r.response.Command, "") << c.what;
        EXPECT_EQ(sim->devicePort(device).commandWord, c.newWord) << c.what;
        EXPECT_EQ(sim->devicePort(device == 2 ? 1 : 2).commandWord, 0x00001111u) << c.what << ": the other device";
        EXPECT_EQ(r.results, bytesOf(c.newWord)) << c.what << ": the word written";
        const auto log = sim->requestLog();
        ASSERT_EQ(log.size(), 2u) << c.what << ": one read, one write, no read-back";
        EXPECT_EQ(log[0].function, 3) << c.what;
        EXPECT_EQ(log[0].address, address) << c.what;
        EXPECT_EQ(log[0].count, 2) << c.what;
        EXPECT_EQ(log[1].function, 16) << c.what;
        EXPECT_EQ(log[1].address, address) << c.what;
        EXPECT_EQ(wordWritten(log[1]), c.newWord) << c.what;
        // No read-back: the cache holds the word as read before the write.
        const Bytes old = bytesOf(c.oldWord);
        EXPECT_EQ(state.HubRegistersLastData[static_cast<size_t>(device)].OutputRegisterData(),
                  std::string(old.begin(), old.end()))
            << c.what;
        EXPECT_GT(r.response.Timestamp, 0) << c.what;
        EXPECT_GE(r.response.ResponseTime, 0) << c.what;
    }
    EXPECT_TRUE(unused.writes().empty()) << "match start writes nothing on its connection";
}

// The reset pulse starts from 0x00080000. It writes reset on (0x000C0000), waits, then writes
// reset off (0x00080000), reading before each write. A ResponseTime of at least 300 ms means both
// 150 ms waits count in the timing. The 140 ms bound leaves 10 ms below the first wait.
TEST_ON_PUNCTUAL_SIM(V2OnSim, ResetPulseWritesOnThenOffAtLeast150MsApart) {
    writeCommandWord(1, 0x00080000);
    startLog();
    CommandResult r = executeHubCommand_Reset_v2(state, 1, link);
    EXPECT_EQ(r.response.ResponseSuccess, "1") << r.response.ResponseData.TextData;
    EXPECT_EQ(r.results, (Bytes{0x00, 0x08, 0x00, 0x00}));
    EXPECT_GE(r.response.ResponseTime, 300) << "both waits count";
    EXPECT_GT(r.response.Timestamp, 0);
    EXPECT_EQ(sim->devicePort(1).commandWord, 0x00080000u);

    const auto writes = writesTo(4096);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(wordWritten(writes[0]), 0x000C0000u) << "reset on, motor on kept";
    EXPECT_EQ(wordWritten(writes[1]), 0x00080000u) << "reset off";
    EXPECT_GE(msBetween(writes[0], writes[1]), 140);
    EXPECT_EQ(sim->requestLog().size(), 4u) << "read, write, read, write";
}

// Device 2 starts at 0x0A1B0000. Reset on, 0x0A0C0000, keeps the workpiece byte and motor on but
// drops grip, release and homing. Reset off is 0x0A080000. Device 1's word is never written.
TEST_ON_PUNCTUAL_SIM(V2OnSim, ResetPulseOnDevice2ClearsGripReleaseAndHoming) {
    writeCommandWord(2, 0x0A1B0000);  // grip, release, homing, motor on, workpiece 10
    startLog();
    RecordingClock clock;
    CommandResult r = executeHubCommand_Reset_v2(state, 2, link, clock);
    // Exactly two long waits, both 150 ms.
    EXPECT_EQ(clock.longSleeps(), (std::vector<std::chrono::nanoseconds>{milliseconds(150), milliseconds(150)}));
    EXPECT_EQ(r.response.ResponseSuccess, "1");
    const auto writes = writesTo(4098);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(wordWritten(writes[0]), 0x0A0C0000u);
    EXPECT_EQ(wordWritten(writes[1]), 0x0A080000u);
    EXPECT_EQ(r.results, bytesOf(0x0A080000));
    EXPECT_TRUE(writesTo(4096).empty());
}

// With the status word showing motor off, motor on looks at status once (function 4 at 512). It
// then makes one read and one write of the command word, with no reset pulse and no packet.
TEST_ON_PUNCTUAL_SIM(V2OnSim, MotorOnWithTheMotorOffWritesOnceAtOnce) {
    writeCommandWord(1, 0);
    sim->setStatusWord(1, 0x00400000);  // homing ok, motor off
    startLog();
    RecordingClock clock;
    CommandResult r = executeHubCommand_MotorOn_v2_(state, 1, link, conn, clock);
    EXPECT_EQ(r.response.ResponseSuccess, "1") << r.response.ResponseData.TextData;
    EXPECT_EQ(r.results, bytesOf(0x00080000));
    const auto writes = writesTo(4096);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(wordWritten(writes[0]), 0x00080000u);
    const auto log = sim->requestLog();
    ASSERT_EQ(log.size(), 3u) << "status look, command read, command write";
    EXPECT_EQ(log[0].function, 4);
    EXPECT_EQ(log[0].address, 512);
    EXPECT_TRUE(clock.longSleeps().empty()) << "no reset wait";
    EXPECT_TRUE(conn.writes().empty()) << "the look writes no packet";
}

// Here the status look at device 2 (address 515) sees motor on. The command therefore pulses
// reset: 0x000C0000, one 100 ms wait, then 0x00080000. ResponseTime includes that wait.
TEST_ON_PUNCTUAL_SIM(V2OnSim, MotorOnWithTheMotorOnPulsesResetFirst) {
    writeCommandWord(2, 0x00080000);  // the model turns the motor-on status bit on
    // Guards the premise: without this status bit the command would take the no-pulse path of the
    // previous test.
    ASSERT_EQ(sim->devicePort(2).statusWord & krelioTypes::BIT_STATUS_MOTOR_ON, krelioTypes::BIT_STATUS_MOTOR_ON);
    startLog();
    RecordingClock clock;
    CommandResult r = executeHubCommand_MotorOn_v2_(state, 2, link, conn, clock);
    EXPECT_EQ(clock.longSleeps(), std::vector<std::chrono::nanoseconds>{milliseconds(100)});
    EXPECT_EQ(r.response.ResponseSuccess, "1") << r.response.ResponseData.TextData;
    EXPECT_EQ(r.results, bytesOf(0x00080000));
    EXPECT_GE(r.response.ResponseTime, 100);
    const auto log = sim->requestLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].function, 4);
    EXPECT_EQ(log[0].address, 515);
    const auto writes = writesTo(4098);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(wordWritten(writes[0]), 0x000C0000u) << "reset on, motor-on bit kept";
    EXPECT_EQ(wordWritten(writes[1]), 0x00080000u) << "motor on, reset cleared";
    EXPECT_GE(msBetween(writes[0], writes[1]), 90);
    EXPECT_TRUE(conn.writes().empty());
}

// A NoReply fault on 512, device 1's status, makes the look fail. The command then goes on as in
// the motor-off case and still answers "1".
TEST_ON_PUNCTUAL_SIM(V2OnSim, MotorOnAfterAFailedLookStillWritesMotorOn) {
    writeCommandWord(1, 0x00080000);
    sim::Fault fault;
    fault.kind = sim::FaultKind::NoReply;
    fault.address = 512;
    sim->injectFault(fault);
    startLog();
    CommandResult r = executeHubCommand_MotorOn_v2_(state, 1, link, conn);
    EXPECT_EQ(r.response.ResponseSuccess, "1") << r.response.ResponseData.TextData;
    const auto writes = writesTo(4096);
    ASSERT_EQ(writes.size(), 1u) << "a failed look counts as motor not on";
    EXPECT_EQ(wordWritten(writes[0]), 0x00080000u);
}

// Match done is an any-of check: each single bit of mask 0x000F0000 meets it, with 0x00600000 also
// set in the word. Arguments -1, 1 mean look until met with the time-out enabled.
TEST_ON_PUNCTUAL_SIM(V2OnSim, MatchDoneCheckIsMetByAnyOfBits16To19) {
    for (uint32_t bit : {0x00010000u, 0x00020000u, 0x00040000u, 0x00080000u}) {
        sim->setStatusWord(1, bit | 0x00600000);
        RecordingConnection c;
        CheckResult r = executeHubCommand_CheckIsMatchDone_v2(state, 1, -1, 1, c, 0x000F0000, link);
        EXPECT_EQ(r.response.ResponseSuccess, "1") << std::hex << bit;
        EXPECT_EQ(r.fbkFlag, 1) << std::hex << bit;
        EXPECT_TRUE(c.writes().empty()) << "the dispatcher writes the last packet";
        EXPECT_GT(r.response.Timestamp, 0);
    }
    // The all-bits check with the same word and mask is not met.
    sim->setStatusWord(2, 0x00020000);
    CheckResult all = executeHubCommand_CheckIsState_v2_(state, 2, 1, 1, conn, 0x000F0000, link);
    EXPECT_EQ(all.fbkFlag, 0x02);
    CheckResult any = executeHubCommand_CheckIsMatchDone_v2(state, 2, 1, 1, conn, 0x000F0000, link);
    EXPECT_EQ(any.fbkFlag, 0x01);
}

// The word starts with none of bits 16 to 19. After 200 ms a thread raises bit 18 (0x00240000),
// and the polling check ends met with at least 150 ms elapsed.
TEST_ON_PUNCTUAL_SIM(V2OnSim, MatchDoneCheckWaitsUntilABitComesUp) {
    sim->setStatusWord(1, 0x00200000);
    std::thread raiser([&] {
        std::this_thread::sleep_for(milliseconds(200));
        sim->setStatusWord(1, 0x00240000);
    });
    // Runs on this thread while raiser changes the simulated word; raiser is joined only after the
    // check returns.
    CheckResult r = executeHubCommand_CheckIsMatchDone_v2(state, 1, -1, 1, conn, 0x000F0000, link);
    raiser.join();
    EXPECT_EQ(r.response.ResponseSuccess, "1");
    EXPECT_EQ(r.fbkFlag, 1);
    EXPECT_GE(r.response.ResponseTime, 150);
}

// The word 0x00010000 does not meet the closed mask. The one-shot v2 check reads once, writes no
// packet and leaves the word as read in the input cache.
TEST_ON_PUNCTUAL_SIM(V2OnSim, OneShotCheckNotMetWritesNoPacket) {
    sim->setStatusWord(1, 0x00010000);
    startLog();
    CheckResult r = executeHubCommand_CheckIsState_v2_(state, 1, 1, 1, conn, krelioTypes::BIT_STATUS_IS_CLOSED, link);
    EXPECT_EQ(r.fbkFlag, 0x02);
    EXPECT_EQ(r.response.ResponseSuccess, "03");
    EXPECT_EQ(r.response.FailMessage, "One shot check");
    EXPECT_TRUE(conn.writes().empty());
    EXPECT_EQ(sim->requestLog().size(), 1u) << "one look";
    const Bytes word = bytesOf(0x00010000);
    EXPECT_EQ(state.HubRegistersLastData[1].InputRegisterData(), std::string(word.begin(), word.end()));
}

// With a null link every v2 command and check answers at once: actions answer "0" with the
// missing-handler text, and checks answer "80" with fbkFlag 0. None of them waits, touches the
// line or writes a packet.
TEST_ON_PUNCTUAL_SIM(V2OnSim, NoLinkAnswersWithoutTouchingTheLine) {
    startLog();
    CommandResult grip = executeHubCommand_Grip_v2(state, 1, nullptr);
    EXPECT_EQ(grip.response.ResponseSuccess, "0");
    EXPECT_EQ(grip.response.ResponseData.TextData, "modbusRtuClientHandler = nil");
    EXPECT_EQ(grip.response.ResponseData.HexData, "");
    EXPECT_EQ(grip.response.FailMessage, "Error in client.ReadHoldingRegisters");
    EXPECT_TRUE(grip.results.empty());
    EXPECT_GT(grip.response.Timestamp, 0);

    RecordingClock clock;
    CommandResult reset = executeHubCommand_Reset_v2(state, 2, nullptr, clock);
    EXPECT_EQ(reset.response.ResponseSuccess, "0");
    EXPECT_EQ(reset.response.ResponseData.TextData, "modbusRtuClientHandler = nil");
    EXPECT_TRUE(reset.results.empty());

    CommandResult motorOn = executeHubCommand_MotorOn_v2_(state, 1, nullptr, conn, clock);
    EXPECT_EQ(motorOn.response.ResponseSuccess, "0");
    EXPECT_EQ(motorOn.response.FailMessage, "Error in client.ReadHoldingRegisters");

    CheckResult check = executeHubCommand_CheckIsState_v2_(state, 1, -1, 1, conn, 0x00040000, nullptr);
    EXPECT_EQ(check.response.ResponseSuccess, "80");
    EXPECT_EQ(check.response.ResponseData.TextData, "modbusRtuClientHandler = nil");
    EXPECT_EQ(check.response.FailMessage, "Error in client.ReadHoldingRegisters");
    EXPECT_EQ(check.fbkFlag, 0);
    EXPECT_GT(check.response.Timestamp, 0);

    CheckResult match = executeHubCommand_CheckIsMatchDone_v2(state, 2, -1, 1, conn, 0x000F0000, nullptr);
    EXPECT_EQ(match.response.ResponseSuccess, "80");
    EXPECT_EQ(match.fbkFlag, 0);

    EXPECT_TRUE(clock.longSleeps().empty()) << "no pulse without a link";
    EXPECT_TRUE(sim->requestLog().empty()) << "nothing on the line";
    EXPECT_TRUE(conn.writes().empty());
}

// A command-word read that gets no reply ends the action with "0" and empty results, before any
// write.
TEST_ON_PUNCTUAL_SIM(V2OnSim, FailedCommandWordReadWritesNothing) {
    writeCommandWord(1, 0x00080000);
    sim::Fault fault;
    fault.kind = sim::FaultKind::NoReply;
    fault.address = 4096;
    sim->injectFault(fault);
    startLog();
    CommandResult r = executeHubCommand_Grip_v2(state, 1, link);
    EXPECT_EQ(r.response.ResponseSuccess, "0");
    EXPECT_EQ(r.response.FailMessage, "Error in Client.ReadHoldingRegisters");
    EXPECT_TRUE(r.results.empty());
    EXPECT_TRUE(writesTo(4096).empty());
}

// A grip that starts after the pulse's first write must wait until the pulse is over. The three
// writes to 4096 are reset on, reset off at least 140 ms later, then the grip from 0x00080000 to
// 0x000A0000. Each of three rounds repeats the race.
TEST_ON_PUNCTUAL_SIM(V2OnSim, GripFromAnotherClientNeverLandsInsideAResetPulse) {
    for (int round = 0; round < 3; ++round) {
        writeCommandWord(1, 0x00080000);
        startLog();
        std::thread pulse([&] { (void)executeHubCommand_Reset_v2(state, 1, link); });
        // Let the pulse's first write out before the grip starts.
        ASSERT_TRUE(gripperd::sim::testing::eventually([&] { return !writesTo(4096).empty(); }));
        std::thread grip([&] { (void)executeHubCommand_Grip_v2(state, 1, link); });
        pulse.join();
        grip.join();
        const auto writes = writesTo(4096);
        ASSERT_EQ(writes.size(), 3u) << "round " << round;
        EXPECT_EQ(wordWritten(writes[0]), 0x000C0000u) << "round " << round << ": reset on";
        EXPECT_EQ(wordWritten(writes[1]), 0x00080000u) << "round " << round << ": reset off before the grip";
        EXPECT_EQ(wordWritten(writes[2]), 0x000A0000u) << "round " << round << ": the grip after the pulse";
        EXPECT_GE(msBetween(writes[0], writes[1]), 140) << "round " << round;
        EXPECT_EQ(sim->devicePort(1).commandWord, 0x000A0000u) << "round " << round;
    }
    EXPECT_EQ(sim->counters().collisions, 0u);
}

}  // namespace
