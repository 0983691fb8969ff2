/*
 * Tests the one-shot dispatcher executeCommandK and setHubCommunicationMode without any link. Each
 * dispatch builds a request from a command name and a slave id, runs it against a fresh
 * RecordingConnection and returns exactly the writes of that request. The tests cover which names
 * take the line and when they are refused, the status JSON built from the last register data, the
 * settings JSON and how often it starts the robot state reader, the reply to unknown names, and
 * the IO-Link names that answer before that reply.
 */
#include "commands/one_shot_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "commands/hub_mode.h"
#include "feedback_packet.h"
#include "hmi/packets.h"
#include "recording_connection.h"

using namespace gripperd;
using namespace krelioTypes;
using gripperd::testing::RecordingConnection;

// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace one_shot_dispatcher_test {
namespace {

// The refusal reply is a feedback packet with flag 0x80.
const std::string kRefusal = gripperd::testing::packet(0x80);

// Only Command and ModbusSlaveId are set, and the slave id chooses which HubRegistersLastData
// entry a status reply reports.
std::vector<std::string> dispatch(DaemonState& state, const std::string& command, int32_t slaveId = 0) {
    CommandRequestFromHmiStruct request;
    request.Command = command;
    request.ModbusSlaveId = slaveId;
    RecordingConnection conn;
    commands::executeCommandK(state, request, conn);
    return conn.writes();
}

// From the table, mode 2 is serial and mode 1 IO-Link. Only a ProgramRunning of exactly 1 refuses:
// getRobotStatusPlus with 2 is allowed, and mbCommands with 0 keeps 0. Serial-hub names set it to
// 1 whatever it held, 3 in the IsError case. An empty name changes nothing and is allowed.
TEST(HubMode, NameDecidesOwnerOfTheLine) {
    const struct {
        const char* command;
        uint16_t modeBefore;
        uint8_t programBefore;
        bool allowed;
        uint16_t modeAfter;
        uint8_t programAfter;
    } cases[] = {
        {"serialHub_S_Grip", 1, 0, true, 2, 1},
        {"serialHub_K_IsError", 0, 3, true, 2, 1},
        {"iolHub_getGripperType", 2, 0, true, 1, 0},
        {"x_serialHub_iolHub", 1, 0, true, 2, 1},  // the serial test comes first
        {"mbCommands", 1, 1, false, 2, 1},
        {"mbCommands", 1, 0, true, 2, 0},
        {"getRobotStatus", 0, 1, false, 2, 1},
        {"getRobotStatusPlus", 1, 2, true, 2, 2},
        {"getRobotSettings", 1, 1, true, 1, 1},
        {"", 0, 1, true, 0, 1},
    };
    for (const auto& c : cases) {
        DaemonState state;
        state.workingHubCommunicationMode = c.modeBefore;
        state.URrobotModeDataPtr.ProgramRunning = c.programBefore;
        // Mode and program are checked even for refused names, which still move the line to mode
        // 2.
        EXPECT_EQ(commands::setHubCommunicationMode(state, c.command), c.allowed) << c.command;
        EXPECT_EQ(state.workingHubCommunicationMode.load(), c.modeAfter) << c.command;
        EXPECT_EQ(state.URrobotModeDataPtr.ProgramRunning.load(), c.programAfter) << c.command;
    }
}

// A default DaemonState holds ProgramRunning 1, so the query is refused, yet the line still moves
// to serial. A longer name that begins with getRobotStatus is refused as well.
TEST(OneShotDispatcher, RefusesStatusWhileProgramRunsButTakesTheLine) {
    DaemonState state;  // right after start: ProgramRunning 1, mode 1
    EXPECT_EQ(dispatch(state, "getRobotStatus"), std::vector<std::string>{kRefusal});
    EXPECT_EQ(state.workingHubCommunicationMode.load(), HUB_MODE_SERIAL);
    EXPECT_EQ(dispatch(state, "getRobotStatusAndMore"), std::vector<std::string>{kRefusal});
}

TEST(OneShotDispatcher, StatusShowsLastDataOfTheSelectedDevice) {
    DaemonState state;
    state.URrobotModeDataPtr.ProgramRunning = 0;
    state.URrobotModeDataPtr.ControlMode = 7;
    // The input registers 0x004a and 0x0001 should come back as HexData "004a0001" under RIR, and
    // the output bytes as "ff01" under RHR.
    state.HubRegistersLastData[1].setInputRegisterData(std::string("\x00\x4a\x00\x01", 4));
    state.HubRegistersLastData[1].setOutputRegisterData(std::string("\xff\x01", 2));

    auto writes = dispatch(state, "getRobotStatus", 1);
    ASSERT_EQ(writes.size(), 1u);
    const std::string& json = writes[0];
    // rfind with position 0 is a starts-with test, so the reply must open with these keys in this
    // order.
    EXPECT_EQ(
        json.rfind(R"({"Command":"getRobotStatus","FailMessage":"","ResponseSuccess":"1","RobotControlMode":7,)"
                   R"("RobotProgramRunning":0,"SetOfResponses":[{"Command":"RIR","Timestamp":0,"ResponseTime":0,)"
                   R"("ResponseSuccess":"1","FailMessage":"","ResponseData":{"TextData":"","HexData":"004a0001",)",
                   0),
        0u)
        << json;
    EXPECT_NE(json.find(R"({"Command":"RHR","Timestamp":0,"ResponseTime":0,"ResponseSuccess":"1","FailMessage":"",)"
                        R"("ResponseData":{"TextData":"","HexData":"ff01",)"),
              std::string::npos);
    EXPECT_NE(json.find(R"("BlockMutex":null)"), std::string::npos);
    // The reply is a single line: its only newline is its last character.
    EXPECT_EQ(json.back(), '\n');
    EXPECT_EQ(json.find('\n'), json.size() - 1);
}

// All four ids lie outside the table. Every entry holds "abcd", so data taken from any entry would
// show as HexData beginning "61", the hex of 'a'.
TEST(OneShotDispatcher, StatusForSlaveOutsideTableHasEmptyData) {
    DaemonState state;
    state.URrobotModeDataPtr.ProgramRunning = 0;
    // One state serves every slave id here, so the filled entries stay in place across the loop.
    for (auto& entry : state.HubRegistersLastData) entry.setInputRegisterData("abcd");
    for (int32_t slave : {-1, 3, 2147483647, -2147483647 - 1}) {
        auto writes = dispatch(state, "getRobotStatus", slave);
        ASSERT_EQ(writes.size(), 1u) << slave;
        EXPECT_NE(writes[0].find(R"("Command":"RIR")"), std::string::npos);
        EXPECT_EQ(writes[0].find(R"("HexData":"61)"), std::string::npos) << slave;
    }
}

// The keys come out sorted, unset fields are 0, and RobotProgramRunning is 1 from the default
// state. The float 0.1f comes out as 0.1.
TEST(OneShotDispatcher, SettingsReplyHasSortedKeysAndRobotValues) {
    DaemonState state;
    auto& robot = state.URrobotModeDataPtr;
    robot.RobotPowerOn = 1;
    robot.ToolCommunicationIsEnabled = 1;
    robot.BaudRate = 115200;
    robot.Parity = 0;
    robot.StopBits = 1;
    robot.RxIdleChars = 1.5f;
    robot.TxIdleChars = 3.5f;
    robot.ToolOutputVoltage = 24;
    robot.ToolCurrent = 0.1f;
    robot.AnalogInputRange1 = 2;
    auto writes = dispatch(state, "getRobotSettings");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0],
              R"({"Command":"getRobotSettings","ResponseSuccess":"1","RobotPowerOn":1,"RobotProgramRunning":1,)"
              R"("SerialCommBaudrate":115200,"SerialCommEnabled":1,"SerialCommParity":0,"SerialCommRxIdle":1.5,)"
              R"("SerialCommStopBits":1,"SerialCommTxIdle":3.5,"ToolAIRange0":0,"ToolAIRange1":2,"ToolCurrent":0.1,)"
              R"("ToolModeDigitalOutput0":0,"ToolModeDigitalOutput1":0,"ToolOutputMode":0,"ToolOutputVoltage":24})"
              "\n");
    // The default mode is IO-Link, and settings must leave it there.
    EXPECT_EQ(state.workingHubCommunicationMode.load(), HUB_MODE_IOLINK) << "settings must not take the line";
}

