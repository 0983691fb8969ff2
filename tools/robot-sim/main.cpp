// robot-sim: the robot side the daemon reads. Invoked as "python" (through the

#include <CLI/CLI.hpp>
// symlink in its build directory's bin/), the settings program; otherwise the
// primary-interface server.
#include <string>
#include <string_view>

#include "serve.h"
#include "serve_commands.h"
#include "settings_program.h"
#include "util/print.h"

using namespace gripperd;
using namespace gripperd::robotsim;

namespace {

const char* kUsage =
    "Usage: robot-sim serve [options]   (see below)\n"
    "       robot-sim --help\n"
    "       python -c SCRIPT            (robot-sim under the name python)\n"
    "\n"
    "The robot side gripperd reads, for tests and demonstrations without a robot.\n"
    "\n"
    "Under the name python (the build makes bin/python -> ../robot-sim beside the\n"
    "program; put that directory first on PATH) it stands in for the settings program:\n"
    "with the arguments -c and the settings-state script it prints the list of six\n"
    "values, by default \"[1, 24, 1, 0, 0.0, 0.0]\" (powered on, no program running,\n"
    "24 V on the tool, tool communication enabled); any other arguments fail like a\n"
    "missing module (exit status 1). The file named by ROBOT_SIM_SETTINGS can change\n"
    "that, one key=value per line: output=TEXT (printed as given, \\n for a line feed),\n"
    "stderr=TEXT, exit=N, delay_ms=N, hang=1 (never end); unknown keys fail.\n"
    "\n";

std::string_view baseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 0 && baseName(argv[0]) == "python") return runSettingsProgram(argc, argv);
    // The help text is ours (kUsage and serve's parts); the parser's own wording shows
    // only in its errors.
    CLI::App app("The robot side gripperd reads", "robot-sim");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    ServeArguments serveArgs;
    CLI::App* serve = app.add_subcommand("serve");
    serve->set_help_flag();  // its options are told by robot-sim --help
    addServeOptions(*serve, serveArgs);
    CLI::App* help = app.add_subcommand("help");
    help->allow_extras();
    // Any other word is answered by asking for a command (below). Set after the
    // subcommands are made: they would inherit it.
    app.allow_extras();
    bool wantsHelp = false;
    try {
        app.parse(argc, argv);
        wantsHelp = help->parsed();
    } catch (const CLI::CallForHelp&) {
        wantsHelp = true;
    } catch (const CLI::ParseError& e) {
        printLine(std::string(serve->parsed() ? "robot-sim serve: " : "robot-sim: ") + e.what() +
                  " (see robot-sim --help)");
        return 2;
    }
    if (wantsHelp) {
        printRaw(std::string(kUsage) + serveUsage() + "\n" + serveCommandsHelp());
        return 0;
    }
    if (!serve->parsed() || !app.remaining().empty()) {
        printLine("robot-sim: give a command (see robot-sim --help)");
        return 2;
    }
    return serveMain(std::move(serveArgs));
}
