/*
 * Builds gripperctl's whole command line with CLI11 and dispatches it to one runner.
 * addGlobalOptions, addCommandSubcommands and addToolCommands all bind into one TopLevel, whose
 * flags the subcommand callbacks set. runGripperctl checks the command word itself and cuts off a
 * session's own words with splitAtSession before CLI11 parses. It then tests TopLevel's flags to
 * run the command list, completion, the manual, doctor, a session, watch or a single daemon
 * command.
 */
#include "cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>

#include "completion.h"
#include "doctor.h"
#include "exchange.h"
#include "session.h"
#include "version.h"
#include "watch.h"

namespace gripperd::ctl {

namespace {

constexpr const char* kDescription =
    "gripperctl: talk to gripperd, the gripper daemon, and read its replies.\n"
    "Replies are decoded: JSON pretty-printed, feedback packets as flags and named status bits, the IO-Link\n"
    "state record as a table of named fields.";

constexpr const char* kFooter = R"(
Ports: the first-generation serial commands (grip, is-closed, ...), status, settings and batch
go to port 22446, which takes one command per connection. Second-generation commands end in
-v2 and go to port 22555, which keeps its connection: "session" runs several of them on one
connection. IO-Link commands (iol-*) are answered on both ports; they go to 22446, or to
22555 with --port 22555 or in a session. Options of the whole tool (--host, --port, --json
...) go before or after the command's name; for session and in its commands, before it.

Checks (is-*) wait until their condition holds, with a keep-alive packet every second shown
as "waiting"; --update-only looks once, --timeout MS gives up after MS milliseconds.

Exit status:
  0  done; for a check: the condition holds
  1  the command failed, was refused or not handled; for a check: the condition did not hold
  2  usage error
  3  the daemon is not reachable, or its reply could not be read

Examples:
  gripperctl grip --device 2
  gripperctl is-closed --device 1 --timeout 2000
  gripperctl session grip-v2 --device 1 -- is-closed-v2 --device 1 --timeout 3000
  gripperctl iol-state
  gripperctl iol-set --control-word 1 --device-mode 62 --grip-force 44
  gripperctl --json status --slave 1
  gripperctl --port 22555 raw '{"Command":"serialHub_S_IsReady_v2","CommandParam1":1,"CommandParam2":1}'
  gripperctl watch --interval 500
)";

// Everything the parse yields. Options and callbacks bind to its fields by reference, so it is
// declared before the CLI::App in runGripperctl and outlives it.
struct TopLevel {
    Settings settings;
    // Plain milliseconds from --timeout-ms; they become settings.waits.socket only after a
    // successful parse.
    int64_t timeoutMs = 5000;
    ParsedCommand parsed;
    std::vector<std::string> sessionWords;
    // Set by the subcommand callbacks, which CLI11 runs only for a subcommand that was given.
    bool session = false;
    bool watch = false;
    int64_t watchIntervalMs = 500;
    bool list = false;
    bool doctor = false;
    std::string completionShell;
    bool manual = false;
    DoctorSettings doctorSettings;
};

void addGlobalOptions(CLI::App& app, TopLevel& t) {
    // ValidIPV4 limits --host to a dotted IPv4 address; capture_default_str shows the current
    // value as the default in --help.
    app.add_option("--host", t.settings.host, "the daemon's address")->check(CLI::ValidIPV4)->capture_default_str();
    app.add_option("--port", t.settings.port,
                   "send to this port instead of the command's own (22446 one command per connection, 22555 "
                   "long-lived)");
    app.add_option("--timeout-ms", t.timeoutMs, "longest wait to connect and for each part of a reply")
        ->check(CLI::Range(int64_t{1}, int64_t{3'600'000}))
        ->capture_default_str();
    app.add_flag("--json", t.settings.json, "print each reply as one line of JSON, for scripts");
    app.add_flag("-v,--verbose", t.settings.verbose,
                 "after the lines decoded from a JSON reply (batch, status), the reply itself, pretty-printed");
    app.add_flag("--dry-run", t.settings.dryRun, "print the request instead of sending it");
}

void addToolCommands(CLI::App& app, TopLevel& t) {
    CLI::App* session = app.add_subcommand("session", "several commands on one connection to port 22555");
    session->group("Several commands");
    // The session's commands are not subcommands here: splitAtSession removes them before parsing,
    // so this parser sees only the word "session" itself.
    session->callback([&t] { t.session = true; });
    session->footer(
        "\nCommands are separated by --; with none, they are read from standard input, one per line\n"
        "(\"help\" lists them, \"quit\" or the end of input ends). Every command given is checked before\n"
        "the first is sent. Only the commands port 22555 answers: the -v2 ones, iol-* and raw.\n"
        "\nExamples:\n"
        "  gripperctl session motor-on-v2 --device 1 -- grip-v2 --device 1 -- is-closed-v2 --device 1\n"
        "  gripperctl session            (then type: grip-v2 --device 1)\n");

    CLI::App* watch = app.add_subcommand("watch", "follow the IO-Link gripper's state and print what changes");
    watch->group("Several commands");
    watch->add_option("--interval", t.watchIntervalMs, "milliseconds between two looks")
        ->check(CLI::Range(int64_t{10}, int64_t{3'600'000}))
        ->capture_default_str();
    watch->callback([&t] { t.watch = true; });
    watch->footer(
        "\nPolls iolHub_getGripperState_Num on one connection to port 22555: the whole state first,\n"
        "then a line for each field that changed, with the time. Ends with Ctrl-C.\n"
        "\nExample:\n  gripperctl watch --interval 200\n");

    CLI::App* list = app.add_subcommand("commands", "list every command with the daemon's name and port");
    list->group("Other");
    list->callback([&t] { t.list = true; });

    CLI::App* doctor = app.add_subcommand("doctor", "check what gripperd needs, one line each, with what to do");
    doctor->group("Other");
    doctor->add_flag("--iol-state", t.doctorSettings.readIolState,
                     "also read the IO-Link gripper's state (hands the serial line to the IO-Link thread)");
    doctor->callback([&t] { t.doctor = true; });

    CLI::App* completion = app.add_subcommand("completion", "print a completion script for bash or zsh");
    completion->group("Other");
    // A required positional argument: completion with no shell is a usage error, and IsMember
    // turns any word other than bash or zsh into one.
    completion->add_option("shell", t.completionShell, "bash or zsh")
        ->check(CLI::IsMember({"bash", "zsh"}))
        ->required();
    completion->footer(
        "\nExamples:\n"
        "  gripperctl completion bash > /etc/bash_completion.d/gripperctl\n"
        "  source <(gripperctl completion zsh)        (in ~/.zshrc)\n");

    // For the manual page's author: its OPTIONS and COMMANDS, from this very
    // definition. No group: not in the help.
    CLI::App* manual = app.add_subcommand("_manual", "the manual page's OPTIONS and COMMANDS in scdoc syntax");
    manual->group("");
    manual->callback([&t] { t.manual = true; });
    doctor->footer(
        "\nEach check prints one line: ok, warn or FAIL, and what to do when not ok. Exit status 1 when a\n"
        "check fails. Run as root (or as gripperd's user) to see the daemon's revision, PATH and open\n"
        "files. Doctor sends getRobotSettings to both ports: it changes nothing but the check time-out,\n"
        "which any message on port 22555 sets (back to 5000 ms).\n");
}

// The words of a session are its own commands, which the tool's parser would
// take for its own: they are cut off before it sees them, at the first word that
// is no option of the tool's and no option's value.
struct SplitArgs {
    // tool holds the words up to and including "session"; session holds everything after it, which
    // goes to runSession unparsed.
    std::vector<std::string> tool;
    std::vector<std::string> session;
};

// Where the command's name is: after the tool's options and their values.
size_t commandWordAt(const std::vector<std::string>& args) {
    // Only these three take a separate value word; every other word starting with '-' counts as
    // one word, "--port=22555" included.
    const std::vector<std::string> withValue = {"--host", "--port", "--timeout-ms"};
    size_t i = 0;
    while (i < args.size() && args[i].starts_with("-")) {
        const bool takesValue = std::find(withValue.begin(), withValue.end(), args[i]) != withValue.end();
        // Example: {"--port", "22555", "--json", "watch"} steps 0, 2, 3 and returns 3. A value
        // option as the last word moves i past the end, so callers test i against args.size().
        i += takesValue ? 2 : 1;
    }
    return i;
}

SplitArgs splitAtSession(const std::vector<std::string>& args) {
    const size_t i = commandWordAt(args);
    // Anything but a session keeps all its words for the tool's parser. For {"--json", "session",
    // "grip-v2", "--device", "1"}, the tool gets the first two words and the session the last
    // three.
    if (i >= args.size() || args[i] != "session") return {args, {}};
    return {std::vector<std::string>(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1),
            std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end())};
}

