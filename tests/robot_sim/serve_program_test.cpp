// `robot-sim serve` as a program: commands on standard input change what clients
// receive and what the settings program prints; it outlives its input and ends on
// SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "built_program.h"
#include "child_process.h"
#include "eventually.h"
#include "program_run.h"
#include "settings_program.h"
#include "state_reading.h"
#include "tcp_client.h"

namespace gripperd::robotsim::testing {
namespace {

using namespace std::chrono_literals;
using gripperd::testing::connectLoopback;
using gripperd::testing::eventually;

// RobotPowerOn of the last message received within the patience, or -1.
int nextPowerOn(int fd) {
    // One recv within 5 s; a missing chunk, or one not ending on a message boundary, gives -1
    // through splitMessages.
    const std::optional<std::string> chunk = receiveOnce(fd, 5s);
    const auto messages = splitMessages(chunk.value_or(""));
    if (!messages || messages->empty()) return -1;
    // Sub-package type 0 is taken from the last message, so when the chunk holds several messages
    // the newest value counts.
    const std::optional<SubPackage> mode = findSubPackage(messages->back(), 0);
    // The uint8_t cast keeps bytes above 127 from turning negative through char.
    return mode ? static_cast<uint8_t>(messages->back().at(mode->offset + 15)) : -1;
}

class ServeProgram : public ::testing::Test {
protected:
    void TearDown() override {
        // Only while pid_ is set; the test clears it after reaping the program itself, so TearDown
        // does not signal a reused pid.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // unlink comes before rmdir, since rmdir fails on a directory that still holds the
        // settings file.
        unlink(settings_.c_str());
        rmdir(dir_.c_str());
    }

