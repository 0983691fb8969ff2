/*
 * Checks what gripperctl would send for each command line. --dry-run prints the request to stdout
 * instead of connecting. A good line prints exactly its request text and a line feed and exits 0;
 * the session and the first-generation check with a time-out print two requests, one per line. A
 * line that can make no valid request exits 2, prints nothing to stdout, and writes a message that
 * starts with the program's name. --version prints the build's version and exits 0, even with a
 * subcommand after it.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli.h"
#include "gripperd_version.h"

using gripperd::ctl::runGripperctl;

// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace request_test {
namespace {

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

// --dry-run goes in front of everything else. args is taken by value, so the insert leaves the
// case table untouched. Stdin is empty, so session gets only the commands in its arguments.
RunResult dryRun(std::vector<std::string> args) {
    args.insert(args.begin(), "--dry-run");
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    const int status = runGripperctl(args, in, out, err);
    return {status, out.str(), err.str()};
}

// Defaults show here: no --device gives CommandParam1 1, and no --slave gives SlaveId 1. In the
// check cases, --update-only shows as 1 and a time-out as 2, together 3. In batch, whr_2 is
// written WHR_2, and the hex 0x00020000 becomes the Base64 of bytes 00 02 00 00, "AAIAAA==". Data
// given in Base64 passes through as it is.
TEST(Requests, CommandLineMakesExactRequest) {
    const struct {
        std::vector<std::string> args;
        std::string request;
    } cases[] = {
        {{"grip", "--device", "2"}, R"({"Command":"serialHub_S_Grip","CommandParam1":2})"},
        {{"release"}, R"({"Command":"serialHub_S_Release","CommandParam1":1})"},
        // The first generation's change takes the workpiece from CommandParam2, the second's from 3.
        {{"change-wp", "-d", "1", "-w", "5"},
         R"({"Command":"serialHub_S_ChangeWp","CommandParam1":1,"CommandParam2":5})"},
        {{"change-wp-v2", "-d", "2", "--workpiece", "5"},
         R"({"Command":"serialHub_S_ChangeWp_v2","CommandParam1":2,"CommandParam3":5})"},
        {{"is-closed", "-d", "1"}, R"({"Command":"serialHub_S_IsClosed","CommandParam1":1,"CommandParam2":0})"},
        {{"is-opened", "-d", "2", "--update-only"},
         R"({"Command":"serialHub_S_IsOpened","CommandParam1":2,"CommandParam2":1})"},
        // The one-shot port reads the check time-out the long-lived port last set.
        {{"is-closed", "-d", "1", "--timeout", "2000"},
         R"({"Command":"gripperctl_setCheckTimeout","CommandParam4":2000})"
         "\n"
         R"({"Command":"serialHub_S_IsClosed","CommandParam1":1,"CommandParam2":2})"},
        {{"is-closed-v2", "-d", "2", "--timeout", "1500", "-u"},
         R"({"Command":"serialHub_S_IsClosed_v2","CommandParam1":2,"CommandParam2":3,"CommandParam4":1500})"},
        {{"is-ready-v2", "--enable-timeout"},
         R"({"Command":"serialHub_S_IsReady_v2","CommandParam1":1,"CommandParam2":2})"},
        {{"is-wp-changed-v2", "-d", "1", "-w", "7", "--flags", "1"},
         R"({"Command":"serialHub_S_IsWpChanged_v2","CommandParam1":1,"CommandParam2":1,"CommandParam3":7})"},
        {{"status", "--slave", "2"}, R"({"Command":"getRobotStatus","SlaveId":2})"},
        {{"status"}, R"({"Command":"getRobotStatus","SlaveId":1})"},
        {{"settings"}, R"({"Command":"getRobotSettings"})"},
        {{"batch", "RIR_1", "whr_2=0x00020000", "RHR_1", "WHR_1=AAQAAA=="},
         R"({"Command":"mbCommands","Commands":[{"Command":"RIR_1"},{"Command":"WHR_2","DataToSend":"AAIAAA=="},)"
         R"({"Command":"RHR_1"},{"Command":"WHR_1","DataToSend":"AAQAAA=="}]})"},
        {{"iol-state"}, R"({"Command":"iolHub_getGripperState_Num"})"},
        {{"iol-state", "--text"}, R"({"Command":"iolHub_getGripperState_Str"})"},
        {{"iol-state", "--store"}, R"({"Command":"iolHub_getGripperState"})"},
        {{"iol-set", "--control-word", "1", "--device-mode", "62", "--grip-force", "44"},
         R"({"Command":"iolHub_setNewProcessData_Num","IoLinkData":{"NewPduOutData":{"ControlWord":1,)"
         R"("DeviceMode":62,"GripForce":44}}})"},
        {{"iol-set", "--store", "--work-position", "4000", "-w", "2"},
         R"({"Command":"iolHub_setNewProcessData","IoLinkData":{"NewPduOutData":{"WorkpieceNr":2,)"
         R"("WorkPosition":4000}}})"},
        {{"iol-move-max", "--drive-velocity", "50"},
         R"({"Command":"iolHub_doGripperMoveToMax","IoLinkData":{"NewPduOutData":{"DriveVelocity":50}}})"},
        {{"iol-view", "close"}, R"({"Command":"iolHub_closeView"})"},
        {{"iol-type"}, R"({"Command":"iolHub_getGripperType"})"},
        {{"raw", "{'Command':'getRobotSettings'}"}, "{'Command':'getRobotSettings'}"},
        {{"session", "grip-v2", "-d", "2", "--", "iol-state", "--text"},
         R"({"Command":"serialHub_S_Grip_v2","CommandParam1":2})"
         "\n"
         R"({"Command":"iolHub_getGripperState_Str"})"},
    };
    for (const auto& c : cases) {
        // The trace names only the subcommand, and several cases share one, such as is-closed.
        SCOPED_TRACE(c.args.front());
        const RunResult run = dryRun(c.args);
        // One line feed after the last request, even when there are two.
        EXPECT_EQ(run.out, c.request + "\n");
        EXPECT_EQ(run.status, 0) << run.err;
    }
}

TEST(Requests, CommandLineThatMakesNoRequestIsAUsageError) {
    const struct {
        std::vector<std::string> args;
        // Matched as a substring of stderr, so the wording around it may change.
        std::string error;  // a part of the message
    } cases[] = {
        {{"grip", "--device", "3"}, "--device: 3 not in {1,2}"},
        {{"change-wp", "-d", "1"}, "--workpiece is required"},
        {{"is-closed", "--flags", "1", "--update-only"}, "excludes"},
        {{"batch"}, "items is required"},
        {{"batch", "RXR_1"}, "unknown batch sub-command \"RXR_1\""},
        {{"batch", "WHR_1"}, "WHR_1 needs its data"},
        {{"batch", "RIR_1=00020000"}, "RIR_1 reads and takes no data"},
        {{"batch", "WHR_1=0002"}, "WHR_1 writes a command word of 4 bytes (8 hex digits), not 2 bytes"},
        {{"batch", "WHR_1=000"}, "odd number of hex digits"},
        {{"iol-state", "--text", "--store"}, "excludes"},
        {{"iol-view", "ajar"}, "ajar not in {open,close}"},
        {{"iol-set", "--grip-force", "256"}, "256 not in range"},
        {{"session", "grip", "-d", "1"}, "grip is answered on port 22446 only"},
        {{"session", "grip-v2", "--", "is-closed-v2", "--bogus"}, "is-closed-v2 --bogus"},
        {{"frobnicate"}, "frobnicate"},
        {{}, "A subcommand is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(nothing)" : c.args.front());
        const RunResult run = dryRun(c.args);
        EXPECT_EQ(run.status, 2);
        // The error must be found before any request is printed, because in dry run printing is
        // the sending.
        EXPECT_EQ(run.out, "") << "nothing may be sent";
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        // 12 is the length of "gripperctl: ".
        EXPECT_EQ(run.err.substr(0, 12), "gripperctl: ") << run.err;
    }
}

TEST(Requests, VersionIsThePackageVersionAndSendsNothing) {
    // In the second list, --version comes before a subcommand and still wins, so grip sends
    // nothing and stdout holds only the version line.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"--version", "grip"}}) {
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        // Called without --dry-run. With nothing printed but the version, no connection is needed
        // for the test to pass.
        EXPECT_EQ(runGripperctl(args, in, out, err), 0) << err.str();
        EXPECT_EQ(out.str(), std::string("gripperctl ") + GRIPPERD_VERSION + "\n");
    }
}

}  // namespace
}  // namespace request_test
