/*
 * Runs a program with posix_spawn, sending its standard output and error to two pipes and reading
 * its standard input from /dev/null. It reads both pipes with poll until they close or the
 * deadline passes. It then reaps the child, and kills it with SIGKILL if it is still running at
 * the deadline. The result holds both texts, the status (128 plus the signal number for a
 * signalled end) and the elapsed time.
 */
#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "util/unique_fd.h"

namespace gripperd::robotsim::testing {

namespace {

// Builds the null-terminated char* array that posix_spawn expects; the pointers point into
// `words`, so the strings must outlive every use of the result.
std::vector<char*> pointers(const std::vector<std::string>& words) {
    std::vector<char*> out;
    for (const std::string& word : words) out.push_back(const_cast<char*>(word.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

ProgramRun runProgram(const std::string& path, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env, std::chrono::milliseconds deadline) {
    using Clock = std::chrono::steady_clock;
    ProgramRun run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        run.err = "pipe failed";
        return run;
    }
    UniqueFd outRead(out[0]), outWrite(out[1]), errRead(err[0]), errWrite(err[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const auto started = Clock::now();
    pid_t pid = -1;
    // The arrays from pointers() are temporaries that live until the end of this statement, which
    // covers the call.
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, pointers(argv).data(), pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.err = "spawn failed";
        return run;
    }
    // The parent closes its write ends so a read returns 0 once the child closes its copies;
    // otherwise the loop below would run on to the deadline.
    outWrite.reset();
    errWrite.reset();

    const auto end = started + deadline;
    std::string* sinks[2] = {&run.out, &run.err};
    UniqueFd* sources[2] = {&outRead, &errRead};
    while (outRead.valid() || errRead.valid()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A pipe with data or a hang-up is read; a read of 0, or a failure other than EINTR,
            // resets that source, and the loop ends once both are reset.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(sources[i]->get(), buffer, sizeof buffer);
            if (n > 0) sinks[i]->append(buffer, static_cast<size_t>(n));
            if (n == 0 || (n < 0 && errno != EINTR)) sources[i]->reset();
        }
    }
    // Both pipes closed: the program is ending. Otherwise it stays until the deadline.
    int raw = 0;
    // Checks for the child's end every 2 ms; at the deadline the child is killed and reaped, and
    // status is left empty.
    while (waitpid(pid, &raw, WNOHANG) == 0) {
        if (Clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            return run;
        }
        poll(nullptr, 0, 2);
    }
    // For example, a child ended by SIGKILL gives 128 + 9 = 137.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return run;
}

}  // namespace gripperd::robotsim::testing