// With a NaN ToolCurrent the reply cannot be encoded, and nothing at all is written, not even an
// error reply.
TEST(OneShotDispatcher, SettingsThatCannotBeEncodedAreNotSent) {
    DaemonState state;
    state.URrobotModeDataPtr.ToolCurrent = std::nanf("");
    EXPECT_TRUE(dispatch(state, "getRobotSettings").empty());
}

// The reader starts on request 1 and then on every 21st after it, so 43 requests give starts at 1,
// 22 and 43. request is captured by reference, so each start records the request that caused it.
TEST(OneShotDispatcher, SettingsStartReaderOnFirstAndEveryTwentyFirstRequest) {
    DaemonState state;
    std::vector<int> startedAt;
    int request = 0;
    state.startRobotStateReader = [&] { startedAt.push_back(request); };
    for (request = 1; request <= 43; ++request) dispatch(state, "getRobotSettings");
    EXPECT_EQ(startedAt, (std::vector<int>{1, 22, 43}));
}

// Six threads of 35 make 210 requests, which hold ten starts at 1 + 21k for k from 0 to 9; an
// eleventh would need request 211. The countdown must be shared across threads so that no start is
// missed or doubled.
TEST(OneShotDispatcher, ConcurrentSettingsRequestsStartReaderOncePerCountdown) {
    DaemonState state;
    std::atomic<int> starts{0};
    state.startRobotStateReader = [&] { ++starts; };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 35; ++i) dispatch(state, "getRobotSettings");
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(starts.load(), 10);  // 210 requests: the 1st, 22nd, ..., 199th
}

