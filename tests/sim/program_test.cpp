// The gripper-sim program as shipped: its symlink, its control channels, its printed
// state changes and its ending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "built_program.h"
#include "child_process.h"
#include "sim_client.h"

namespace gripperd::sim::testing {
namespace {

// lstat does not follow the link, so a link whose target is gone still counts as existing.
bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Each test gets a fresh temporary directory for the link and control-socket paths it passes to
// the program. TearDown kills a child that is still running, then removes the files and the
// directory.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/gripper-sim-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        link_ = dir_ + "/ttyTool";
        control_ = dir_ + "/control";
    }
    void TearDown() override {
        // waitForExit sets pid_ back to -1 once it has reaped the child, so only a program still
        // running is killed and reaped here.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // The program may already have removed these, so failed unlinks are ignored, and rmdir
        // only succeeds once the directory is empty.
        unlink(link_.c_str());
        unlink(control_.c_str());
        rmdir(dir_.c_str());
    }

    // Starts the program with its standard output on a pipe (and its standard input
    // on one too, when `withInput`).
    void start(std::vector<std::string> args, bool withInput) {
        // The input pipe ends stay -1 when no input pipe is made.
        int out[2], in[2] = {-1, -1};
        // Close-on-exec keeps the pipe ends out of the program; the dup2 copies onto standard
        // output and input do not carry that flag, so only they survive execv.
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        if (withInput) {
            ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        }
        const std::string program = gripperd::testing::builtProgram(GRIPPER_SIM_BINARY);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            if (withInput) dup2(in[0], STDIN_FILENO);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // This is reached only if execv failed: _exit ends the child copy without running the
            // test process's exit handlers, with 127 as its status.
            _exit(127);
        }
        // Closing the parent's copy of the write end lets the pipe reach end of file once the
        // program exits.
        close(out[1]);
        stdout_.reset(out[0]);
        // The read end is non-blocking, so output() returns what is there instead of waiting for
        // more.
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        if (withInput) {
            close(in[0]);
            // Keeping the write end in stdin_ lets a test end the program's input by resetting it.
            stdin_.reset(in[1]);
        }
    }
    // Everything printed so far.
    const std::string& output() {
        char buffer[4096];
        ssize_t n;
        while ((n = read(stdout_.get(), buffer, sizeof buffer)) > 0) printed_.append(buffer, static_cast<size_t>(n));
        return printed_;
    }
    bool printed(const std::string& text) {
        return eventually([&] { return output().find(text) != std::string::npos; });
    }
    // The exit status, or -1 if the program did not end in time.
    int waitForExit() {
        int status = -1;
        // WNOHANG keeps each try from blocking.
        const bool ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!ended) return -1;
        // The child is reaped, so TearDown must not kill or wait for this pid again.
        pid_ = -1;
        // A program ended by a signal reports 128 plus the signal number, so SIGKILL gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Sends `text` on a fresh control connection and reads until `replies` final lines.
    std::string control(const std::string& text, int replies) {
        UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // copy leaves the zeroed last byte of sun_path in place, so the path stays terminated.
        control_.copy(address.sun_path, sizeof address.sun_path - 1);
        // Failures come back as text, so the caller's expectation on the reply shows them.
        if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "no connection";
        if (write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "not sent";
        std::string reply;
        auto finalLines = [&] {
            int count = 0;
            size_t start = 0;
            for (size_t end; (end = reply.find('\n', start)) != std::string::npos; start = end + 1) {
                const std::string line = reply.substr(start, end - start);
                // Only lines that are exactly ok or start with error: end a command's answer;
                // lines such as requests 1, replies 1 do not count.
                if (line == "ok" || line.rfind("error: ", 0) == 0) ++count;
            }
            return count;
        };
        // The result of eventually is ignored; on a timeout the partial reply is returned and the
        // caller's checks fail on it.
        eventually([&] {
            char buffer[1024];
            // MSG_DONTWAIT makes each try return at once when nothing has arrived.
            const ssize_t n = recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) reply.append(buffer, static_cast<size_t>(n));
            return finalLines() >= replies;
        });
        return reply;
    }

    std::string dir_, link_, control_;
    pid_t pid_ = -1;
    UniqueFd stdout_, stdin_;
    std::string printed_;
};

