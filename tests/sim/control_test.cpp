// The text commands of the control channel, applied to a running simulator.
#include "control.h"

#include <gtest/gtest.h>

#include <functional>

#include "sim_fixture.h"

namespace gripperd::sim::testing {
namespace {

// Where a part lies between a gripper's jaws, -1 when there is none.
double partAt(const GripperSim& sim, GripperId gripper) { return sim.jaws(gripper).part.value_or(-1); }

// One row of the command table. The name becomes the test's suffix through the generator at the
// end of the instantiation, the line goes to runControlCommand as it stands, and check reads the
// simulator's state afterwards, only once the reply has come back ok.
struct CommandCase {
    const char* name;
    const char* line;
    std::function<void(GripperSim&)> check;
};

// gtest builds a separate fixture for each row, so a check judges what its own command changed
// against the simulator's start state.
class ControlCommands : public SimTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ControlCommands, ChangeTheSimulator) {
    const ControlReply reply = runControlCommand(*sim, GetParam().line);
    // ASSERT stops the row before its check runs, so a refused line fails with the formatted reply
    // text and not with a chain of expectations about a simulator it never changed.
    ASSERT_TRUE(reply.ok) << formatReply(reply);
    // The check gets the simulator itself and reads its state directly, not through the line.
    GetParam().check(*sim);
}

// Worked values in this table: "jam 1 30%" stores the share 30 / 100 = 0.3, and a jam with no
// share stores 0.5. "device-id 0x020507" is 2·65536 + 5·256 + 7 = 132359. "part 2 on" puts the
// part at DevicePorts::kTeachPosition and not at a size given in the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlCommands,
    ::testing::Values(
        CommandCase{"DelayStatus", "delay status 7",
                    [](GripperSim& s) { EXPECT_EQ(s.timing().statusDelay, Millis(7)); }},
        CommandCase{"DelayGap", "delay gap 12", [](GripperSim& s) { EXPECT_EQ(s.timing().silenceGap, Millis(12)); }},
        CommandCase{"PartOnIsAPartAtTheTeachPosition", "part 2 on",
                    [](GripperSim& s) {
                        // "on" sets the device port's part flag and also places a part between
                        // that gripper's jaws.
                        EXPECT_TRUE(s.devicePort(2).partPresent);
                        EXPECT_EQ(partAt(s, GripperId::Port2), DevicePorts::kTeachPosition);
                        // The check on Port1 shows that the other gripper gets no part.
                        EXPECT_EQ(partAt(s, GripperId::Port1), -1.0);
                    }},
        CommandCase{"PartInMillimetres", "part 1 12.5",
                    [](GripperSim& s) { EXPECT_DOUBLE_EQ(partAt(s, GripperId::Port1), 12.5); }},
        CommandCase{"PartOfTheIoLinkGripper", "part iol 39.9",
                    [](GripperSim& s) { EXPECT_DOUBLE_EQ(partAt(s, GripperId::IoLink), 39.9); }},
        CommandCase{"JamAfterAShareOfTheWay", "jam 1 30%",
                    [](GripperSim& s) { EXPECT_DOUBLE_EQ(s.jaws(GripperId::Port1).jamShare.value_or(-1), 0.3); }},
        CommandCase{"JamHalfWayByDefault", "jam iol",
                    [](GripperSim& s) { EXPECT_DOUBLE_EQ(s.jaws(GripperId::IoLink).jamShare.value_or(-1), 0.5); }},
        CommandCase{"MotorFaultOnOneGripperOnly", "motor-fault 2",
                    [](GripperSim& s) {
                        // The motor fault lands only on the gripper named in the line, and both
                        // others keep the flag clear.
                        EXPECT_TRUE(s.jaws(GripperId::Port2).motorFault);
                        EXPECT_FALSE(s.jaws(GripperId::Port1).motorFault);
                        EXPECT_FALSE(s.jaws(GripperId::IoLink).motorFault);
                    }},
        CommandCase{"HomingFault", "homing-fault iol",
                    [](GripperSim& s) { EXPECT_TRUE(s.jaws(GripperId::IoLink).homingFault); }},
        CommandCase{"DelayStroke", "delay stroke 800",
                    [](GripperSim& s) { EXPECT_EQ(s.timing().fullStroke, Millis(800)); }},
        CommandCase{"ErrorOn", "error 1 on", [](GripperSim& s) { EXPECT_EQ(s.devicePort(1).statusWord, 0x00180000u); }},
        CommandCase{"StatusWordInHex", "status-word 2 0x00210080",
                    [](GripperSim& s) { EXPECT_EQ(s.devicePort(2).statusWord, 0x00210080u); }},
        CommandCase{"PortStatusWithErrorCode", "port-status 16 5",
                    [](GripperSim& s) {
                        // The optional second number is stored as the gateway's port error code,
                        // next to the status.
                        EXPECT_EQ(s.gateway().portStatus, 16);
                        EXPECT_EQ(s.gateway().portErrorCode, 5);
                    }},
        CommandCase{"UnplugTheIoLinkDevice", "iol-device off",
                    [](GripperSim& s) { EXPECT_EQ(s.gateway().portStatus, 0); }},
        CommandCase{"DeviceIdInHex", "device-id 0x020507",
                    [](GripperSim& s) { EXPECT_EQ(s.gateway().identity.deviceId, 132359u); }},
        CommandCase{"ProductIdKeepsItsBlanks", "product-id  AB CD ",
                    [](GripperSim& s) { EXPECT_EQ(s.gateway().identity.productId, "AB CD"); }},
        CommandCase{"SplitFaultWithOptions", "fault split 2 pieces=4 pause=10 addr=512",
                    [](GripperSim& s) {
                        // Each fault command arms exactly one entry. The key=value options after
                        // the count fill the matching fields: the piece count, the pause in
                        // milliseconds and the register address the fault is bound to.
                        ASSERT_EQ(s.faults().size(), 1u);
                        const Fault f = s.faults()[0];
                        EXPECT_EQ(f.kind, FaultKind::SplitReply);
                        EXPECT_EQ(f.times, 2);
                        EXPECT_EQ(f.pieces, 4);
                        EXPECT_EQ(f.pause, Millis(10));
                        EXPECT_EQ(f.address, 512);
                    }},
        CommandCase{"PersistentExceptionFault", "fault exception always code=11",
                    [](GripperSim& s) {
                        // "always" is stored as a count of zero, which the fault tests treat as
                        // armed until cleared.
                        ASSERT_EQ(s.faults().size(), 1u);
                        EXPECT_EQ(s.faults()[0].times, 0);
                        EXPECT_EQ(s.faults()[0].exceptionCode, 11);
                    }},
        CommandCase{"OtherSlaveFaultWithItsAddress", "fault other-slave slave=9 addr=514",
                    [](GripperSim& s) {
                        // With no count in the line, the other-slave fault still takes its slave
                        // id and its address from the options.
                        ASSERT_EQ(s.faults().size(), 1u);
                        EXPECT_EQ(s.faults()[0].kind, FaultKind::OtherSlave);
                        EXPECT_EQ(s.faults()[0].otherSlaveId, 9);
                        EXPECT_EQ(s.faults()[0].address, 514);
                    }},
        CommandCase{"DeviceGoneForAWhile", "fault gone ms=60000",
                    [](GripperSim& s) {
                        ASSERT_EQ(s.faults().size(), 1u);
                        EXPECT_EQ(s.faults()[0].kind, FaultKind::DeviceGone);
                        EXPECT_EQ(s.faults()[0].delay, Millis(60000));
                        // describeFault prints the armed fault back in the command's own syntax,
                        // and a count of one is not printed, as here.
                        EXPECT_EQ(describeFault(s.faults()[0]), "gone ms=60000");
                    }},
        CommandCase{"IsduRejectionOfOneIndex", "fault isdu-reject always index=0",
                    [](GripperSim& s) {
                        ASSERT_EQ(s.faults().size(), 1u);
                        EXPECT_EQ(s.faults()[0].kind, FaultKind::IsduRejected);
                        // index=0 is kept and printed back, so a zero index counts as a given
                        // value here.
                        EXPECT_EQ(describeFault(s.faults()[0]), "isdu-reject always index=0");
                    }},
        CommandCase{"BabbleIsArmedForGoodWhateverTheCount", "fault babble 3 byte=0x55 pause=30",
                    [](GripperSim& s) {
                        // Babble ignores the count in the line. The 3 is stored as persistent and
                        // printed as "always", and the byte is printed back in hex.
                        ASSERT_EQ(s.faults().size(), 1u);
                        EXPECT_EQ(describeFault(s.faults()[0]), "babble always byte=0x55 pause=30");
                    }},
        CommandCase{"FaultDefaultsToOnce", "fault isdu-stuck",
                    [](GripperSim& s) {
                        // With neither a count nor options, the fault is armed for a single reply.
                        ASSERT_EQ(s.faults().size(), 1u);
                        EXPECT_EQ(s.faults()[0].kind, FaultKind::IsduStuck);
                        EXPECT_EQ(s.faults()[0].times, 1);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Each parameter is a command line that must be refused as a whole.
class RejectedCommands : public SimTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RejectedCommands, AnswerWithAnErrorAndChangeNothing) {
    const ControlReply reply = runControlCommand(*sim, GetParam());
    EXPECT_FALSE(reply.ok);
    // rfind from position 0 can only match at the start, so this checks that the formatted reply
    // begins with "error: ".
    EXPECT_EQ(formatReply(reply).rfind("error: ", 0), 0u) << formatReply(reply);
    EXPECT_TRUE(sim->faults().empty());
    // These are the start values: status word 0x00080000 on device 1, the timing from
    // immediateTiming, no armed fault and a bare gripper. A command that applied part of itself
    // before failing would show up in one of them.
    EXPECT_EQ(sim->devicePort(1).statusWord, 0x00080000u);
    EXPECT_EQ(sim->timing().statusDelay, immediateTiming().statusDelay);
    const JawState jaws = sim->jaws(GripperId::Port1);
    // Every optional of the jaws is empty and every flag is clear, so no refused line has left a
    // part, a jam or a fault behind.
    EXPECT_FALSE(jaws.part || jaws.jamShare || jaws.motorFault || jaws.homingFault);
}

// The list covers unknown words, missing and extra arguments, wrong units and out-of-range values.
// These include index 65536 (one past 16 bits), device id 0x1000000 (one past 24 bits), port
// status 256 (one past 8 bits), a jam share above 100 %, gripper numbers other than 1, 2 and iol,
// and part sizes of 60.5 and below zero.
INSTANTIATE_TEST_SUITE_P(Cases, RejectedCommands,
                         ::testing::Values("fly", "fault", "fault melt", "fault delay 0", "fault delay ms=x",
                                           "fault split colour=3", "fault other-slave slave=248",
                                           "fault isdu-reject index=65536", "delay status", "delay status 1s",
                                           "delay warp 3", "part 3 on", "part 1", "part 1 60.5", "part 1 -1",
                                           "part iol wide", "part 0 40", "jam 1 101%", "jam 1 x%", "jam 3",
                                           "jam 1 30% now", "motor-fault", "homing-fault 1 now", "clear 4",
                                           "error 1 maybe", "status-word 1", "device-id 0x1000000", "port-status 256",
                                           "log many"));

TEST_F(SimTest, ClearTakesTheGrippersFaultsAndErrorAway) {
    // "jam 1 30" without a percent sign is accepted too, and "jam 2" arms the second gripper so
    // the clear can be shown to leave it alone.
    for (const char* command : {"jam 1 30", "motor-fault 1", "homing-fault 1", "error 1 on", "jam 2"}) {
        ASSERT_TRUE(runControlCommand(*sim, command).ok) << command;
    }
    // The error raises the status word from 0x00080000 to 0x00180000. Its later return to
    // 0x00080000 shows that clear reaches the device port as well as the jaw state.
    ASSERT_EQ(sim->devicePort(1).statusWord, 0x00180000u);
    ASSERT_TRUE(runControlCommand(*sim, "clear 1").ok);
    const JawState one = sim->jaws(GripperId::Port1);
    // A single clear removes the jam, both faults and the error flag of gripper 1 together.
    EXPECT_FALSE(one.jamShare || one.motorFault || one.homingFault || one.error);
    EXPECT_EQ(sim->devicePort(1).statusWord, 0x00080000u);
    EXPECT_TRUE(sim->jaws(GripperId::Port2).jamShare) << "the other gripper keeps its own";
}

TEST_F(SimTest, StatusShowsEachGrippersJaws) {
    ASSERT_TRUE(runControlCommand(*sim, "part 2 40").ok);
    ASSERT_TRUE(runControlCommand(*sim, "jam iol 30%").ok);
    const std::string text = formatReply(runControlCommand(*sim, "status"));
    // Status prints one line per gripper with jaw position, motion, part and motor, and adds armed
    // faults only when there are any. Positions print with two decimals and the jam share as a
    // whole percent, so 0.3 shows as "30 %".
    EXPECT_NE(text.find("device 2 jaws: 0.00 mm, still, part at 40.00 mm, motor off\n"), std::string::npos) << text;
    EXPECT_NE(text.find("IO-Link gripper jaws: 0.00 mm, still, no part, motor off, faults armed: jam at 30 %\n"),
              std::string::npos)
        << text;
}

TEST_F(SimTest, LogCommandShowsTheLatestRequests) {
    // A reply to a two-register read with function 4 is 9 bytes: slave, function and byte count,
    // four data bytes and a two-byte CRC. So exchange takes exactly one reply per request and
    // keeps the line in step.
    for (uint16_t address : {512, 515, 512}) line->exchange(readRequest(4, address, 2), 9);
    const ControlReply reply = runControlCommand(*sim, "log 2");
    ASSERT_TRUE(reply.ok);
    // The three requests are logged as #1 to #3. "log 2" returns the latest two, oldest first, so
    // the 515 read comes as #2 and the second 512 read as #3.
    ASSERT_EQ(reply.lines.size(), 2u);
    EXPECT_NE(reply.lines[0].find("#2 "), std::string::npos) << reply.lines[0];
    EXPECT_NE(reply.lines[0].find("fc=4 addr=515 count=2"), std::string::npos) << reply.lines[0];
    EXPECT_NE(reply.lines[1].find("#3 "), std::string::npos) << reply.lines[1];
    // The formatted reply is each line followed by a newline, then "ok" on a line of its own.
    EXPECT_EQ(formatReply(reply), reply.lines[0] + "\n" + reply.lines[1] + "\nok\n");
}

TEST_F(SimTest, QuitAsksToEnd) {
    // Only quit sets the flag, and an ordinary command leaves it clear.
    EXPECT_TRUE(runControlCommand(*sim, "quit").quit);
    EXPECT_FALSE(runControlCommand(*sim, "status").quit);
}

}  // namespace
}  // namespace gripperd::sim::testing
