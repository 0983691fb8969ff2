/*
 * Runs the serve subcommand. It parses the options, blocks the stop signals, starts the server and
 * writes the settings file. It then runs commands from standard input until a signal or quit, and
 * stops the server. The signals are taken before the server's thread exists, so the thread
 * inherits the blocked mask.
 */
#include "serve.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "common/console_input.h"
#include "common/options.h"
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

// The whole text must be a number within [min, max]: for example, "80x" fails the end check, and
// "-1" fails the range check for the port.
std::optional<int> parseInt(std::string_view text, int min, int max) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
    return value;
}

}  // namespace

const char* serveUsage() { return kUsage; }

void addServeOptions(CLI::App& serve, ServeArguments& args) {
    // Returning false rejects the option; the port is stored only when it is valid.
    console::addCheckedOption(serve, "--port", [&args](const std::string& text) {
        const std::optional<int> port = parseInt(text, 0, 65535);
        if (port) args.options.port = static_cast<uint16_t>(*port);
        return port.has_value();
    });
    console::addCheckedOption(serve, "--period-ms", [&args](const std::string& text) {
        // Accepts 1 to 3,600,000 ms, so the period runs from 1 ms to one hour.
        const std::optional<int> ms = parseInt(text, 1, 3'600'000);
        if (ms) args.options.period = std::chrono::milliseconds(*ms);
        return ms.has_value();
    });
    console::addCheckedOption(serve, "--settings", [&args](const std::string& text) {
        args.settingsPath = text;
        // An empty path is rejected, so an empty settingsPath means no file was given and is
        // printed as "none".
        return !text.empty();
    });
    // The host is not checked here; listen() rejects anything that is not an IPv4 address.
    serve.add_option("--host", args.options.host);
}

int serveMain(ServeArguments args) {
    ServerOptions& options = args.options;
    const std::string& settingsPath = args.settingsPath;

    // Signals arrive on a descriptor of the command loop; taken before the server's
    // thread starts so that it inherits the mask.
    auto signalFd = console::takeStopSignals();
    if (!signalFd.ok()) {
        printLine("robot-sim: " + signalFd.error.text());
        return 1;
    }

    // Set before start() because the options are copied into the server. The callback runs on the
    // server's thread.
    options.onEvent = [](const std::string& line) { printLine("robot-sim: " + line); };
    auto started = PrimaryInterfaceServer::start(options);
    if (!started.ok()) {
        printLine("robot-sim: " + started.error.text());
        return 1;
    }
    PrimaryInterfaceServer& server = *started.value;
    ServeSession session{server, settingsPath, {}, {}};
    // On failure the server's destructor stops its thread as started goes out of scope.
    if (Error e = writeSessionSettings(session)) {
        printLine("robot-sim: settings file " + e.text());
        return 1;
    }
    printLine("robot-sim: primary interface on " + options.host + ":" + std::to_string(server.port()) + ", period " +
              std::to_string(options.period.count()) + " ms, settings file " +
              (settingsPath.empty() ? std::string("none") : settingsPath) + ", commands on standard input");

    // When its input ends the server keeps serving, so that it can run in the background.
    console::serveStandardInput(
        signalFd.value.get(), [&session](std::string_view line) { return runServeCommand(session, line); },
        [] { printLine("robot-sim: standard input ended; serving until SIGINT or SIGTERM"); });
    // Stops explicitly so that every client is closed before "stopping" is printed; the
    // destructor's stop() then does nothing.
    server.stop();
    printLine("robot-sim: stopping");
    return 0;
}

}  // namespace gripperd::robotsim