std::string commandList() {
    std::string out;
    for (const CommandSpec& c : commandTable()) {
        // Fixed column widths line the rows up; fmt pads a shorter name but never cuts a longer
        // one, which pushes the rest of that row to the right.
        out += fmt::format("{:<25} {:<33} {:<12} {}\n", c.name, c.command, portsText(c), c.summary);
    }
    return out;
}

}  // namespace

int runGripperctl(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                  bool interactive) {
    Io io{in, out, err};
    TopLevel t;
    CLI::App app(kDescription, "gripperctl");
    app.footer(kFooter);
    app.set_version_flag("--version", "gripperctl " + std::string(gripperctlVersion()), "print gripperctl's version");
    // One subcommand must be given; none is a parse error and returns the usage status.
    app.require_subcommand(1);
    // Options of the whole tool are also taken after the command's name.
    app.fallthrough();
    addGlobalOptions(app, t);
    addCommandSubcommands(app, t.parsed, false);
    addToolCommands(app, t);

    // The parser would only say a command is missing.
    const size_t at = commandWordAt(args);
    // Only the word in the command position is tested, since commandWordAt skips the options
    // before it. So "--json nosuch" is caught here with its own message, while an argument list
    // with no command word is left to require_subcommand.
    const auto named = [&](const CLI::App* sub) { return at < args.size() && sub->get_name() == args[at]; };
    if (at < args.size() && app.get_subcommands(named).empty()) {
        printError(io, "no command \"" + args[at] + "\" (gripperctl --help lists the commands)");
        return kExitUsage;
    }
    SplitArgs split = splitAtSession(args);
    // A session's --help is the session's own; its commands' help comes from within.
    if (!split.session.empty() && (split.session[0] == "--help" || split.session[0] == "-h")) {
        // Moving --help to the tool's words puts it after "session", where CLI11 prints that
        // subcommand's help; any later session words are dropped.
        split.tool.push_back("--help");
        split.session.clear();
    }
    // CLI11's vector overload of parse takes the arguments last word first, so the list is
    // reversed before it is passed.
    std::vector<std::string> reversed(split.tool.rbegin(), split.tool.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // Help goes to standard output with status 0, errors to standard error
        // with the usage status.
        if (e.get_exit_code() == 0) return app.exit(e, out, err);
        // Any other parse error, a bad option value for instance, gets a pointer to the help after
        // CLI11's own message.
        printError(io, std::string(e.what()) +
                           " (gripperctl --help lists the commands, gripperctl COMMAND --help "
                           "its options)");
        return kExitUsage;
    }
    // Set before the branches so that doctor, sessions, watch and single commands all use the same
    // wait.
    t.settings.waits.socket = std::chrono::milliseconds(t.timeoutMs);
    // Only one subcommand is taken, so at most one of these tool flags is set; when none is, the
    // subcommand was a daemon command whose options went into t.parsed.
    if (t.list) {
        out << commandList();
        return kExitOk;
    }
    if (!t.completionShell.empty()) {
        out << (t.completionShell == "zsh" ? zshCompletion(app) : bashCompletion(app));
        return kExitOk;
    }
    if (t.manual) {
        out << manualSections(app);
        return kExitOk;
    }
    if (t.doctor) {
        t.doctorSettings.host = t.settings.host;
        t.doctorSettings.waits = t.settings.waits;
        return runDoctor(t.doctorSettings, io);
    }
    if (t.session) return runSession(split.session, t.settings, io, interactive);
    if (t.watch) return runWatch(std::chrono::milliseconds(t.watchIntervalMs), t.settings, io);
    // resolve maps the parsed daemon command and its options to an invocation; an empty result
    // ends with the usage status.
    auto invocation = resolve(t.parsed);
    if (!invocation) {
        printError(io, "no such command; gripperctl --help lists them");
        return kExitUsage;
    }
    return runSingle(*invocation, t.settings, io);
}

}  // namespace gripperd::ctl
