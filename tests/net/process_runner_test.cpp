/*
 * Tests runProcess end to end by starting real programs (sh, seq, printf, ls, readlink) and
 * checking the output, status and timedOut/truncated flags it returns. Small helpers read /proc to
 * list a process's descriptors and the live members of a process group, so a test can check that a
 * killed run left nothing behind. Two guard classes change the test process's standard input or
 * signal handling for one test's scope and restore them on destruction. Tests that count
 * descriptors or signal state depend on these guards being undone before the next test runs.
 */
#include "net/process_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "eventually.h"

using namespace std::chrono_literals;
using gripperd::net::ProcessOutput;
using gripperd::net::runProcess;

// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace process_runner_test {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds far from the times they guard: the machine is shared and slow.
constexpr auto kPatience = 10s;

// Gives the descriptor numbers listed in a /proc fd directory, or an empty set when the directory
// cannot be opened. The descriptor that opendir itself holds appears in the listing and is left
// out.
std::set<int> descriptorsIn(const std::string& dir) {
    std::set<int> fds;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return fds;
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        // Skips "." and ".."; every other entry of an fd directory is a decimal number.
        if (e->d_name[0] == '.') continue;
        const int fd = std::stoi(e->d_name);
        if (fd != own) fds.insert(fd);
    }
    ::closedir(d);
    return fds;
}

// Processes of group `pgid` that still run (zombies left to init do not count:
// they hold nothing and run nothing).
std::vector<int> liveMembersOf(int pgid) {
    std::vector<int> members;
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return members;
    while (dirent* e = ::readdir(d)) {
        // Only /proc entries whose name starts with a digit are processes; names such as "self" or
        // "sys" are passed over.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // gone meanwhile
        // "pid (comm) state ppid pgrp ...", and comm may hold spaces or parentheses.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state = 0;
        int ppid = 0;
        int pgrp = 0;
        // ppid is read only to step past it to pgrp, the fifth field of the line.
        rest >> state >> ppid >> pgrp;
        if (pgrp == pgid && state != 'Z') members.push_back(std::stoi(e->d_name));
    }
    ::closedir(d);
    return members;
}

// Polls about every 10 ms, using poll with no descriptors as a sleep, until the group has no live
// member (true) or the deadline passes with members left (false).
bool groupGoneWithin(int pgid, std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    while (!liveMembersOf(pgid).empty()) {
        if (Clock::now() >= deadline) return false;
        ::poll(nullptr, 0, 10);
    }
    return true;
}

// Our own standard input may be /dev/null already; a pipe there tells whether the
// program was given /dev/null or inherited ours.
class PipeOnStandardInput {
public:
    // The read end replaces descriptor 0 and the old stdin is kept at descriptor 3 or above,
    // close-on-exec. The write end is held until destruction so the pipe stays open while the test
    // runs.
    PipeOnStandardInput() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        saved_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        writeEnd_ = fds[1];
    }
    // If saving failed because stdin was already closed, descriptor 0 is closed again so the
    // process is left as it was found.
    ~PipeOnStandardInput() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDIN_FILENO);
            ::close(saved_);
        } else {
            ::close(STDIN_FILENO);
        }
        ::close(writeEnd_);
    }

private:
    int saved_ = -1;
    int writeEnd_ = -1;
};

// One expected run. fault names what a mismatch would mean and is used as the SCOPED_TRACE text.
struct Finished {
    const char* fault;
    std::string program;
    std::vector<std::string> args;
    std::string output;
    int status;
};

