/*
 * Forks and execs a test program with stdout and stderr sent into one pipe, and runs a reader
 * thread that appends everything to a bounded buffer under `mu_`. `waitExit` polls `waitpid` and,
 * once the program has ended, joins the reader so `output()` is complete. The destructor kills the
 * program if it has not yet been reaped. The temp-dir helpers place case directories under /tmp or
 * under the scratch sandbox.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "eventually.h"

namespace gripperd::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& workdir,
                           const ChildOptions& options) {
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the exec'd program; dup2 makes stdout and stderr
    // copies that stay open across exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        // Distinct exit codes tell the failures apart before exec: 126 for chdir, 125 for
        // setrlimit and 127 for exec.
        if (::chdir(workdir.c_str()) != 0) ::_exit(126);
        if (options.openFileLimit) {
            const rlimit limit{*options.openFileLimit, *options.openFileLimit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    outFd_ = pipeFds[0];
    reader_ = std::thread([this] {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(outFd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            std::lock_guard lock(mu_);
            output_.append(buf, static_cast<size_t>(n));
        }
    });
}

ChildProcess::~ChildProcess() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        // SIGKILL cannot be ignored, so the wait is normally short; the 5-second bound still keeps
        // a stuck reap from hanging the test.
        waitExit(std::chrono::milliseconds(5000));
    }
    if (reader_.joinable()) reader_.join();
    ::close(outFd_);
    if (output_.runaway()) ADD_FAILURE() << output_.runawayMessage("the program");
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int raw = 0;
        pid_t r = ::waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            if (reader_.joinable()) reader_.join();  // all output is in once the pipe closes
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Polls every 5 ms with WNOHANG, since waitpid has no timeout of its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string ChildProcess::output() const {
    std::lock_guard lock(mu_);
    return output_.text();
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    bool runaway = false;
    const bool found = eventually(
        [&] {
            std::lock_guard lock(mu_);
            runaway = output_.runaway();
            // A runaway output ends the wait at once, and the result is then false even though the
            // wait stopped.
            return runaway || output_.text().find(text) != std::string::npos;
        },
        timeout);
    return found && !runaway;
}

namespace {

// The scratch sandbox's working directory, or "" outside one.
std::string scratchDir() {
    const char* dir = std::getenv("GRIPPERD_SANDBOX_SCRATCH");
    return dir != nullptr ? dir : "";
}

}  // namespace

std::string makeTempDir() {
    const std::string scratch = scratchDir();
    std::string tmpl = (scratch.empty() ? std::string("/tmp") : scratch) + "/gripperd-test.XXXXXX";
    // mkdtemp replaces the XXXXXX in the buffer in place, so tmpl then holds the created path.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

void removeTempDir(const std::string& dir) {
    const std::string scratch = scratchDir();
    // Directories inside the scratch sandbox are left for the sandbox to keep or remove.
    if (dir.empty() || (!scratch.empty() && dir.starts_with(scratch + "/"))) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace gripperd::testing
