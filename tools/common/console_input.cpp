/*
 * Serves a simulator console on standard input. takeStopSignals turns SIGINT and SIGTERM into
 * reads on a signalfd. serveStandardInput polls that descriptor and standard input together,
 * passes the bytes read through a LineCollector and prints the formatted replies. The signals must
 * be taken first, or they would end the process instead of arriving on the descriptor.
 */
#include "common/console_input.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "util/print.h"

namespace gripperd::console {

Result<UniqueFd> takeStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // signalfd delivers only signals that are blocked; left unblocked, they would take their
    // default action and end the program.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    UniqueFd signalFd(signalfd(-1, &signals, SFD_CLOEXEC));
    if (!signalFd.valid()) return fail<UniqueFd>("signalfd: " + errnoText(errno));
    return {std::move(signalFd), {}};
}

void readStopSignal(int signalFd) {
    signalfd_siginfo info{};
    // Which signal it was does not matter: either one ends the program.
    [[maybe_unused]] const ssize_t n = read(signalFd, &info, sizeof info);
}

void serveStandardInput(int signalFd, const LineCollector::Run& run, const std::function<void()>& onInputEnd) {
    LineCollector lines(run);
    bool inputOpen = true;
    for (;;) {
        // A negative descriptor is left out by poll: once the input has ended, only
        // the signals are waited for.
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        // A timeout of -1 waits without limit. An interrupted poll is retried, and any other poll
        // failure ends serving.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The signal is checked before the input, so a stop wins even when input is waiting too.
        if (fds[0].revents & POLLIN) {
            readStopSignal(signalFd);
            return;
        }
        // A hang-up or error also leads to a read, so that the end of the input shows up as a read
        // of zero or less.
        if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[1024];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        const LineCollector::Replies replies =
            n > 0 ? lines.feed(std::string_view(buffer, static_cast<size_t>(n))) : lines.finish();
        if (!replies.text.empty()) printRaw(replies.text);
        if (replies.quit) return;
        // Without onInputEnd, the end of the input ends serving. With it, standard input is
        // dropped from the poll and only signals end the loop.
        if (n <= 0) {
            if (!onInputEnd) return;
            onInputEnd();
            inputOpen = false;
        }
    }
}

}  // namespace gripperd::console