TEST_F(Program, ServesItsLinkTakesCommandsOnItsSocketAndCleansUpOnSigterm) {
    start({"--link", link_, "--control", control_}, false);
    ASSERT_TRUE(eventually([&] { return exists(link_) && exists(control_); }));

    LineClient line(link_);
    ASSERT_TRUE(line.isOpen());
    // This requests one input register at 514, and a one-register Modbus RTU reply is 7 bytes:
    // address, function, byte count, two data bytes and two CRC bytes.
    const Bytes before = line.exchange(readRequest(4, 514, 1), 7);
    EXPECT_EQ(registersOf(before), std::vector<uint16_t>{32});

    // Three commands go on one connection, so three final lines are awaited: ok for port-status,
    // then the counters after the single exchange so far, then the error for the unknown fault.
    const std::string reply = control("port-status 16\ncounters\nfault melt\n", 3);
    EXPECT_NE(reply.find("ok\nrequests 1, replies 1"), std::string::npos) << reply;
    EXPECT_NE(reply.find("error: unknown fault 'melt'"), std::string::npos) << reply;
    EXPECT_EQ(registersOf(line.exchange(readRequest(4, 514, 1), 7)), std::vector<uint16_t>{16});
    EXPECT_TRUE(printed("port status 32 -> 16 (forced)")) << output();

    // SIGTERM ends the program with status 0, and the program removes both the link and the socket
    // on the way out.
    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    EXPECT_EQ(waitForExit(), 0);
    EXPECT_FALSE(exists(link_));
    EXPECT_FALSE(exists(control_));
    EXPECT_NE(output().find("gripper-sim: stopping"), std::string::npos) << output();
}

