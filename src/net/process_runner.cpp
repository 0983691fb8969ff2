#include "net/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "util/clock.h"
#include "util/unique_fd.h"

namespace gripperd::net {

namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd, the exit is looked for this often once the output has ended.
constexpr int kExitCheckMs = 10;
// How often a run that can be stopped looks at its stop request.
constexpr int kStopCheckMs = 50;

// A started program until it is reaped. The program leads its own process group,
// whose id is its pid; the group is killed only while the leader is not yet reaped,
// because until then that id cannot name anyone else's group.
class Child {
public:
    // Through syscall(): this C library's header for pidfd_open lacks C linkage for C++.
    explicit Child(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Only an unexpected way out (an exception) gets here unreaped.
    ~Child() {
        if (!reaped_) {
            killGroup();
            (void)reap();
        }
    }

    // A readable pidfd means the program has exited; -1 when the kernel gave none.
    int pidfd() const { return pidfd_.get(); }

    bool hasExited() const {
        for (;;) {
            siginfo_t info{};
            // WNOWAIT leaves it a zombie, so its group id stays ours until reap().
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
                return info.si_pid != 0;
            }
            if (errno != EINTR) return true;  // ECHILD: someone else reaped it after all
        }
    }

    void killGroup() const { ::kill(-pid_, SIGKILL); }

    // Exit code, or 128 + signal; -1 when it could not be had.
    int reap() {
        reaped_ = true;
        int raw = 0;
        pid_t rc;
        do rc = ::waitpid(pid_, &raw, 0);
        while (rc < 0 && errno == EINTR);
        if (rc != pid_) return -1;
        if (WIFEXITED(raw)) return WEXITSTATUS(raw);
        if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
        return -1;
    }

private:
    pid_t pid_;
    UniqueFd pidfd_;
    bool reaped_ = false;
};

// Spawn settings that release the child from the daemon's state: its own process
// group (so a time-out can kill whatever it started), no blocked signals and every
// signal at its default. The daemon blocks and ignores none itself, but a signal
// mask and ignored signals pass through exec: whatever started the daemon (or a
// test process running its core) may have left some, and the program would get
// them too.
class SpawnAttributes {
public:
    SpawnAttributes() {
        ::posix_spawnattr_init(&attr_);
        sigset_t none;
        sigset_t all;
        ::sigemptyset(&none);
        ::sigfillset(&all);
        ::posix_spawnattr_setpgroup(&attr_, 0);
        ::posix_spawnattr_setsigmask(&attr_, &none);
        ::posix_spawnattr_setsigdefault(&attr_, &all);
        ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

// Standard output and error both onto the pipe's write end, input from /dev/null.
// Every other descriptor of the daemon (sockets, the serial port, this pipe's
// ends) is close-on-exec, so the program gets exactly these three.
class SpawnFileActions {
public:
    explicit SpawnFileActions(int outputFd) {
        // outputFd is above 2 (see makeOutputPipe), so no action here undoes another.
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawn_file_actions_adddup2(&actions_, outputFd, STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions_, outputFd, STDERR_FILENO);
        ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// A pipe whose ends are both above the standard descriptors: dup2 onto the same
// number would leave close-on-exec set and the program without its output.
[[nodiscard]] Error makeOutputPipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe: " + errnoText(errno));
    UniqueFd ends[2] = {UniqueFd(fds[0]), UniqueFd(fds[1])};
    for (UniqueFd& end : ends) {
        if (end.get() > STDERR_FILENO) continue;
        UniqueFd moved(::fcntl(end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!moved.valid()) return Error("pipe: " + errnoText(errno));
        end = std::move(moved);
    }
    readEnd = std::move(ends[0]);
    writeEnd = std::move(ends[1]);
    return {};
}

[[nodiscard]] Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, int outputFd) {
    // An argv array straight to exec: no shell ever sees the arguments.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnFileActions actions(outputFd);
    SpawnAttributes attributes;
    pid_t pid = -1;
    // glibc reports a failed exec (not found, not executable) here, not as an
    // exit status of the child.
    const int rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (rc != 0) return fail<pid_t>(errnoText(rc));
    return {pid, {}};
}

// Hands one read's worth to `sink`; the pipe is always read on, so the program
// never blocks on a full pipe. False at end of output.
bool readSome(int fd, const OutputSink& sink) {
    char buf[16 * 1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    sink(std::string_view(buf, static_cast<size_t>(n)));
    return true;
}

// Reads until the program has both exited and closed its output. False when the
// deadline or a stop request came first.
bool collectUntilDone(int readFd, const Child& child, Clock::time_point deadline, const OutputSink& sink,
                      const std::stop_token& stop) {
    bool outputOpen = true;
    bool exited = false;
    while (outputOpen || !exited) {
        if (Clock::now() >= deadline || stop.stop_requested()) return false;
        pollfd fds[2];
        nfds_t count = 0;
        if (outputOpen) fds[count++] = {readFd, POLLIN, 0};
        if (!exited && child.pidfd() >= 0) fds[count++] = {child.pidfd(), POLLIN, 0};
        int timeout = pollTimeoutUntil(deadline);
        if (!exited && child.pidfd() < 0 && !outputOpen) timeout = std::min(timeout, kExitCheckMs);
        if (stop.stop_possible()) timeout = std::min(timeout, kStopCheckMs);
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;  // the kernel is out of memory: stop as at the deadline
        }
        if (outputOpen && fds[0].revents != 0) outputOpen = readSome(readFd, sink);
        if (!exited) exited = child.hasExited();
    }
    return true;
}

}  // namespace

Result<ProcessOutput> runProcess(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeLimit, size_t maxOutput, const std::stop_token& stop) {
    std::string kept;
    bool truncated = false;
    // What goes past maxOutput is dropped as it comes.
    const OutputSink keep = [&](std::string_view bytes) {
        const size_t room = maxOutput - std::min(maxOutput, kept.size());
        kept.append(bytes.substr(0, room));
        if (bytes.size() > room) truncated = true;
    };
    Result<ProcessOutput> run = runProcess(program, args, timeLimit, keep, stop);
    if (run.ok()) {
        run.value.output = std::move(kept);
        run.value.truncated = truncated;
    }
    return run;
}

Result<ProcessOutput> runProcess(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeLimit, const OutputSink& sink,
                                 const std::stop_token& stop) {
    const auto deadline = Clock::now() + timeLimit;
    UniqueFd readEnd;
    UniqueFd writeEnd;
    const std::string what = "exec " + program + ": ";
    if (Error err = makeOutputPipe(readEnd, writeEnd)) return fail<ProcessOutput>(what + err.text());
    Result<pid_t> pid = spawn(program, args, writeEnd.get());
    if (!pid.ok()) return fail<ProcessOutput>(what + pid.error.text());
    // Our copy of the write end must go, or the output never reaches end-of-file.
    writeEnd.reset();

    Child child(pid.value);
    ProcessOutput out;
    out.timedOut = !collectUntilDone(readEnd.get(), child, deadline, sink, stop);
    if (out.timedOut) child.killGroup();
    out.status = child.reap();
    out.exitedZero = out.status == 0;
    return {std::move(out), {}};
}

}  // namespace gripperd::net
