// The text commands of the control channel, applied to a running simulator.
#include "control.h"

#include <gtest/gtest.h>

#include <functional>

#include "sim_fixture.h"

namespace gripperd::sim::testing {
namespace {

struct CommandCase {
    const char* name;
    const char* line;
    std::function<void(GripperSim&)> check;
};

class ControlCommands : public SimTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ControlCommands, ChangeTheSimulator) {
    const ControlReply reply = runControlCommand(*sim, GetParam().line);
    ASSERT_TRUE(reply.ok) << formatReply(reply);
    GetParam().check(*sim);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlCommands,
    ::testing::Values(
        CommandCase{"DelayStatus", "delay status 7",
                    [](GripperSim& s) { EXPECT_EQ(s.timing().statusDelay, Millis(7)); }},
        CommandCase{"DelayGap", "delay gap 12", [](GripperSim& s) { EXPECT_EQ(s.timing().silenceGap, Millis(12)); }},
        CommandCase{"PartOff", "part 2 off", [](GripperSim& s) { EXPECT_FALSE(s.devicePort(2).partPresent); }},
        CommandCase{"ErrorOn", "error 1 on", [](GripperSim& s) { EXPECT_EQ(s.devicePort(1).statusWord, 0x00180000u); }},
        CommandCase{"StatusWordInHex", "status-word 2 0x00210080",
                    [](GripperSim& s) { EXPECT_EQ(s.devicePort(2).statusWord, 0x00210080u); }},
        CommandCase{"PortStatusWithErrorCode", "port-status 16 5",
                    [](GripperSim& s) {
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
                        ASSERT_EQ(s.faults().size(), 1u);
                        EXPECT_EQ(s.faults()[0].times, 0);
                        EXPECT_EQ(s.faults()[0].exceptionCode, 11);
                    }},
        CommandCase{"OtherSlaveFaultWithItsAddress", "fault other-slave slave=9 addr=514",
                    [](GripperSim& s) {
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
                        EXPECT_EQ(describeFault(s.faults()[0]), "gone ms=60000");
                    }},
        CommandCase{"FaultDefaultsToOnce", "fault isdu-stuck",
                    [](GripperSim& s) {
                        ASSERT_EQ(s.faults().size(), 1u);
                        EXPECT_EQ(s.faults()[0].kind, FaultKind::IsduStuck);
                        EXPECT_EQ(s.faults()[0].times, 1);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

class RejectedCommands : public SimTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RejectedCommands, AnswerWithAnErrorAndChangeNothing) {
    const ControlReply reply = runControlCommand(*sim, GetParam());
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(formatReply(reply).rfind("error: ", 0), 0u) << formatReply(reply);
    EXPECT_TRUE(sim->faults().empty());
    EXPECT_EQ(sim->devicePort(1).statusWord, 0x00080000u);
    EXPECT_EQ(sim->timing().statusDelay, immediateTiming().statusDelay);
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedCommands,
                         ::testing::Values("fly", "fault", "fault melt", "fault delay 0", "fault delay ms=x",
                                           "fault split colour=3", "fault other-slave slave=248", "delay status",
                                           "delay status 1s", "delay warp 3", "part 3 on", "error 1 maybe",
                                           "status-word 1", "device-id 0x1000000", "port-status 256", "log many"));

TEST_F(SimTest, LogCommandShowsTheLatestRequests) {
    for (uint16_t address : {512, 515, 512}) line->exchange(readRequest(4, address, 2), 9);
    const ControlReply reply = runControlCommand(*sim, "log 2");
    ASSERT_TRUE(reply.ok);
    ASSERT_EQ(reply.lines.size(), 2u);
    EXPECT_NE(reply.lines[0].find("#2 "), std::string::npos) << reply.lines[0];
    EXPECT_NE(reply.lines[0].find("fc=4 addr=515 count=2"), std::string::npos) << reply.lines[0];
    EXPECT_NE(reply.lines[1].find("#3 "), std::string::npos) << reply.lines[1];
    EXPECT_EQ(formatReply(reply), reply.lines[0] + "\n" + reply.lines[1] + "\nok\n");
}

TEST_F(SimTest, QuitAsksToEnd) {
    EXPECT_TRUE(runControlCommand(*sim, "quit").quit);
    EXPECT_FALSE(runControlCommand(*sim, "status").quit);
}

}  // namespace
}  // namespace gripperd::sim::testing