    void start(std::vector<std::string> args) {
        // `out` carries the program's output and error merged, and `in` feeds its standard input.
        // O_CLOEXEC keeps these ends out of other children, while dup2 gives descriptors 0 to 2
        // copies without the flag, so they survive execv.
        int out[2], in[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        const std::string program = gripperd::testing::builtProgram(ROBOT_SIM_BINARY);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);
            dup2(in[0], STDIN_FILENO);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // 127 marks a failed execv; _exit skips the exit handlers and buffers copied from the
            // test process.
            _exit(127);
        }
        // The parent closes the child's ends, so reading out[0] reaches end of file once the
        // program exits, and closing stdin_ later gives the program end of input.
        close(out[1]);
        close(in[0]);
        stdout_.reset(out[0]);
        stdin_.reset(in[1]);
        // Non-blocking, so output() takes only what is already there instead of waiting.
        fcntl(out[0], F_SETFL, O_NONBLOCK);
    }
    // Appends everything available to printed_, which keeps all output seen so far, so text split
    // across reads is still found.
    const std::string& output() {
        char buffer[4096];
        ssize_t n;
        while ((n = read(stdout_.get(), buffer, sizeof buffer)) > 0) printed_.append(buffer, static_cast<size_t>(n));
        return printed_;
    }
    bool printed(const std::string& text) {
        return eventually([&] { return output().find(text) != std::string::npos; });
    }
    bool command(const std::string& line) {
        const std::string text = line + "\n";
        // A short write counts as a failure.
        return write(stdin_.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    std::string python() {
        // Runs the settings script through the built python program with only the settings
        // variable set, and returns what it prints.
        return runProgram(gripperd::testing::builtProgram(ROBOT_SIM_PYTHON), {"python", "-c", kSettingsScript},
                          {std::string(kSettingsFileVariable) + "=" + settings_}, 10s)
            .out;
    }

    // Each test gets its own temporary directory; serve is given the settings file inside it
    // through --settings.
    std::string dir_ = gripperd::testing::makeTempDir();
    std::string settings_ = dir_ + "/settings";
    pid_t pid_ = -1;
    UniqueFd stdout_, stdin_;
    std::string printed_;
};

TEST_F(ServeProgram, CommandsChangeTheRobotAndTheSettingsProgram) {
    start({"serve", "--port", "0", "--period-ms", "50", "--settings", settings_});
    const std::string banner = "primary interface on 127.0.0.1:";
    ASSERT_TRUE(printed(", period 50 ms")) << output();
    // With port 0 the system picks the port, which is parsed from the digits after the banner;
    // stoi stops at the first non-digit.
    const uint16_t port = static_cast<uint16_t>(std::stoi(output().substr(output().find(banner) + banner.size())));
    UniqueFd client = connectLoopback(port);
    EXPECT_EQ(nextPowerOn(client.get()), 1);
    // Before any command, the file already holds the default list.
    EXPECT_EQ(python(), "[1, 24, 1, 0, 0.0, 0.0]\n") << "the file is written at start";

    ASSERT_TRUE(command("set power 0"));
    // The program echoes each change as the field, then the old value -> the new value, then ok.
    EXPECT_TRUE(printed("robot: RobotPowerOn 1 -> 0\nok\n")) << output();
    EXPECT_TRUE(eventually([&] { return nextPowerOn(client.get()) == 0; }));

    ASSERT_TRUE(command("settings program 1"));
    // Within the quoted output the line feed appears as the two characters \n, so the whole report
    // stays on one line.
    EXPECT_TRUE(printed("settings: output [2, 24, 1, 0, 0.0, 0.0]\\n, exit 0, delay 0 ms\nok\n")) << output();
    EXPECT_EQ(python(), "[2, 24, 1, 0, 0.0, 0.0]\n");

    // Closing the write end gives the program end of input.
    stdin_.reset();
    EXPECT_TRUE(printed("standard input ended")) << output();
    EXPECT_EQ(nextPowerOn(client.get()), 0) << "still serving without its input";

    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    int status = 0;
    // Once waitpid returns the pid, the child has been reaped, so pid_ is cleared to keep TearDown
    // from killing it again.
    ASSERT_TRUE(eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) << "still running after SIGTERM";
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(printed("robot-sim: stopping"));
}

// Command lines the program refuses end it at once with status 2, in its own words
// where a value is the fault; help is the usage, serve's options and the commands.
struct ArgumentCase {
    // `args` follow argv[0]; `printed` must appear somewhere in standard output.
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* printed;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class ProgramArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ProgramArguments, EndTheProgramAtOnce) {
    std::vector<std::string> argv{"robot-sim"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    // An empty environment, so the program sees no variables; 10 s is only an upper bound.
    const ProgramRun run = runProgram(gripperd::testing::builtProgram(ROBOT_SIM_BINARY), argv, {}, 10s);
    // status is an optional, so a program killed at the deadline, which has no status, fails this
    // comparison.
    EXPECT_EQ(run.status, GetParam().status) << run.out;
    EXPECT_NE(run.out.find(GetParam().printed), std::string::npos) << run.out;
}

// The empty --settings value leaves two spaces in the message; serve does not take --help, so that
// case also ends with status 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramArguments,
    ::testing::Values(
        ArgumentCase{
            "Help", {"help"}, 0, "  --host ADDR     IPv4 address to listen on (default 127.0.0.1)\n\nCommands"},
        ArgumentCase{"NoCommand", {}, 2, "robot-sim: give a command (see robot-sim --help)\n"},
        ArgumentCase{
            "UnknownCommand", {"frobnicate", "--port", "1"}, 2, "robot-sim: give a command (see robot-sim --help)\n"},
        ArgumentCase{"PortOutOfRange",
                     {"serve", "--port", "65536"},
                     2,
                     "robot-sim serve: bad option --port 65536 (see robot-sim --help)\n"},
        ArgumentCase{"ZeroPeriod",
                     {"serve", "--period-ms", "0", "--port", "0"},
                     2,
                     "robot-sim serve: bad option --period-ms 0 (see robot-sim --help)\n"},
        ArgumentCase{"EmptySettingsPath",
                     {"serve", "--settings", ""},
                     2,
                     "robot-sim serve: bad option --settings  (see robot-sim --help)\n"},
        ArgumentCase{"ServeHasNoOptionHelp", {"serve", "--help"}, 2, "(see robot-sim --help)\n"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gripperd::robotsim::testing
