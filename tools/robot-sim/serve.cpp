#include "serve.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "primary_interface_server.h"
#include "serve_commands.h"
#include "util/print.h"

namespace gripperd::robotsim {

namespace {

const char* kUsage =
    "robot-sim serve [--port N] [--period-ms N] [--settings FILE] [--host ADDR]\n"
    "  The controller's primary client interface: every connected client gets one\n"
    "  robot-state message per period. One line is printed per change (clients coming\n"
    "  and going, commands). Commands come on standard input; when it ends, the server\n"
    "  keeps serving, so it can run in the background. Ends on SIGINT, SIGTERM or quit.\n"
    "  --port N        TCP port (default 30002; 0: any free one, printed at start)\n"
    "  --period-ms N   time between two messages to a client (default 100)\n"
    "  --settings FILE behaviour file of the python stand-in (point ROBOT_SIM_SETTINGS at\n"
    "                  it); written at start with the default robot and by every\n"
    "                  settings command\n"
    "  --host ADDR     IPv4 address to listen on (default 127.0.0.1)\n";

std::optional<int> parseInt(std::string_view text, int min, int max) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
    return value;
}

int usageError(const std::string& text) {
    printLine("robot-sim serve: " + text + " (see robot-sim --help)");
    return 2;
}

// Collects standard input into lines and answers each complete one.
class CommandInput {
public:
    explicit CommandInput(ServeSession& session) : session_(session) {}

    // Takes bytes read; false once a command asked to quit.
    bool feed(std::string_view bytes) {
        pending_.append(bytes);
        size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            const CommandReply reply = runServeCommand(session_, line);
            printRaw(formatCommandReply(reply));
            if (reply.quit) return false;
        }
        return true;
    }
    // The end of input: a last line without its line feed still counts.
    bool finish() { return pending_.empty() || feed("\n"); }

private:
    ServeSession& session_;
    std::string pending_;
};

// Runs until a signal arrives on `signalFd` or a command says quit.
void serveCommands(ServeSession& session, int signalFd) {
    CommandInput input(session);
    bool inputOpen = true;
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) return;
        if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[1024];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0 && !input.feed(std::string_view(buffer, static_cast<size_t>(n)))) return;
        if (n <= 0) {
            if (!input.finish()) return;
            inputOpen = false;
            printLine("robot-sim: standard input ended; serving until SIGINT or SIGTERM");
        }
    }
}

}  // namespace

const char* serveUsage() { return kUsage; }

int serveMain(int argc, const char* const* args) {
    ServerOptions options;
    std::string settingsPath;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = args[i];
        if (i + 1 >= argc) return usageError("bad option " + std::string(arg));
        const std::string_view value = args[++i];
        std::optional<int> number;
        if (arg == "--port" && (number = parseInt(value, 0, 65535))) {
            options.port = static_cast<uint16_t>(*number);
        } else if (arg == "--period-ms" && (number = parseInt(value, 1, 3'600'000))) {
            options.period = std::chrono::milliseconds(*number);
        } else if (arg == "--settings" && !value.empty()) {
            settingsPath = value;
        } else if (arg == "--host") {
            options.host = value;
        } else {
            return usageError("bad option " + std::string(arg) + " " + std::string(value));
        }
    }

    // Signals arrive on a descriptor of the command loop; blocked before the server's
    // thread starts so that it inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    UniqueFd signalFd(signalfd(-1, &signals, SFD_CLOEXEC));
    if (!signalFd.valid()) {
        printLine("robot-sim: signalfd: " + errnoText(errno));
        return 1;
    }

    options.onEvent = [](const std::string& line) { printLine("robot-sim: " + line); };
    auto started = PrimaryInterfaceServer::start(options);
    if (!started.ok()) {
        printLine("robot-sim: " + started.error.text());
        return 1;
    }
    PrimaryInterfaceServer& server = *started.value;
    ServeSession session{server, settingsPath, {}, {}};
    if (Error e = writeSessionSettings(session)) {
        printLine("robot-sim: settings file " + e.text());
        return 1;
    }
    printLine("robot-sim: primary interface on " + options.host + ":" + std::to_string(server.port()) + ", period " +
              std::to_string(options.period.count()) + " ms, settings file " +
              (settingsPath.empty() ? std::string("none") : settingsPath) + ", commands on standard input");

    serveCommands(session, signalFd.get());
    server.stop();
    printLine("robot-sim: stopping");
    return 0;
}

}  // namespace gripperd::robotsim