// The first case expects stdout and stderr merged into one output in writing order. The printf
// case expects each argument to arrive unchanged, including an empty one. The readlink case must
// print /dev/null even though the test's own stdin is a pipe.
TEST(ProcessRunner, ReportsOutputAndStatusOfAFinishedProgram) {
    const Finished cases[] = {
        {"error text lost or not in writing order",
         "sh",
         {"-c", "echo one; echo two >&2; echo three; echo four >&2"},
         "one\ntwo\nthree\nfour\n",
         0},
        {"exit code lost", "sh", {"-c", "echo bye; exit 3"}, "bye\n", 3},
        {"arguments re-split or expanded by a shell",
         "printf",
         {"[%s]", "a b", "$HOME", "*", ";", ""},
         "[a b][$HOME][*][;][]",
         0},
        {"input not from /dev/null", "readlink", {"/proc/self/fd/0"}, "/dev/null\n", 0},
        {"clean exit not reported as zero", "true", {}, "", 0},
    };
    const PipeOnStandardInput notDevNull;
    for (const Finished& c : cases) {
        SCOPED_TRACE(c.fault);
        auto r = runProcess(c.program, c.args, kPatience);
        ASSERT_TRUE(r.ok()) << r.error.text();
        EXPECT_EQ(r.value.output, c.output);
        EXPECT_EQ(r.value.status, c.status);
        // exitedZero must hold exactly when status is 0, so the exit-3 case checks that it is
        // false.
        EXPECT_EQ(r.value.exitedZero, c.status == 0);
        EXPECT_FALSE(r.value.timedOut);
        EXPECT_FALSE(r.value.truncated);
    }
}