TEST_F(Program, EndsWithItsStandardInput) {
    // Without --control, standard input carries the commands, and a status delay of 0 makes a
    // command show in the status at once.
    start({"--link", link_, "--status-delay", "0"}, true);
    ASSERT_TRUE(eventually([&] { return exists(link_); }));
    LineClient line(link_);
    ASSERT_TRUE(line.isOpen());
    const std::string part = "part 1 on\n";  // a part at the teach position
    ASSERT_EQ(write(stdin_.get(), part.data(), part.size()), static_cast<ssize_t>(part.size()));
    ASSERT_TRUE(printed("device 1 jaws meet a part at 40.00 mm")) << output();
    // Writing two registers at 4096 is answered with an 8-byte reply.
    EXPECT_EQ(line.exchange(writeRequest(4096, {0x0002, 0x0000}), 8).size(), 8u);
    EXPECT_TRUE(printed("device 1 status word 0x00020000 (gripped wp=0)")) << output();

    const std::string commands = "status\n";
    ASSERT_EQ(write(stdin_.get(), commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
    EXPECT_TRUE(printed("device 1: command word 0x00020000")) << output();
    // Closing the input pipe ends the program with status 0, and the link is removed.
    stdin_.reset();
    EXPECT_EQ(waitForExit(), 0);
    EXPECT_FALSE(exists(link_));
}

// A scenario played from the start, and single commands from another process through
// the control socket, as `make run`'s user sends them.
TEST_F(Program, PlaysItsScenarioAndTakesCommandsSentFromOutside) {
    const std::string scenario = dir_ + "/steps";
    {
        // The file sits in its own scope, so it is closed before the program reads it.
        UniqueFd file(open(scenario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        const std::string steps = "# a part, then a jam\nat 0 part 1 40\nat 50 jam 1 30%\n";
        ASSERT_EQ(write(file.get(), steps.data(), steps.size()), static_cast<ssize_t>(steps.size()));
    }
    start({"--link", link_, "--control", control_, "--scenario", scenario}, false);
    EXPECT_TRUE(printed("scenario: played to the end\n")) << output();
    EXPECT_NE(output().find("scenario: at 50 ms (line 3): jam 1 30%: ok\n"), std::string::npos) << output();
    EXPECT_TRUE(printed("device 1 jaws meet a part at 40.00 mm")) << output();
    ASSERT_TRUE(eventually([&] { return exists(control_); }));

    // Runs the same binary with --send as a separate client process and returns its exit status,
    // empty if it did not end within 10 s, along with its output.
    auto send = [&](std::vector<std::string> words) {
        std::vector<std::string> argv{gripperd::testing::builtProgram(GRIPPER_SIM_BINARY), "--send", control_};
        argv.insert(argv.end(), words.begin(), words.end());
        auto client = std::make_unique<gripperd::testing::ChildProcess>(argv, dir_);
        const std::optional<int> status = client->waitExit(std::chrono::seconds(10));
        return std::pair{status, client->output()};
    };
    const auto cleared = send({"clear", "1"});
    EXPECT_EQ(cleared.first, 0) << cleared.second;
    EXPECT_EQ(cleared.second, "ok\n");
    EXPECT_TRUE(printed("device 1 jaws faults cleared")) << output();
    const auto refused = send({"jam", "9"});
    // A bad gripper number makes the client exit with 1 and print the program's error line.
    EXPECT_EQ(refused.first, 1) << refused.second;
    EXPECT_EQ(refused.second, "error: bad gripper '9' (1, 2 or iol)\n");
    const auto quit = send({"quit"});
    EXPECT_EQ(quit.first, 0) << quit.second;
    EXPECT_EQ(waitForExit(), 0);
    const auto nobody = send({"status"});
    // After quit nothing serves the socket, and the client exits with 3.
    EXPECT_EQ(nobody.first, 3) << nobody.second;
    // The scenario is removed here so that TearDown's rmdir finds the directory empty.
    unlink(scenario.c_str());
}

TEST_F(Program, RefusesToRunWithoutALink) {
    start({"--control", control_}, false);
    EXPECT_EQ(waitForExit(), 2);
    EXPECT_NE(output().find("--link PATH is required"), std::string::npos) << output();
}

// Arguments the program refuses end it at once with status 2, in its own words where
// the value is the fault; --help is the usage and the command list.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;  // "LINK": a path for the link in a fresh directory
    int status;
    const char* printed;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class ProgramArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ProgramArguments, EndTheProgramAtOnce) {
    // Each case runs in its own temporary directory, with LINK replaced by a path inside it.
    const std::string dir = gripperd::testing::makeTempDir();
    std::vector<std::string> argv{gripperd::testing::builtProgram(GRIPPER_SIM_BINARY)};
    for (const std::string& arg : GetParam().args) argv.push_back(arg == "LINK" ? dir + "/ttyTool" : arg);
    gripperd::testing::ChildProcess sim(argv, dir);
    const std::optional<int> status = sim.waitExit(std::chrono::seconds(10));
    EXPECT_EQ(status, GetParam().status) << sim.output();
    EXPECT_NE(sim.output().find(GetParam().printed), std::string::npos) << sim.output();
    // The link must not exist afterwards for any case, --help included.
    EXPECT_FALSE(exists(dir + "/ttyTool"));
    rmdir(dir.c_str());
}

// Option order does not matter: --device-id placed before --link is still checked, and --link with
// no value is refused. 0x1000000 is the first value past 24 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramArguments,
    ::testing::Values(
        ArgumentCase{"Help", {"--link", "LINK", "--help"}, 0, "  quit                         end the program\n"},
        ArgumentCase{"SlaveIdZero",
                     {"--link", "LINK", "--slave-id", "0"},
                     2,
                     "gripper-sim: bad option --slave-id 0 (see --help)\n"},
        ArgumentCase{"DeviceIdWiderThan24Bits",
                     {"--device-id", "0x1000000", "--link", "LINK"},
                     2,
                     "gripper-sim: bad option --device-id 0x1000000 (see --help)\n"},
        ArgumentCase{"StatusDelayNotANumber",
                     {"--link", "LINK", "--status-delay", "50ms"},
                     2,
                     "gripper-sim: bad option --status-delay 50ms (see --help)\n"},
        ArgumentCase{"UnknownOption", {"--link", "LINK", "--colour", "red"}, 2, "(see --help)\n"},
        ArgumentCase{"ScenarioThatCannotBeRead",
                     {"--link", "LINK", "--scenario", "/nonexistent/steps"},
                     2,
                     "gripper-sim: --scenario /nonexistent/steps: No such file or directory (see --help)\n"},
        ArgumentCase{"StrayWords", {"--link", "LINK", "part", "1"}, 2, "gripper-sim: unexpected 'part' (see --help)\n"},
        ArgumentCase{"MissingValue", {"--link"}, 2, "(see --help)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gripperd::sim::testing
