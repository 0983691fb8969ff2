// The commands of `robot-sim serve`, given to a session directly.
#include "serve_commands.h"

#include <gtest/gtest.h>

#include <functional>

#include "state_reading.h"

namespace gripperd::robotsim::testing {
namespace {

using namespace std::chrono_literals;

// A command line for the session and the check it must pass on the server afterwards; `name`
// becomes the test name through the generator below and through PrintTo.
struct CommandCase {
    const char* name;
    const char* line;
    std::function<void(const PrimaryInterfaceServer&)> check;
};

// Lets gtest print a case by its name, since the std::function member has no printer.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class ServeCommand : public ::testing::Test {
protected:
    // startServer records a failure and returns null when the server cannot start; this stops such
    // a test at once.
    void SetUp() override { ASSERT_TRUE(server); }

    // The one-hour period is the value RejectedCommands expects to find unchanged.
    std::unique_ptr<PrimaryInterfaceServer> server = startServer(1h);
    // Declared after `server`, so it is built after the server it refers to.
    ServeSession session{*server, "", {}, {}};
};

class ServeCommands : public ServeCommand, public ::testing::WithParamInterface<CommandCase> {};

// The reply must be ok before the check runs, so a refused command shows its reply rather than a
// value mismatch.
TEST_P(ServeCommands, ChangeTheServer) {
    const CommandReply reply = runServeCommand(session, GetParam().line);
    ASSERT_TRUE(reply.ok) << formatReply(reply);
    GetParam().check(*server);
}

// The lambdas take the server as auto, and each reads only the member its command should change.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServeCommands,
    ::testing::Values(
        CommandCase{"SetPower", "set power 0", [](const auto& s) { EXPECT_EQ(s.values().RobotPowerOn, 0); }},
        CommandCase{"SetByFieldName", "set RobotMode 3", [](const auto& s) { EXPECT_EQ(s.values().RobotMode, 3); }},
        CommandCase{"SetProgram", "set program 1", [](const auto& s) { EXPECT_EQ(s.values().ProgramRunning, 1); }},
        CommandCase{"SetVoltage", "set voltage 12", [](const auto& s) { EXPECT_EQ(s.values().ToolOutputVoltage, 12); }},
        CommandCase{"SetToolCommunication", "set toolcom 0",
                    [](const auto& s) { EXPECT_EQ(s.values().ToolCommunicationIsEnabled, 0); }},
        CommandCase{"SetFloat", "set current 0.25", [](const auto& s) { EXPECT_EQ(s.values().ToolCurrent, 0.25f); }},
        CommandCase{"SetInt32", "set baud 9600", [](const auto& s) { EXPECT_EQ(s.values().BaudRate, 9600); }},
        CommandCase{"SetDigitalOutput1", "set do1 1",
                    [](const auto& s) { EXPECT_EQ(s.values().ToolModeDigitalOutput1, 1); }},
        CommandCase{"OtherTypeWithNumber", "behaviour other-type 33",
                    [](const auto& s) {
                        EXPECT_EQ(s.behaviour().kind, Behaviour::otherType);
                        EXPECT_EQ(s.behaviour().messageType, 33);
                    }},
        CommandCase{"NegativeLengthError", "behaviour wrong-length -7",
                    [](const auto& s) { EXPECT_EQ(s.behaviour().lengthError, -7); }},
        CommandCase{"ShortFieldsWithLength", "behaviour short-fields 10",
                    [](const auto& s) {
                        EXPECT_EQ(s.behaviour().kind, Behaviour::shortFields);
                        EXPECT_EQ(s.behaviour().cutLength, 10);
                    }},
        CommandCase{"OversizedWithSize", "behaviour oversized 5000",
                    [](const auto& s) {
                        EXPECT_EQ(s.behaviour().kind, Behaviour::oversized);
                        EXPECT_EQ(s.behaviour().oversizedBytes, 5000);
                    }},
        CommandCase{"JoinedWithCount", "behaviour joined 3",
                    [](const auto& s) {
                        EXPECT_EQ(s.behaviour().kind, Behaviour::joined);
                        EXPECT_EQ(s.behaviour().joinedCount, 3);
                    }},
        CommandCase{"MixedWithNumber", "behaviour other-type 33 mixed",
                    [](const auto& s) {
                        // The trailing mixed word keeps the number given before it.
                        EXPECT_EQ(s.behaviour().messageType, 33);
                        EXPECT_TRUE(s.behaviour().mixed);
                    }},
        CommandCase{"MixedWithoutNumber", "behaviour oversized mixed",
                    [](const auto& s) {
                        EXPECT_EQ(s.behaviour().kind, Behaviour::oversized);
                        // Without a number, oversized falls back to 6000 bytes, which this case
                        // expects.
                        EXPECT_EQ(s.behaviour().oversizedBytes, 6000);
                        EXPECT_TRUE(s.behaviour().mixed);
                    }},
        CommandCase{"Silence", "behaviour silence",
                    [](const auto& s) { EXPECT_EQ(s.behaviour().kind, Behaviour::silence); }},
        CommandCase{"Period", "period 60", [](const auto& s) { EXPECT_EQ(s.period(), 60ms); }}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// Each parameter is a malformed or out-of-range command line.
class RejectedCommands : public ServeCommand, public ::testing::WithParamInterface<const char*> {};

TEST_P(RejectedCommands, AnswerAnErrorAndChangeNothing) {
    const CommandReply reply = runServeCommand(session, GetParam());
    EXPECT_FALSE(reply.ok);
    // rfind from position 0 matches only at the start, so this checks that the reply text begins
    // with "error: ".
    EXPECT_EQ(formatReply(reply).rfind("error: ", 0), 0u) << formatReply(reply);
    // Compares against freshly built defaults and the fixture's one-hour period, so a refused
    // command must leave all three untouched, not even partly changed.
    EXPECT_EQ(server->values(), RobotValues{});
    EXPECT_EQ(server->behaviour(), BehaviourSetting{});
    EXPECT_EQ(server->period(), 1h);
}

// Covers values out of the byte range (256, -1), unknown names, missing or extra words, bad
// numbers, and sizes the behaviours reject, such as joined 1 and oversized 4096.
INSTANTIATE_TEST_SUITE_P(Cases, RejectedCommands,
                         ::testing::Values("set power 256", "set power -1", "set nosuch 1", "set power", "set baud 12x",
                                           "behaviour nosuch", "behaviour silence 3", "behaviour silence mixed",
                                           "behaviour joined 1", "behaviour oversized 4096",
                                           "behaviour short-fields 26", "behaviour wrong-length mixed 3", "period 0",
                                           "raw 0g", "raw 123", "settings program 1", "frobnicate"));

}  // namespace
}  // namespace gripperd::robotsim::testing
