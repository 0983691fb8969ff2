/*
 * Builds the CLI11 subcommands from the command table and turns what the parser filled in back
 * into one table entry. Entries are grouped by the first word of their name, so "x open" and "x
 * close" share one subcommand, whose options, help footer and summary come from the group's
 * entries. Each subcommand's options and callback write into one shared ParsedCommand, which must
 * outlive the parse because the callbacks hold it by reference. After the parse, resolve rebuilds
 * the full table name from the group, the --text and --store flags and the positional word, then
 * looks it up with findCommand. The "raw" subcommand bypasses the table.
 */
#include "invocation.h"

#include <CLI/CLI.hpp>

#include <map>
#include <vector>

#include "krelioTypes/constants.h"

namespace gripperd::ctl {

namespace {

// When the name has no space, find returns npos and substr keeps the whole name; "iol-view open"
// gives "iol-view".
std::string firstWord(std::string_view name) { return std::string(name.substr(0, name.find(' '))); }

// Everything after the first space, or empty without one: "iol-view open" gives "open", and "x
// --text" gives "--text".
std::string_view restOf(std::string_view name) {
    const size_t space = name.find(' ');
    return space == std::string_view::npos ? std::string_view() : name.substr(space + 1);
}

void addDevice(CLI::App& sub, CommandOptions& o) {
    sub.add_option("-d,--device", o.device, "device port of the serial gripper module: 1 or 2 (CommandParam1)")
        ->check(CLI::IsMember({1, 2}))
        ->capture_default_str();
}

// longLived changes only the help text of --timeout. Range(1, INT32_MAX) rejects a time-out of
// zero or less.
void addCheckOptions(CLI::App& sub, CommandOptions& o, bool longLived) {
    auto* once = sub.add_flag("-u,--update-only", o.updateOnly, "look once and answer, do not wait (flag bit 0)");
    auto* enable = sub.add_flag("--enable-timeout", o.enableTimeout,
                                "give up after the daemon's check time-out, 5000 ms unless set otherwise (flag bit 1)");
    // --flags excludes both flags, so the bits of CommandParam2 cannot be given in two ways at
    // once.
    sub.add_option("--flags", o.flags, "CommandParam2 as a number: 1 update only, 2 enable time-out, 3 both")
        ->excludes(once)
        ->excludes(enable);
    sub.add_option("--timeout", o.timeoutMs,
                   longLived ? "give up after MS milliseconds (CommandParam4; enables the time-out)"
                             : "give up after MS milliseconds (enables the time-out; the daemon keeps one check "
                               "time-out for both ports, so it is first set over port 22555)")
        ->check(CLI::Range(1, INT32_MAX))
        ->type_name("MS");
}

void addProcessData(CLI::App& sub, CommandOptions& o) {
    ProcessData& pd = o.processData;
    sub.add_flag("--keep", o.keep,
                 "fields not given keep their current values (read from the gripper's state first; "
                 "WorkpieceNr is not in it and is sent as 0 unless given)");
    // These checks bound the values the parser accepts: 0-255 for the byte fields and 0-65535 for
    // the word fields.
    const CLI::Range byte(0u, 255u);
    const CLI::Range word(0u, 65535u);
    sub.add_option("--control-word", pd.ControlWord, "ControlWord")->check(word);
    sub.add_option("--device-mode", pd.DeviceMode, "DeviceMode (3 switches the motor on)")->check(byte);
    sub.add_option("-w,--workpiece", pd.WorkpieceNr, "WorkpieceNr")->check(byte);
    sub.add_option("--position-tolerance", pd.PositionTolerance, "PositionTolerance")->check(byte);
    sub.add_option("--grip-force", pd.GripForce, "GripForce")->check(byte);
    sub.add_option("--drive-velocity", pd.DriveVelocity, "DriveVelocity")->check(byte);
    sub.add_option("--base-position", pd.BasePosition, "BasePosition")->check(word);
    sub.add_option("--shift-position", pd.ShiftPosition, "ShiftPosition")->check(word);
    sub.add_option("--teach-position", pd.TeachPosition, "TeachPosition")->check(word);
    sub.add_option("--work-position", pd.WorkPosition, "WorkPosition")->check(word);
}

// Picks the examples from the first entry's params bits, in the order batch, process data, check,
// slave, device. The check and device examples add --workpiece when kWorkpiece is set, because
// that option is then required.
std::string examplesOf(const std::string& group, const std::vector<const CommandSpec*>& specs) {
    const CommandSpec& s = *specs.front();
    std::string text = "\nExamples:\n";
    if (s.params & kBatch) return text + "  gripperctl batch RIR_1 RHR_1\n  gripperctl batch WHR_1=0x00020000 RIR_1\n";
    if (s.params & kProcessData) {
        return text + "  gripperctl " + group + " --control-word 1 --device-mode 62 --grip-force 44\n  gripperctl " +
               group +
               " --grip-force 40 --keep\n"
               "Fields left out are sent as 0, as the daemon replaces the whole block, unless --keep.\n";
    }
    if (s.params & kCheck) {
        const std::string wp = s.params & kWorkpiece ? " --workpiece 3" : "";
        return text + "  gripperctl " + group + " --device 1" + wp + " --timeout 2000\n  gripperctl " + group +
               " --device 2" + wp + " --update-only\n";
    }
    if (s.params & kSlave) return text + "  gripperctl status --slave 1\n";
    if (s.params & kDevice) {
        return text + "  gripperctl " + group + " --device 2" + (s.params & kWorkpiece ? " --workpiece 3" : "") + "\n";
    }
    // No option bits matched, so each variant is listed by its full name, for example "gripperctl
    // iol-view open".
    for (const CommandSpec* v : specs) text += "  gripperctl " + std::string(v->name) + "\n";
    return text;
}

// The summary for the list of commands; the variants, the daemon's names and
// the ports for the command's own help.
std::string detailsOf(const std::vector<const CommandSpec*>& specs) {
    std::string text;
    for (const CommandSpec* s : specs) {
        // Only variants with words after the group get a line, such as "  open: <summary>".
        if (!restOf(s->name).empty()) text += fmt::format("  {}: {}\n", restOf(s->name), s->summary);
    }
    const CommandSpec& s = *specs.front();
    // The port line is taken from the first entry alone.
    const char* ports = s.ports == kBothPorts ? "ports 22446 and 22555"
                        : s.ports == kOneShot ? "port 22446"
                                              : "port 22555";
    text += "Sends " + std::string(s.command);
    // Every daemon command of the group is named, separated by commas.
    for (size_t i = 1; i < specs.size(); ++i) text += ", " + std::string(specs[i]->command);
    return text + "; answered on " + ports + ".\n";
}

// A command picked by a word ("iol-view open") is listed with its words.
std::string summaryOf(const std::vector<const CommandSpec*>& specs) {
    const std::string_view rest = restOf(specs.front()->name);
    // With no second word, or with a flag as the second word, the first summary stands for the
    // whole group. Otherwise the summary joins "word: summary" for each entry with "; ".
    if (rest.empty() || rest.starts_with("--")) return std::string(specs.front()->summary);
    std::vector<std::string> parts;
    for (const CommandSpec* s : specs) parts.push_back(fmt::format("{}: {}", restOf(s->name), s->summary));
    return fmt::format("{}", fmt::join(parts, "; "));
}

}  // namespace

// The help group is chosen by the daemon command's prefix; serial commands are further split by
// their ports field.
std::string_view groupOf(const CommandSpec& spec) {
    if (spec.command.starts_with("iolHub_")) return "IO-Link gripper (ports 22446 and 22555)";
    if (spec.command.starts_with("serialHub_")) {
        return spec.ports == kOneShot ? "Serial gripper, first generation (port 22446)"
                                      : "Serial gripper, second generation (port 22555)";
    }
    return "Robot and registers (port 22446)";
}

void addCommandSubcommands(CLI::App& app, ParsedCommand& parsed, bool inSession) {
    // The map collects the entries of each group, and order keeps the groups in the table's
    // first-appearance order, because std::map would sort them by name.
    std::map<std::string, std::vector<const CommandSpec*>> groups;
    std::vector<std::string> order;
    for (const CommandSpec& spec : commandTable()) {
        // Inside a session, entries whose ports lack the kLongLived bit are left out.
        if (inSession && !(spec.ports & kLongLived)) continue;
        const std::string group = firstWord(spec.name);
        if (!groups.count(group)) order.push_back(group);
        groups[group].push_back(&spec);
    }
    for (const std::string& group : order) {
        const auto& specs = groups[group];
        // The group's options are taken from its first entry's params and ports alone.
        const CommandSpec& first = *specs.front();
        CLI::App* sub = app.add_subcommand(group, summaryOf(specs));
        sub->group(std::string(groupOf(first)));
        sub->footer(detailsOf(specs) + examplesOf(group, specs));
        // group is captured by copy, because the loop's reference does not outlive the loop.
        // parsed is captured by reference.
        sub->callback([&parsed, group] { parsed.group = group; });
        // Every subcommand writes into the same CommandOptions.
        CommandOptions& o = parsed.options;
        if (first.params & kDevice) addDevice(*sub, o);
        // The long-lived help is used only when ports equals kLongLived exactly.
        if (first.params & kCheck) addCheckOptions(*sub, o, first.ports == kLongLived);
        if (first.params & kWorkpiece) {
            sub->add_option("-w,--workpiece", o.workpiece, "workpiece number 0-15")
                ->check(CLI::Range(0, 15))
                ->required();
        }
        if (first.params & kSlave) {
            sub->add_option("--slave", o.slave, "which device's words: 1 or 2 (0 has none) (SlaveId)")
                ->check(CLI::Range(0, 2))
                ->default_str("1");
        }
        if (first.params & kBatch) {
            sub->add_option("items", o.batch, "RIR_1 RIR_2 RHR_1 RHR_2 (reads), WHR_1=DATA WHR_2=DATA (writes)")
                ->required();
        }
        if (first.params & kProcessData) addProcessData(*sub, o);
        std::vector<std::string> words;
        CLI::Option* text = nullptr;
        // Variants named "--text" or "--store" become flags. Any other second word becomes one of
        // the allowed values of the positional "what".
        for (const CommandSpec* s : specs) {
            const std::string rest(restOf(s->name));
            if (rest == "--text") text = sub->add_flag("--text", parsed.text, std::string(s->summary));
            if (rest == "--store") {
                auto* store = sub->add_flag("--store", parsed.store, std::string(s->summary));
                // The exclusion is set only if --text was added earlier in this loop, so it
                // depends on the table listing "--text" before "--store".
                if (text) store->excludes(text);
            }
            if (!rest.empty() && !rest.starts_with("--")) words.push_back(rest);
        }
        // The positional is required, and IsMember limits it to the group's words.
        if (!words.empty()) {
            sub->add_option("what", parsed.variant, fmt::format("{}", fmt::join(words, " or ")))
                ->check(CLI::IsMember(words))
                ->required();
        }
    }
    // "raw" is added whether or not the parser runs in a session.
    CLI::App* raw = app.add_subcommand(
        "raw", "send a JSON message as it is and show the reply, decoded by the form of its \"Command\"");
    raw->group("Other");
    raw->add_option("json", parsed.rawJson, "the message, e.g. '{\"Command\":\"getRobotSettings\"}'")->required();
    // The session footer leaves out the program name and --port.
    raw->footer(inSession ? "\nExample:\n  raw '{\"Command\":\"iolHub_getGripperState_Num\"}'\n"
                          : "\nExamples:\n  gripperctl raw '{\"Command\":\"getRobotSettings\"}'\n"
                            "  gripperctl --port 22555 raw '{\"Command\":\"serialHub_S_IsClosed_v2\","
                            "\"CommandParam1\":1,\"CommandParam2\":1}'\n"
                            "Port 22446 unless --port; single quotes are turned into double quotes by the daemon.\n");
    raw->callback([&parsed] { parsed.group = "raw"; });
}

std::optional<Invocation> resolve(const ParsedCommand& parsed) {
    // An empty group means that no subcommand's callback ran.
    if (parsed.group.empty()) return std::nullopt;
    Invocation inv;
    // The options are copied even for raw, where they go unused.
    inv.options = parsed.options;
    if (parsed.group == "raw") {
        inv.rawJson = parsed.rawJson;
        return inv;
    }
    // The name is rebuilt in the order group, --text, --store, word; group "iol-view" with variant
    // "open" gives "iol-view open".
    std::string name = parsed.group;
    if (parsed.text) name += " --text";
    if (parsed.store) name += " --store";
    if (!parsed.variant.empty()) name += " " + parsed.variant;
    inv.spec = findCommand(name);
    // A name missing from the table also gives nothing, the same as when no command was given.
    if (!inv.spec) return std::nullopt;
    return inv;
}

}  // namespace gripperd::ctl
