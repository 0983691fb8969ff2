// gripperctl against a stand-in for the daemon on a loopback port: what it
// sends, how it reads a reply on a connection that stays open, and what it says
// when nobody answers.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "cli.h"
#include "hex_bytes.h"
#include "scripted_server.h"
#include "util/unique_fd.h"

using gripperd::UniqueFd;
using gripperd::ctl::runGripperctl;
using gripperd::testing::fromHex;
using gripperd::testing::listenOnLoopback;
using gripperd::testing::ScriptedServer;
using namespace std::chrono_literals;

// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace loopback_test {
namespace {

// Everything one run of gripperctl leaves behind: its exit status and the full text it wrote to
// each output stream, so tests can compare the text exactly.
struct RunResult {
    int status;
    std::string out;
    std::string err;
};

// Runs gripperctl in process with string streams in place of the console. The input string is what
// session reads line by line. It defaults to empty, so any subcommand that reads input sees its
// end at once.
RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = runGripperctl(args, in, out, err);
    return {status, out.str(), err.str()};
}

// Four 16-byte packets. fromHex skips the spaces, so each string is 16 bytes. kKeepAlive is a
// check's waiting packet and the others are last packets; the lines they must decode to are
// spelled out in the tests below.
const std::string kKeepAlive = fromHex("00000000 00000022 00000000 00000000");
const std::string kActionOk = fromHex("01000000 00000200 00000000 00000000");
const std::string kCheckMet = fromHex("01000000 00000000 00000000 00000000");
const std::string kOneLookNotMet = fromHex("02000000 00000000 00000000 00000000");