// Blocks or ignores signals for the scope, as the daemon's threads do.
class SignalDisposition {
public:
    // SIGTERM is blocked on the calling thread only, while SIGPIPE is ignored for the whole
    // process. The destructor restores both in reverse order.
    SignalDisposition() {
        sigset_t term;
        ::sigemptyset(&term);
        ::sigaddset(&term, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &term, &savedMask_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &savedPipe_);
    }
    ~SignalDisposition() {
        ::sigaction(SIGPIPE, &savedPipe_, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    }

private:
    sigset_t savedMask_;
    struct sigaction savedPipe_ {};
};

// Each script sends a signal to its own shell. If the blocked or ignored state carried into the
// child, the shell would survive and print "survived" with status 0. The expected result is no
// output and status 128 plus the signal number.
TEST(ProcessRunner, ProgramStartsWithDefaultSignalsWhateverTheCallerBlocksOrIgnores) {
    const SignalDisposition daemonLike;
    const Finished cases[] = {
        {"blocked signal mask inherited", "sh", {"-c", "kill -TERM $$; echo survived"}, "", 128 + SIGTERM},
        {"ignored signal inherited", "sh", {"-c", "kill -PIPE $$; echo survived"}, "", 128 + SIGPIPE},
    };
    for (const Finished& c : cases) {
        SCOPED_TRACE(c.fault);
        auto r = runProcess(c.program, c.args, kPatience);
        ASSERT_TRUE(r.ok()) << r.error.text();
        EXPECT_EQ(r.value.output, c.output);
        EXPECT_EQ(r.value.status, c.status);
    }
}

// A program that cannot be started gives an error whose text is "exec <program>: <system
// message>", not a status. "/" is a directory, so exec fails with EACCES rather than ENOENT.
TEST(ProcessRunner, ProgramThatCannotStartIsAnErrorNotAStatus) {
    const struct {
        std::string program;
        std::string error;
    } cases[] = {
        {"gripperd-no-such-program", "exec gripperd-no-such-program: No such file or directory"},
        {"/nonexistent/gripperd-no-such-program",
         "exec /nonexistent/gripperd-no-such-program: No such file or directory"},
        {"/", "exec /: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto r = runProcess(c.program, {}, kPatience);
        EXPECT_EQ(r.error.text(), c.error);
    }
}

TEST(ProcessRunner, OutputBeyondTheLimitIsDroppedWithoutBlockingTheProgram) {
    std::string numbers;
    // Builds "1\n2\n..." until it reaches at least 1000 bytes. 1–9 take 18 bytes and 10–99 take
    // 270, for 288. That leaves 712 bytes, which is 178 four-byte lines (100–277), so the loop
    // stops at exactly 1000.
    for (int i = 1; numbers.size() < 1000; ++i) numbers += std::to_string(i) + "\n";
    const struct {
        const char* fault;
        std::vector<std::string> args;
        size_t maxOutput;
        std::string output;
        bool truncated;
    } cases[] = {
        // Megabytes, far beyond what a pipe holds: a runner that stops reading
        // leaves the program blocked until the time limit.
        {"program blocked on a full pipe", {"seq", "1", "400000"}, 1000, numbers.substr(0, 1000), true},
        {"output of exactly the limit cut or flagged", {"printf", "abc"}, 3, "abc", false},
        {"one byte over the limit kept", {"printf", "abc"}, 2, "ab", true},
        {"anything kept with no room", {"printf", "abc"}, 0, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // The first element of args is the program and the rest are its arguments. The fourth
        // argument is the cap on kept output bytes.
        auto r = runProcess(c.args[0], {c.args.begin() + 1, c.args.end()}, 30s, c.maxOutput);
        ASSERT_TRUE(r.ok()) << r.error.text();
        EXPECT_FALSE(r.value.timedOut);
        EXPECT_TRUE(r.value.exitedZero);
        EXPECT_EQ(r.value.output, c.output);
        EXPECT_EQ(r.value.truncated, c.truncated);
    }
}

// A sink sees the whole output in order, however far past any limit it goes,
// and nothing is kept besides.
TEST(ProcessRunner, SinkGetsEveryByteInOrder) {
    std::string expected;
    // seq prints one decimal line per number, so this string is exactly what the sink must
    // receive.
    for (int i = 1; i <= 400000; ++i) expected += std::to_string(i) + "\n";
    std::string seen;
    size_t pieces = 0;
    // This overload passes output to the callback instead of keeping it. So output stays empty and
    // truncated stays false even though the data is megabytes long.
    auto r = runProcess("seq", {"1", "400000"}, 30s, [&](std::string_view bytes) {
        seen.append(bytes);
        ++pieces;
    });
    ASSERT_TRUE(r.ok()) << r.error.text();
    EXPECT_FALSE(r.value.timedOut);
    EXPECT_TRUE(r.value.exitedZero);
    EXPECT_TRUE(r.value.output.empty());
    EXPECT_FALSE(r.value.truncated);
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_TRUE(seen == expected) << "the bytes came changed or out of order";
    // More than one piece shows the sink is called while the program is still writing, not once at
    // the end.
    EXPECT_GT(pieces, 1u);
}

// In the third case the shell exits 0 on its own, but its background sleep still holds the output
// pipe. The run must still end as timed out, and the status reported is the shell's 0. In the
// second case the program closes its output yet keeps running.
TEST(ProcessRunner, TimeLimitKillsTheWholeGroupAndReapsTheProgram) {
    // Each script prints its pid first: it leads its own group, so that is the group id.
    const struct {
        const char* fault;
        const char* script;
        int status;
    } cases[] = {
        {"only the program killed, its children left running", "echo $$; sleep 60 & sleep 60", 128 + SIGKILL},
        {"end of output taken for the end of the run", "echo $$; exec >&- 2>&-; sleep 60", 128 + SIGKILL},
        {"background child holding the output left running", "echo $$; sleep 60 &", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const auto started = Clock::now();
        auto r = runProcess("sh", {"-c", c.script}, 300ms);
        const auto took = Clock::now() - started;
        ASSERT_TRUE(r.ok()) << r.error.text();
        EXPECT_TRUE(r.value.timedOut);
        EXPECT_EQ(r.value.status, c.status);
        // The lower bound of 250 ms sits just under the 300 ms limit. It checks that the run was
        // not cut short when output ended or when the shell exited.
        EXPECT_GE(took, 250ms);
        EXPECT_LT(took, kPatience);

        // atoi reads the leading digits of the output, which is the pid the script printed first.
        const int pgid = std::atoi(r.value.output.c_str());
        ASSERT_GT(pgid, 1) << "output: " << r.value.output;
        errno = 0;
        // ECHILD from waitpid shows that this process has no unreaped child with that pid.
        EXPECT_EQ(::waitpid(pgid, nullptr, WNOHANG), -1) << "the program was left unreaped";
        EXPECT_EQ(errno, ECHILD);
        EXPECT_TRUE(groupGoneWithin(pgid, kPatience)) << "still running in the group: " << liveMembersOf(pgid).size();
    }
}

TEST(ProcessRunner, StopRequestEndsTheRunLongBeforeItsTimeLimit) {
    // The test process's pid keeps the marker path distinct between concurrent test runs.
    const std::string marker = "/tmp/gripperd-stop-test." + std::to_string(::getpid());
    std::stop_source stop;
    std::thread stopper([&] {
        // The request comes once the program runs.
        gripperd::testing::eventually([&] { return ::access(marker.c_str(), F_OK) == 0; });
        stop.request_stop();
    });
    const auto started = Clock::now();
    // The limit is 60 s, so finishing in under 10 s can only come from the stop request. A stopped
    // run is reported with timedOut set.
    auto r = runProcess("sh", {"-c", "echo $$; touch " + marker + "; sleep 60"}, 60s, 64 * 1024, stop.get_token());
    ::unlink(marker.c_str());
    const auto took = Clock::now() - started;
    stopper.join();
    ASSERT_TRUE(r.ok()) << r.error.text();
    EXPECT_TRUE(r.value.timedOut);
    EXPECT_LT(took, 10s);
    const int pgid = std::atoi(r.value.output.c_str());
    ASSERT_GT(pgid, 1) << "output: " << r.value.output;
    EXPECT_TRUE(groupGoneWithin(pgid, kPatience)) << "still running in the group: " << liveMembersOf(pgid).size();
}

TEST(ProcessRunner, ProgramGetsNoDescriptorOfOursBeyondItsStandardThree) {
    // Stands in for the daemon's sockets and serial port, opened close-on-exec.
    const int ours = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ours, 0);
    // Anything the test process itself got without close-on-exec is not the runner's doing.
    std::set<int> inheritedAnyway;
    for (int fd : descriptorsIn("/proc/self/fd")) {
        if (fd > 2 && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) inheritedAnyway.insert(fd);
    }

    // ls lists its own /proc/self/fd, so the output names the descriptors the started program
    // holds.
    auto r = runProcess("ls", {"/proc/self/fd"}, kPatience);
    ::close(ours);
    ASSERT_TRUE(r.ok()) << r.error.text();
    std::set<int> extra;
    std::istringstream lines(r.value.output);
    // Reads whitespace-separated numbers until the first non-number or the end of the output.
    for (int fd; lines >> fd;) {
        if (fd > 2 && !inheritedAnyway.contains(fd)) extra.insert(fd);
    }
    // The one descriptor beyond 0, 1 and 2 is the directory ls is reading.
    EXPECT_EQ(extra.size(), 1u) << r.value.output;
}

// Four threads each make five runs at the same time. The tag passed as $1 (with "sh" as $0) makes
// every expected output unique, so output delivered to the wrong call fails the comparison.
TEST(ProcessRunner, RunsFromSeveralThreadsAtOnceWithoutCrossTalk) {
    constexpr int kThreads = 4;
    constexpr int kRuns = 5;
    // One vector per thread, each written by its own thread only, so no lock is needed. Failures
    // are reported from the main thread after all threads have joined.
    std::vector<std::string> failures[kThreads];
    {
        // Each jthread joins when this vector is destroyed at the end of the enclosing block,
        // before failures is read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &failures] {
                for (int i = 0; i < kRuns; ++i) {
                    const std::string tag = std::to_string(t) + "." + std::to_string(i);
                    auto r = runProcess("sh", {"-c", "echo \"out $1\"; echo \"err $1\" >&2", "sh", tag}, kPatience);
                    const std::string expected = "out " + tag + "\nerr " + tag + "\n";
                    if (!r.ok() || r.value.output != expected || !r.value.exitedZero) {
                        failures[t].push_back(tag + ": " + r.error.text() + " output: " + r.value.output);
                    }
                }
            });
        }
    }
    for (const auto& perThread : failures) {
        for (const std::string& failure : perThread) ADD_FAILURE() << failure;
    }
}

}  // namespace
}  // namespace process_runner_test