// With no program running, names the dispatcher does not know, getRobotStatusPlus among them, get
// the text reply with HexData "0002".
TEST(OneShotDispatcher, UnknownNameGetsTextReply) {
    DaemonState state;
    state.URrobotModeDataPtr.ProgramRunning = 0;
    const std::string expectedTail =
        R"(","ResponseSuccess":"1","FailMessage":"","ResponseData":{"TextData":"text","HexData":"0002","Num32Data":0,"Unum32Data":0}})"
        "\n";
    for (const std::string name : {"noSuchCommand", "getRobotStatusPlus", "<b>&"}) {
        auto writes = dispatch(state, name);
        ASSERT_EQ(writes.size(), 1u) << name;
        EXPECT_EQ(writes[0].substr(writes[0].size() - expectedTail.size()), expectedTail);
    }
    EXPECT_EQ(dispatch(state, "<b>&")[0].rfind(R"({"Command":"\u003cb\u003e\u0026")", 0), 0u);
}

// These names start from REST mode and end in IO-Link.
TEST(OneShotDispatcher, IoLinkCommandsAnswerBeforeTheUnknownNameReply) {
    const struct {
        const char* command;
        std::string begins;
    } cases[] = {
        {"iolHub_setNewProcessData", R"({"Command":"iolHub_setNewProcessData",)"},
        {"iolHub_getGripperState_Num", std::string("\x01\x00\x00\x00", 4)},
    };
    for (const auto& c : cases) {
        DaemonState state;
        state.workingHubCommunicationMode = HUB_MODE_REST;
        const auto writes = dispatch(state, c.command);
        ASSERT_EQ(writes.size(), 1u) << c.command;
        EXPECT_EQ(writes[0].substr(0, c.begins.size()), c.begins) << c.command;
        // The reply must not carry the unknown-name HexData, so the IO-Link answer replaces that
        // reply rather than being followed by it.
        EXPECT_EQ(writes[0].find("\"HexData\":\"0002\""), std::string::npos) << writes[0];
        EXPECT_EQ(state.workingHubCommunicationMode.load(), HUB_MODE_IOLINK) << c.command;
    }
}

}  // namespace
}  // namespace one_shot_dispatcher_test
