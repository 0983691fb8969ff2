// robot-sim: the robot side the daemon reads. Invoked as "python" (through the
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
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h" || command == "help") {
        printRaw(std::string(kUsage) + serveUsage() + "\n" + serveCommandsHelp());
        return 0;
    }
    if (command == "serve") return serveMain(argc - 2, argv + 2);
    printLine("robot-sim: give a command (see robot-sim --help)");
    return 2;
}
