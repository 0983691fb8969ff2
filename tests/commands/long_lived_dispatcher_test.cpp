// The long-lived dispatcher without a serial link: what it answers, and what it
// sets, before any gripper is reached.
#include "commands/long_lived_dispatcher.h"

#include <gtest/gtest.h>

#include "recording_connection.h"

using namespace gripperd;
using namespace krelioTypes;
using gripperd::testing::RecordingConnection;

// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace long_lived_dispatcher_test {
namespace {

const std::string kStateRecord = std::string("\x80", 1) + std::string(67, '\0');
const std::string kRefusal = std::string("\x80", 1) + std::string(15, '\0');
const std::string kActionFailed = std::string("\x81", 1) + std::string(15, '\0');

std::vector<std::string> dispatch(DaemonState& state, const std::string& command, int32_t param4 = 0) {
    CommandRequestFromHmiStruct request;
    request.Command = command;
    request.CommandParameter1 = 1;
    request.CommandParameter4 = param4;
    RecordingConnection conn;
    commands::executeCommandKAtLongLiveConnection(state, request, conn);
    return conn.writes();
}

// Both forms of every name.
std::vector<std::string> bothForms(std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const char* name : names) {
        out.push_back(std::string("serialHub_S_") + name);
        out.push_back(std::string("serialHub_K_") + name);
    }
    return out;
}

TEST(LongLivedDispatcher, EveryCommandSetsTheCheckTimeOutFirst) {
    const struct {
        const char* command;
        uint8_t programRunning;  // 1 refuses "mbCommands"
        int32_t param4;
        int32_t sendTimeout;
    } cases[] = {
        {"nonsense", 0, 0, 5000},
        {"nonsense", 0, -1, 5000},
        {"nonsense", 0, -2147483647 - 1, 5000},
        {"nonsense", 0, 250, 250},
        {"mbCommands", 1, 250, 250},  // refused, yet it sets the time-out
        {"serialHub_K_IsError_v2", 0, 1, 1},
        {"serialHub_S_Grip_v2", 0, 2147483647, 2147483647},
    };
    for (const auto& c : cases) {
        DaemonState state;
        state.sendTimeout = 123;
        state.URrobotModeDataPtr.ProgramRunning = c.programRunning;
        dispatch(state, c.command, c.param4);
        EXPECT_EQ(state.sendTimeout.load(), c.sendTimeout) << c.command << " " << c.param4;
    }
}

TEST(LongLivedDispatcher, RefusalsAndNamesOfNoTableGetTheStateRecord) {
    const struct {
        const char* command;
        uint8_t programRunning;
        uint16_t modeAfter;
    } cases[] = {
        {"getRobotSettings", 1, HUB_MODE_IOLINK},
        {"getRobotStatus", 1, HUB_MODE_SERIAL},  // refused while a program runs
        {"getRobotStatus", 0, HUB_MODE_SERIAL},  // allowed, but in no table here
        {"mbCommands", 1, HUB_MODE_SERIAL},
        {"mbCommands", 0, HUB_MODE_SERIAL},
        {"nonsense", 0, HUB_MODE_IOLINK},
        {"serialHub_S_Grip", 0, HUB_MODE_SERIAL},      // first generation: one-shot port only
        {"serialHub_X_Grip_v2", 0, HUB_MODE_SERIAL},   // neither form
        {"serialHub_S_grip_v2", 0, HUB_MODE_SERIAL},   // names match case-sensitively
        {"serialHub_S_Grip_v2 ", 0, HUB_MODE_SERIAL},  // and whole
    };
    for (const auto& c : cases) {
        DaemonState state;
        state.URrobotModeDataPtr.ProgramRunning = c.programRunning;
        EXPECT_EQ(dispatch(state, c.command), std::vector<std::string>{kStateRecord}) << c.command;
        EXPECT_EQ(state.workingHubCommunicationMode.load(), c.modeAfter) << c.command;
    }
}

TEST(LongLivedDispatcher, ActionsWithoutLinkAnswerFailure) {
    for (const std::string& name :
         bothForms({"Grip_v2", "Release_v2", "Homing_v2", "Reset_v2", "MotorOn_v2", "MotorOff_v2", "ErrorWarningOn_v2",
                    "ErrorWarningOff_v2", "MatchStartChange_v2", "ChangeWp_v2"})) {
        DaemonState state;
        state.workingHubCommunicationMode = HUB_MODE_SERIAL;  // no settling pause per name
        state.URrobotModeDataPtr.ProgramRunning = 0;
        EXPECT_EQ(dispatch(state, name), std::vector<std::string>{kActionFailed}) << name;
        EXPECT_EQ(state.URrobotModeDataPtr.ProgramRunning.load(), 1) << name << ": the line was not taken";
    }
}

TEST(LongLivedDispatcher, ChecksWithoutLinkAnswerTheRefusal) {
    for (const std::string& name :
         bothForms({"IsPartDetached_v2", "IsOpened_v2", "IsPartPresent_v2", "IsOnTeachPos_v2", "IsClosed_v2",
                    "IsReady_v2", "IsOnUndefPos_v2", "IsError_v2", "IsMotorOff_v2", "IsMotorOn_v2", "IsHomingOk_v2",
                    "IsWpChanged_v2", "IsMatchChangeDone_v2"})) {
        DaemonState state;
        state.workingHubCommunicationMode = HUB_MODE_SERIAL;
        EXPECT_EQ(dispatch(state, name, 100), std::vector<std::string>{kRefusal}) << name;
    }
}

// The IO-Link commands answer on this port too, in their own forms, and take
// the line for the IO-Link thread.
TEST(LongLivedDispatcher, IoLinkCommandsAnswerInTheirOwnForms) {
    const struct {
        const char* command;
        size_t length;
        std::string begins;
    } cases[] = {
        {"iolHub_getGripperState_Num", 68, std::string("\x01\x00\x42\x0F", 4)},
        {"iolHub_setNewProcessData_Num", 4, std::string("\x01\x00\x00\x00", 4)},
        {"iolHub_getGripperState_Str", 32, ">0<"},
        {"iolHub_getGripperState", 0, R"({"Command":"iolHub_getGripperState",)"},
    };
    for (const auto& c : cases) {
        DaemonState state;
        state.workingHubCommunicationMode = HUB_MODE_REST;
        state.iolDataStorage.IoLinkDeviceModeFlag = 66;
        state.iolDataStorage.ManualControlAllowed = 15;
        const auto writes = dispatch(state, c.command);
        ASSERT_EQ(writes.size(), 1u) << c.command;
        if (c.length) {
            EXPECT_EQ(writes[0].size(), c.length) << c.command;
        }
        EXPECT_EQ(writes[0].substr(0, c.begins.size()), c.begins) << c.command;
        EXPECT_EQ(state.workingHubCommunicationMode.load(), HUB_MODE_IOLINK) << c.command;
    }
}

}  // namespace
}  // namespace long_lived_dispatcher_test
