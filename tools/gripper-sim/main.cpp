// gripper-sim: the simulated gripper module on a pseudo-terminal, as a program.
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/console_input.h"
#include "common/options.h"
#include "control.h"
#include "control_channel.h"
#include "gripper_sim.h"
#include "scenario.h"
#include "util/print.h"

using namespace gripperd;
using namespace gripperd::sim;

namespace {

// The whole --help text, printed followed by controlHelpText(). The list of known device ids is
// text only; --device-id takes any value up to 0xFFFFFF.
const char* kUsage =
    "Usage: gripper-sim --link PATH [options]\n"
    "       gripper-sim --send SOCKET COMMAND...   (one command to a running simulator)\n"
    "\n"
    "A simulated gripper module: Modbus RTU slave on a pseudo-terminal, with the command and\n"
    "status words of device ports 1 and 2 and the IO-Link gateway of device port 1 with an\n"
    "IO-Link gripper behind it. PATH becomes a symlink to the terminal (removed on exit).\n"
    "State changes are printed on standard output, one line each.\n"
    "\n"
    "Options:\n"
    "  --link PATH          symlink to create to the pseudo-terminal (required)\n"
    "  --control SOCKET     take commands on a Unix stream socket at SOCKET instead of\n"
    "                       standard input; any number of clients, each line answered on\n"
    "                       its connection (e.g. echo status | nc -U SOCKET)\n"
    "  --slave-id N         Modbus slave id to answer (default 1)\n"
    "  --device-id ID       IO-Link device id (default 0x020406)\n"
    "  --vendor-id ID       IO-Link vendor id (default 0x01A5)\n"
    "  --product-id TEXT    IO-Link product id (default SIM-GRIPPER-01)\n"
    "  --status-delay MS    time for a command word to reach the gripper behind its device port\n"
    "                       (default 50)\n"
    "  --stroke MS          the jaws' whole stroke at full speed (default 300); 0 puts them where\n"
    "                       they are sent at once\n"
    "  --scenario FILE      play the timed steps of FILE, one a line: at MS COMMAND (e.g.\n"
    "                       \"at 500 part 1 40\", \"at 1500 jam 1 30%\", \"at 3000 clear 1\"); MS counts\n"
    "                       from the start, # begins a comment, quit as a step ends the program\n"
    "  --trace              also print every request\n"
    "  --send SOCKET        send the rest of the line as one command to the simulator whose\n"
    "                       control socket is SOCKET and print its reply; exit status 0 on ok,\n"
    "                       1 on error, 3 when the simulator cannot be reached\n"
    "  --help               this text\n"
    "\n"
    "Ending: SIGINT, SIGTERM or the command quit; without --control also the end of\n"
    "standard input (so start it with --control to run it in the background).\n"
    "Each command's reply ends with a line \"ok\" or \"error: TEXT\".\n"
    "\n"
    "The line: K1 requests (0xFF 0xFF in front) and standard requests, functions 3, 4 and\n"
    "16; other functions get exception 1, registers it does not serve exception 2, bad\n"
    "quantities and values exception 3. Frames for other slaves and frames with a bad CRC\n"
    "get no reply; after 5 ms of silence, bytes that make no request are dropped.\n"
    "Requests that overlap an unanswered request are counted as collisions.\n"
    "\n"
    "Device ports (holding 4096-4097 and 4098-4099, input 512-513 and 515-516): after the\n"
    "status delay the command reaches the gripper, whose jaws move over a 60 mm stroke. Release\n"
    "opens them to 0 mm and shows released; grip closes them and shows gripped when they\n"
    "hold a part at the teach position (40 mm, +-1), closed when nothing stopped them;\n"
    "undefined position while they move, at start, on a part elsewhere or after a jam.\n"
    "Homing runs them to 0 mm, then shows homing ok (it stays); motor on shows motor on;\n"
    "a rising reset clears the error bit; the workpiece number is echoed. Release, grip and\n"
    "homing are ignored while the error bit is set. No part is between the jaws at start.\n"
    "\n"
    "Gateway (port status input 514): 32 -> mode 1 -> 65 -> handshake 1 -> 66; mode 0 goes\n"
    "back to 32, handshake 0 takes 64 to 65, an unplugged IO-Link device shows 0. ISDU\n"
    "reads (holding 4352, answer at input 552 and 768; from port status 65 on) of index 0\n"
    "(direct parameter page), 18 (product name), 19 (product id) and 24 (tag); others end\n"
    "with an ISDU error. Device information at input 257, process data in at 518 and out\n"
    "at 4100: in run, data ok (bit 12) follows control word bit 0; on its rising edge the\n"
    "IO-Link gripper takes over the block: device mode 3 switches the motor on (bit 1) and\n"
    "homes the jaws (bit 0), a grip mode (60, 62, 63, 70, 72, 73) moves them to the work\n"
    "position at the drive velocity (percent of full speed), stopping on a part. The status\n"
    "word shows in motion, move complete, base, teach, work or undefined position and error;\n"
    "the actual position (0.01 mm) follows the jaws. Back in IO modulation the IO-Link\n"
    "gripper is powered down.\n"
    "\n"
    "Known IO-Link device ids: 131334 131586 132102 132358 65538 132614 131335 131591\n"
    "131847 132103 132359 (any other 24-bit id is served as well).\n"
    "\n";

// Exit status 2 marks a command-line mistake, apart from 1 for start-up failures and the statuses
// of --send.
int usageError(const std::string& text) {
    printLine("gripper-sim: " + text + " (see --help)");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // An empty path means the option was not given; --link is required only when not sending.
    std::string linkPath, controlPath, scenarioPath, sendPath;
    std::vector<std::string> commandWords;
    SimOptions options;
    // Starts from IolIdentity's defaults; the id options overwrite single fields, and the
    // simulator takes the whole identity once it has started.
    IolIdentity identity;
    // The help text is ours (kUsage); the parser's own wording shows only in its errors.
    CLI::App app("A simulated gripper module", "gripper-sim");
    // A repeated option keeps its last value instead of failing: "--slave-id 2 --slave-id 3" uses
    // 3.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("--link", linkPath);
    app.add_option("--control", controlPath);
    // Numbers as the commands take them: decimal or 0x hex, from `min` to `max`.
    const auto number = [](uint64_t min, uint64_t max, auto keep) {
        return [=](const std::string& text) {
            const auto value = parseNumber(text);
            if (!value || *value < min || *value > max) return false;
            keep(*value);
            return true;
        };
    };
    // Modbus slave ids run from 1 to 247, since 0 is the broadcast address.
    console::addCheckedOption(app, "--slave-id",
                              number(1, 247, [&](uint64_t n) { options.slaveId = static_cast<uint8_t>(n); }));
    console::addCheckedOption(app, "--device-id",
                              number(0, 0xFFFFFF, [&](uint64_t n) { identity.deviceId = static_cast<uint32_t>(n); }));
    console::addCheckedOption(app, "--vendor-id",
                              number(0, 0xFFFF, [&](uint64_t n) { identity.vendorId = static_cast<uint16_t>(n); }));
    app.add_option("--product-id", identity.productId);
    // Both delays go up to 3'600'000 ms, one hour, and 0 is allowed.
    console::addCheckedOption(app, "--status-delay",
                              number(0, 3'600'000, [&](uint64_t n) { options.timing.statusDelay = Millis(n); }));
    console::addCheckedOption(app, "--stroke",
                              number(0, 3'600'000, [&](uint64_t n) { options.timing.fullStroke = Millis(n); }));
    app.add_option("--scenario", scenarioPath);
    app.add_flag("--trace", options.traceRequests);
    app.add_option("--send", sendPath);
    // The positional words after the options; with --send they form the command, otherwise any of
    // them is an error.
    app.add_option("command", commandWords)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        printRaw(std::string(kUsage) + controlHelpText());
        return 0;
    } catch (const CLI::ParseError& e) {
        return usageError(e.what());
    }
    // With --send the program is only a client and nothing of the simulator starts; the exit
    // status is sendControlCommand's.
    if (!sendPath.empty()) {
        if (commandWords.empty()) return usageError("--send SOCKET needs a command");
        std::string line;
        // The words are joined with single spaces: "--send S part 1 40" sends "part 1 40".
        for (const std::string& word : commandWords) line += (line.empty() ? "" : " ") + word;
        return sendControlCommand(sendPath, line);
    }
    // Without --send, a stray positional word is refused before anything is created.
    if (!commandWords.empty()) return usageError("unexpected '" + commandWords.front() + "'");
    if (linkPath.empty()) return usageError("--link PATH is required");
    std::vector<ScenarioStep> steps;
    if (!scenarioPath.empty()) {
        // The scenario loads before the simulator, terminal or link exist, so a bad file ends with
        // status 2 and leaves nothing behind.
        auto loaded = loadScenario(scenarioPath);
        if (!loaded.ok()) return usageError("--scenario " + loaded.error.text());
        steps = std::move(loaded.value);
    }