TEST(Loopback, RawMessageOnTheOneShotPort) {
    // The first argument holds one reply per message the server receives, each a list of writes.
    // By this file's own use, true makes the server close after replying and false keeps it open.
    ScriptedServer server({{"{\"Command\":\"getRobotSettings\",\"ResponseSuccess\":\"1\"}\n"}}, true);
    // raw sends its argument unchanged, even single-quoted text that is not JSON. The JSON reply
    // comes back pretty-printed, followed by the result line.
    const RunResult r = run({"--port", server.port(), "raw", "{'Command':'getRobotSettings'}"});
    EXPECT_EQ(server.received(), std::vector<std::string>{"{'Command':'getRobotSettings'}"});
    EXPECT_EQ(r.out,
              "{\n"
              "  \"Command\": \"getRobotSettings\",\n"
              "  \"ResponseSuccess\": \"1\"\n"
              "}\n"
              "result        ok\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

// One reply under four option sets. The default prints only the decoded lines. -v and --verbose
// add the pretty JSON after them. --json replaces both with one line that wraps the reply as sent.
TEST(Loopback, BatchShowsItsDecodedLinesAndItsJsonOnlyOnRequest) {
    const std::string reply =
        R"({"Command":"mbCommands","ResponseSuccess":"1","RobotProgramRunning":0,)"
        R"("SetOfResponses":[{"Command":"RHR","ResponseSuccess":"1","ResponseData":{"HexData":"00020000"}}]})";
    const std::string lines =
        "RHR #1        command word 0x00020000  GRIP  workpiece 0\n"
        "robot         RobotProgramRunning 0\n"
        "result        ok\n";
    const std::string pretty =
        "{\n"
        "  \"Command\": \"mbCommands\",\n"
        "  \"ResponseSuccess\": \"1\",\n"
        "  \"RobotProgramRunning\": 0,\n"
        "  \"SetOfResponses\": [\n"
        "    {\n"
        "      \"Command\": \"RHR\",\n"
        "      \"ResponseSuccess\": \"1\",\n"
        "      \"ResponseData\": {\n"
        "        \"HexData\": \"00020000\"\n"
        "      }\n"
        "    }\n"
        "  ]\n"
        "}\n";
    const struct {
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {{}, lines},
        {{"-v"}, lines + pretty},
        {{"--verbose"}, lines + pretty},
        {{"--json"}, R"({"reply":"json","ok":true,"response":)" + reply + "}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "(default)" : c.options.front());
        // A fresh server for each case, because each one closes after its single reply.
        ScriptedServer server({{reply + "\n"}}, true);
        std::vector<std::string> args = {"--port", server.port(), "batch", "RHR_1"};
        // Options go after the batch item, so each case differs from the default only in them.
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST(Loopback, RawCheckOnAConnectionThatStaysOpenEndsAtItsLastPacket) {
    // Keep-alive and last packet come in writes of their own; the server never
    // closes, so only the reply's form can end the read.
    ScriptedServer server({{kKeepAlive, kCheckMet}}, false);
    // The keep-alive shows as a "waiting" line ahead of the result. The "met" last packet gives
    // exit status 0.
    const RunResult r =
        run({"--port", server.port(), "raw", R"({"Command":"serialHub_K_IsClosed_v2","CommandParam1":1})"});
    EXPECT_EQ(r.out,
              "waiting       status word 0x00220000  IS_GRIPED/IS_PART_PRESENT MOTOR_ON  workpiece 0\n"
              "result        met (flags 0x01 CONDITION_MET): the condition holds\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

// The server answers three messages in turn, and the second reply's state text comes split over
// two writes. The client must read on until >END< before sending the third command. The argument
// list is cut into commands at each "--".
TEST(Loopback, SessionSendsEachCommandAfterTheReplyBefore) {
    ScriptedServer server({{kActionOk}, {">1<>62<>100<>44<>50<>100<>110<>3990<", ">4000<>END<"}, {kOneLookNotMet}},
                          false);
    const RunResult r = run({"--port", server.port(), "session", "grip-v2", "-d", "1", "--", "iol-state", "--text",
                             "--", "is-closed-v2", "-d", "2", "-u"});
    // The third request reaches the server only if the split state text was taken as one whole
    // reply, so this list also checks reading across writes.
    EXPECT_EQ(server.received(), (std::vector<std::string>{
                                     R"({"Command":"serialHub_S_Grip_v2","CommandParam1":1})",
                                     R"({"Command":"iolHub_getGripperState_Str"})",
                                     R"({"Command":"serialHub_S_IsClosed_v2","CommandParam1":2,"CommandParam2":1})",
                                 }));
    EXPECT_EQ(r.out,
              "> grip-v2 -d 1\n"
              "result        ok (flags 0x01)\n"
              "command word  0x00020000  GRIP  workpiece 0\n"
              "> iol-state --text\n"
              "ControlWord        1\n"
              "DeviceMode         62\n"
              "PositionTolerance  100\n"
              "GripForce          44\n"
              "DriveVelocity      50\n"
              "BasePosition       100\n"
              "ShiftPosition      110\n"
              "TeachPosition      3990\n"
              "WorkPosition       4000\n"
              "> is-closed-v2 -d 2 -u\n"
              "result        not met (flags 0x02 ONE_SHOT_ENDED): not met at the one look\n");
    EXPECT_EQ(r.status, 1) << "the worst of the commands: a condition not met";
}

// The blank line is skipped and quit ends the session, so release-v2 after it is never sent. Only
// one reply is scripted, for the one command sent.
TEST(Loopback, SessionReadsCommandsLineByLineUntilQuit) {
    ScriptedServer server({{kActionOk}}, false);
    const RunResult r = run({"--port", server.port(), "session"}, "grip-v2 --device 2\n\nquit\nrelease-v2\n");
    EXPECT_EQ(server.received(), std::vector<std::string>{R"({"Command":"serialHub_S_Grip_v2","CommandParam1":2})"});
    EXPECT_EQ(r.out,
              "> grip-v2 --device 2\n"
              "result        ok (flags 0x01)\n"
              "command word  0x00020000  GRIP  workpiece 0\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

// Each way of getting no reply gives exit status 3, with the message on stderr and nothing on
// stdout.
TEST(Loopback, NobodyAnsweringIsExitStatusThree) {
    // A port nobody listens on: taken, then given back.
    uint16_t freePort = 0;
    { UniqueFd taken = listenOnLoopback(freePort); }
    ScriptedServer silent({{}}, true);  // reads the message, closes without a word
    ScriptedServer mute({{}}, false);   // reads the message, stays open without a word
    const struct {
        std::string port;
        std::string err;
    } cases[] = {
        {std::to_string(freePort), "gripperctl: cannot connect to 127.0.0.1:" + std::to_string(freePort) +
                                       ": connection refused \u2014 is gripperd running?\n"},
        {silent.port(), "gripperctl: no reply: the daemon closed the connection without answering\n"},
        {mute.port(), "gripperctl: no reply from 127.0.0.1:" + mute.port() + " within 300 ms\n"},
    };
    for (const auto& c : cases) {
        // --timeout-ms 300 bounds the wait on the mute server, which never ends the read by
        // itself; the limit reappears as "within 300 ms" in the message.
        const RunResult r = run({"--port", c.port, "--timeout-ms", "300", "settings"});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 3);
    }
}

}  // namespace
}  // namespace loopback_test