    // Signals arrive on a descriptor of the control loop; taken before the simulator's
    // thread starts so that it inherits the mask.
    auto signalFd = console::takeStopSignals();
    // If the stop signals cannot be taken, the program ends with 1 before the simulator's thread
    // exists.
    if (!signalFd.ok()) {
        printLine("gripper-sim: " + signalFd.error.text());
        return 1;
    }

    // Set before start, so every event line from the first one reaches standard output.
    options.onEvent = [](const std::string& line) { printLine(line); };
    auto started = GripperSim::start(options);
    if (!started.ok()) {
        printLine("gripper-sim: " + started.error.text());
        return 1;
    }
    GripperSim& sim = *started.value;
    // Set before the link exists, so a master that opens the link meets the configured device from
    // its first request.
    sim.setIolIdentity(identity);
    if (Error e = sim.createLink(linkPath)) {
        printLine("gripper-sim: " + e.text());
        return 1;
    }
    // The start-up line names both the terminal and the link, and says where commands are read.
    printLine("gripper-sim: slave " + std::to_string(options.slaveId) + " on " + sim.slavePath() + ", linked at " +
              linkPath + (controlPath.empty() ? ", commands on standard input" : ", commands on " + controlPath));

    // A step that asks to quit ends the program the way a signal does.
    std::unique_ptr<ScenarioPlayer> scenario;
    if (!scenarioPath.empty()) {
        printLine("gripper-sim: playing " + scenarioPath + " (" + std::to_string(steps.size()) + " steps)");
        // The player prints its lines like events. Its stop callback raises SIGTERM, which the
        // mask taken above sends to signalFd.
        scenario = std::make_unique<ScenarioPlayer>(
            sim, std::move(steps), [](const std::string& line) { printLine(line); }, [] { kill(getpid(), SIGTERM); });
    }

    int status = 0;
    // Without --control, commands come from standard input, and the end of input also stops the
    // program.
    if (controlPath.empty()) {
        console::serveStandardInput(signalFd.value.get(),
                                    [&sim](std::string_view line) { return runControlCommand(sim, line); });
    } else if (Error e = serveControlSocket(sim, signalFd.value.get(), controlPath)) {
        printLine("gripper-sim: " + e.text());
        status = 1;
    }
    // Reached on a signal, quit or end of input; on return scenario is destroyed before started,
    // which owns the simulator, since locals go in reverse order.
    printLine("gripper-sim: stopping");
    return status;
}
