/*
 * Turns one typed line into an action on a ServeSession. runServeCommand splits the line into
 * words, looks up the first word in kCommands and returns that handler's reply. The robot-value,
 * behaviour, period and raw handlers act on the PrimaryInterfaceServer through its own calls. The
 * settings handler edits the session's SettingsValues and SettingsProgramBehaviour, then rewrites
 * the whole settings file. Robot values are reached by name through member pointers, so one parser
 * and one formatter serve uint8_t, int32_t and float fields.
 */
#include "serve_commands.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

namespace gripperd::robotsim {

namespace {

// Used both by the help command, split into lines, and by serveCommandsHelp. The names listed
// under "set" are the short names of kFields.
const char* kHelp =
    "Commands (one per line; each answered by its lines and then \"ok\" or \"error: TEXT\"):\n"
    "  help                        this list\n"
    "  status                      robot values, behaviour, period, clients, counters, settings\n"
    "  set NAME VALUE              a robot value of the robot-state messages; NAME is one of\n"
    "                              connected enabled power program paused mode control range0\n"
    "                              range1 voltage current toolcom baud parity stopbits rxidle\n"
    "                              txidle outmode do0 do1 (or the field name, e.g. RobotPowerOn)\n"
    "  behaviour NAME [N] [mixed]  normal, silence (accept, send nothing), close (close every\n"
    "                              client at once), missing-toolmode, other-type [TYPE] (default\n"
    "                              20), wrong-length [BYTES] (added to the length field, default 3),\n"
    "                              short-subpackage [LENGTH] (its length field, default 3),\n"
    "                              short-fields [LENGTH] (tool communication cut to LENGTH bytes,\n"
    "                              default 14), oversized [BYTES] (the message, default 6000),\n"
    "                              joined [COUNT] (messages in one send, default 2); mixed: the\n"
    "                              wrong form on every second send only, normal ones between\n"
    "  raw HEX...                  send these bytes once to every client, e.g. raw 00 00 00 05 10\n"
    "  period MS                   time between two messages to a client\n"
    "  settings NAME VALUE         what the python stand-in reports (rewrites the settings file):\n"
    "                              program 0|1, power 0|1, voltage V, toolcom 0|1, outmode N,\n"
    "                              exit N, delay MS, hang 0|1, output TEXT (printed as given,\n"
    "                              \\n for a line feed; until the next value change)\n"
    "  quit                        end the program\n";

using Member = std::variant<uint8_t RobotValues::*, int32_t RobotValues::*, float RobotValues::*>;

// Both names are accepted by "set". The member pointer's type picks the variant alternative, and
// that alternative decides how the value is parsed and printed.
struct Field {
    std::string_view shortName;
    std::string_view fieldName;
    Member member;
};

// Looked up in order with the first match winning. This order is also the order of the robot line
// in "status".
constexpr std::array<Field, 20> kFields{{
    {"connected", "PhysicalRobotConnected", &RobotValues::PhysicalRobotConnected},
    {"enabled", "RealRobotEnabled", &RobotValues::RealRobotEnabled},
    {"power", "RobotPowerOn", &RobotValues::RobotPowerOn},
    {"program", "ProgramRunning", &RobotValues::ProgramRunning},
    {"paused", "ProgramPaused", &RobotValues::ProgramPaused},
    {"mode", "RobotMode", &RobotValues::RobotMode},
    {"control", "ControlMode", &RobotValues::ControlMode},
    {"range0", "AnalogInputRange0", &RobotValues::AnalogInputRange0},
    {"range1", "AnalogInputRange1", &RobotValues::AnalogInputRange1},
    {"voltage", "ToolOutputVoltage", &RobotValues::ToolOutputVoltage},
    {"current", "ToolCurrent", &RobotValues::ToolCurrent},
    {"toolcom", "ToolCommunicationIsEnabled", &RobotValues::ToolCommunicationIsEnabled},
    {"baud", "BaudRate", &RobotValues::BaudRate},
    {"parity", "Parity", &RobotValues::Parity},
    {"stopbits", "StopBits", &RobotValues::StopBits},
    {"rxidle", "RxIdleChars", &RobotValues::RxIdleChars},
    {"txidle", "TxIdleChars", &RobotValues::TxIdleChars},
    {"outmode", "ToolOutputMode", &RobotValues::ToolOutputMode},
    {"do0", "ToolModeDigitalOutput0", &RobotValues::ToolModeDigitalOutput0},
    {"do1", "ToolModeDigitalOutput1", &RobotValues::ToolModeDigitalOutput1},
}};

// Accepts only when the whole text is one number inside [min, max]. "12x" stops early, "300" for
// uint8_t is out of range, and "-1" for uint8_t is invalid, so each of these gives nullopt.
template <class T>
std::optional<T> parseNumber(std::string_view text, T min, T max) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

using console::CommandLine;
using console::failure;

// A uint8_t goes through std::to_string so it prints as a number. Other types use fmt's shortest
// form, so a float 24.0 shows as "24".
std::string fieldValue(const RobotValues& values, const Member& member) {
    return std::visit(
        [&](auto m) {
            if constexpr (std::is_same_v<decltype(m), uint8_t RobotValues::*>) {
                return std::to_string(values.*m);
            } else {
                return fmt::format("{}", values.*m);
            }
        },
        member);
}

// Sets one field from text; false when the text is no value for it.
bool setField(RobotValues& values, const Member& member, std::string_view text) {
    // The allowed range is the field type's full range: 0..255 for uint8_t, and from lowest() to
    // max() for int32_t and float. On bad text the field keeps its value.
    return std::visit(
        [&](auto m) {
            using T = std::remove_reference_t<decltype(values.*m)>;
            T low = std::numeric_limits<T>::lowest();
            if constexpr (std::is_same_v<T, uint8_t>) low = 0;
            const std::optional<T> value = parseNumber<T>(text, low, std::numeric_limits<T>::max());
            if (value) values.*m = *value;
            return value.has_value();
        },
        member);
}

// Only "set NAME VALUE" with exactly three words is accepted. On success it replies, for example,
// "robot: RobotPowerOn 1 -> 0".
CommandReply setValue(ServeSession& session, const CommandLine& line) {
    PrimaryInterfaceServer& server = session.server;
    const std::vector<std::string_view>& words = line.words;
    if (words.size() != 3) return failure("usage: set NAME VALUE");
    for (const Field& field : kFields) {
        if (words[1] != field.shortName && words[1] != field.fieldName) continue;
        std::string before, after;
        bool valid = false;
        // Reading, setting and reading again inside one updateValues call makes before and after
        // describe the same change. When the value is bad, after equals before.
        server.updateValues([&](RobotValues& values) {
            before = fieldValue(values, field.member);
            valid = setField(values, field.member, words[2]);
            after = fieldValue(values, field.member);
        });
        if (!valid) return failure(fmt::format("bad value for {}: {}", field.fieldName, words[2]));
        return CommandReply{true, {fmt::format("robot: {} {} -> {}", field.fieldName, before, after)}, false};
    }
    return failure(fmt::format("unknown value name: {} (see help)", words[1]));
}

// The number is appended only for kinds that take one, in the form "behaviour" accepts. The reply
// can therefore be typed back as a command.
std::string behaviourText(const BehaviourSetting& b) {
    std::string text = fmt::format("behaviour: {}", behaviourName(b.kind));
    if (b.kind == Behaviour::otherType) text += fmt::format(" {}", b.messageType);
    if (b.kind == Behaviour::wrongLength) text += fmt::format(" {}", b.lengthError);
    if (b.kind == Behaviour::shortSubPackage) text += fmt::format(" {}", b.shortLength);
    if (b.kind == Behaviour::shortFields) text += fmt::format(" {}", b.cutLength);
    if (b.kind == Behaviour::oversized) text += fmt::format(" {}", b.oversizedBytes);
    if (b.kind == Behaviour::joined) text += fmt::format(" {}", b.joinedCount);
    if (b.mixed) text += " mixed";
    return text;
}

// Takes two to four words. "mixed" counts only as the last word after the name, so "behaviour
// mixed" is read as a behaviour called mixed.
CommandReply setBehaviour(ServeSession& session, const CommandLine& line) {
    // Copied rather than referenced so that a trailing "mixed" can be popped off.
    std::vector<std::string_view> words = line.words;
    if (words.size() < 2 || words.size() > 4) return failure("usage: behaviour NAME [N] [mixed]");
    const std::optional<Behaviour> kind = behaviourFromName(words[1]);
    if (!kind) return failure(fmt::format("unknown behaviour: {} (see help)", words[1]));
    BehaviourSetting setting{.kind = *kind};
    if (words.back() == "mixed" && words.size() > 2) {
        if (!canBeMixed(*kind)) return failure(fmt::format("behaviour {} cannot be mixed", words[1]));
        setting.mixed = true;
        words.pop_back();
    }
    // Four words still left means two values, or a last word other than "mixed".
    if (words.size() == 4) return failure("usage: behaviour NAME [N] [mixed]");
    if (words.size() == 3) {
        std::optional<int32_t> number;
        // number is assigned only when the kind matches. An out-of-range value for the right kind,
        // or any value for a kind without one, falls through to the "takes no value" error. For
        // example, "behaviour oversized 4096 mixed" is rejected because 4096 is below 4097.
        if (*kind == Behaviour::otherType && (number = parseNumber<int32_t>(words[2], 0, 255))) {
            setting.messageType = static_cast<uint8_t>(*number);
        } else if (*kind == Behaviour::wrongLength && (number = parseNumber<int32_t>(words[2], -100000, 100000))) {
            setting.lengthError = *number;
        } else if (*kind == Behaviour::shortSubPackage && (number = parseNumber<int32_t>(words[2], -100000, 4))) {
            setting.shortLength = *number;
        } else if (*kind == Behaviour::shortFields && (number = parseNumber<int32_t>(words[2], 0, 25))) {
            setting.cutLength = *number;
        } else if (*kind == Behaviour::oversized && (number = parseNumber<int32_t>(words[2], 4097, 65536))) {
            setting.oversizedBytes = *number;
        } else if (*kind == Behaviour::joined && (number = parseNumber<int32_t>(words[2], 2, 100))) {
            setting.joinedCount = *number;
        } else {
            return failure(fmt::format("behaviour {} takes no value {}", words[1], words[2]));
        }
    }
    session.server.setBehaviour(setting);
    return CommandReply{true, {behaviourText(setting)}, false};
}

// All words after "raw" are joined, so "00 00 00 05 10" and "0000000510" give the same five bytes.
// An odd digit count is rejected before any byte is parsed.
CommandReply sendRaw(ServeSession& session, const CommandLine& line) {
    PrimaryInterfaceServer& server = session.server;
    const std::vector<std::string_view>& words = line.words;
    std::string hex;
    for (size_t i = 1; i < words.size(); ++i) hex += words[i];
    if (hex.empty() || hex.size() % 2 != 0) return failure("usage: raw HEX... (an even number of hex digits)");
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        uint8_t byte = 0;
        // Each byte is exactly two base-16 digits. "0x" parses only the "0", ends early and is
        // reported as not hex.
        const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
        if (ec != std::errc() || end != hex.data() + i + 2) return failure("not hex: " + hex.substr(i, 2));
        bytes.push_back(byte);
    }
    // Read before the bytes are moved into rawMessage. The byte count in the reply comes from hex
    // because bytes is empty after the move.
    const size_t clients = server.clientCount();
    server.rawMessage(std::move(bytes));
    return CommandReply{true, {fmt::format("raw: {} bytes to {} client(s)", hex.size() / 2, clients)}, false};
}

// Needs exactly one number from 1 to 3,600,000 ms. Zero and a missing value both give the usage
// error.
CommandReply setPeriod(ServeSession& session, const CommandLine& line) {
    const std::vector<std::string_view>& words = line.words;
    const std::optional<int> ms = words.size() == 2 ? parseNumber<int>(words[1], 1, 3'600'000) : std::nullopt;
    if (!ms) return failure("usage: period MS (1 or more)");
    session.server.setPeriod(std::chrono::milliseconds(*ms));
    return CommandReply{true, {fmt::format("period: {} ms", *ms)}, false};
}

// On a write failure the reply is the error, but the session keeps the in-memory change.
CommandReply writeSettings(const ServeSession& session) {
    if (Error e = writeSessionSettings(session)) return failure(e.text());
    const SettingsProgramBehaviour& b = session.settingsBehaviour;
    // Shown the way it is typed, so that the reply stays one line.
    std::string shown;
    for (char c : b.output) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    return CommandReply{true,
                        {fmt::format("settings: output {}, exit {}, delay {} ms{}", shown, b.exitStatus, b.delayMs,
                                     b.hang ? ", hangs" : "")},
                        false};
}

// Each accepted change edits the session first and then rewrites the whole file through
// writeSettings.
CommandReply changeSettings(ServeSession& session, const CommandLine& command) {
    const std::string_view line = command.text;
    const std::vector<std::string_view>& words = command.words;
    if (session.settingsPath.empty()) return failure("no settings file (start with --settings FILE)");
    if (words.size() < 3) return failure("usage: settings NAME VALUE");
    SettingsValues& v = session.settings;
    SettingsProgramBehaviour& b = session.settingsBehaviour;
    const std::string_view name = words[1];
    if (name == "output") {
        // The rest of the line as typed, blanks and all; escapes as in the file.
        std::string_view text = line.substr(static_cast<size_t>(words[2].data() - line.data()));
        while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        // Going through the file parser gives the same escapes as the file. Typing "settings
        // output [2, 24]\n" stores "[2, 24]" followed by a line feed.
        const Result<SettingsProgramBehaviour> parsed = parseSettingsProgramBehaviour("output=" + std::string(text));
        if (!parsed.ok()) return failure(parsed.error.text());
        b.output = parsed.value.output;
        return writeSettings(session);
    }
    // Every other setting takes one number: flags 0 or 1, delays in ms, the rest a byte.
    const bool isFlag = name == "program" || name == "power" || name == "toolcom" || name == "hang";
    // Parsing runs before the name is checked, so "settings foo 300" reports a bad command rather
    // than an unknown setting.
    const int max = isFlag ? 1 : name == "delay" ? 3'600'000 : 255;
    const std::optional<int> parsed = words.size() == 3 ? parseNumber<int>(words[2], 0, max) : std::nullopt;
    // Every range starts at 0, so -1 can only mean that parsing failed.
    const int n = parsed.value_or(-1);
    if (n < 0) return failure(fmt::format("bad settings command: {} (see help)", line));
    if (name == "program") {
        v.programRunning = n == 1;
    } else if (name == "power") {
        v.powerOn = n == 1;
    } else if (name == "toolcom") {
        v.toolCommunication = n == 1;
    } else if (name == "voltage") {
        v.toolVoltage = n;
    } else if (name == "outmode") {
        v.toolOutputMode = n;
    } else if (name == "exit") {
        b.exitStatus = n;
    } else if (name == "delay") {
        b.delayMs = n;
    } else if (name == "hang") {
        b.hang = n == 1;
    } else {
        return failure(fmt::format("unknown setting: {} (see help)", name));
    }
    // A value change brings back the list, replacing any output given as text.
    if (name != "exit" && name != "delay" && name != "hang") b.output = settingsList(v);
    return writeSettings(session);
}

// Robot values are copied once, so every field on the robot line comes from the same snapshot.
std::vector<std::string> statusLines(const ServeSession& session) {
    const PrimaryInterfaceServer& server = session.server;
    std::vector<std::string> lines;
    const RobotValues values = server.values();
    std::string robot = "robot:";
    for (const Field& field : kFields)
        robot += fmt::format(" {}={}", field.shortName, fieldValue(values, field.member));
    lines.push_back(robot);
    lines.push_back(behaviourText(server.behaviour()));
    const ServerCounters c = server.counters();
    lines.push_back(fmt::format("port {}, period {} ms, {} client(s), {} accepted, {} messages sent", server.port(),
                                server.period().count(), server.clientCount(), c.connectionsAccepted, c.messagesSent));
    if (session.settingsPath.empty()) {
        lines.push_back("settings: no file");
    } else {
        lines.push_back("settings: " + session.settingsPath);
        // Shows the behaviour as it is formatted for the file, escapes included, not as read back
        // from disk.
        const std::string text = formatSettingsProgramBehaviour(session.settingsBehaviour);
        size_t start = 0;
        // The text always ends in a line feed, so each piece is pushed and no empty trailing line
        // is added.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back("  " + text.substr(start, end - start));
        }
    }
    return lines;
}

// The lookup uses the exact first word, and both spellings of behaviour map to the same handler.
const console::CommandTable<ServeSession> kCommands = {
    {"help",
     [](ServeSession&, const CommandLine&) {
         return CommandReply{true, console::textLines(kHelp), false};
     }},
    {"status",
     [](ServeSession& session, const CommandLine&) {
         return CommandReply{true, statusLines(session), false};
     }},
    {"set", setValue},
    {"behaviour", setBehaviour},
    {"behavior", setBehaviour},
    {"raw", sendRaw},
    {"period", setPeriod},
    {"settings", changeSettings},
    {"quit",
     [](ServeSession&, const CommandLine&) {
         // The only reply here that sets its third field, which asks the program to end.
         return CommandReply{true, {}, true};
     }},
};

}  // namespace

// A blank line and an unknown first word each get an error reply, and neither reaches a handler.
CommandReply runServeCommand(ServeSession& session, std::string_view text) {
    const CommandLine line(text);
    if (line.words.empty()) return failure("empty command");
    const auto command = kCommands.find(line.words[0]);
    if (command == kCommands.end()) return failure(fmt::format("unknown command: {} (see help)", line.words[0]));
    return command->second(session, line);
}

// Without a path it returns an empty Error, which callers treat as success.
Error writeSessionSettings(const ServeSession& session) {
    if (session.settingsPath.empty()) return {};
    return writeSettingsProgramBehaviour(session.settingsPath, session.settingsBehaviour);
}

const char* serveCommandsHelp() { return kHelp; }

}  // namespace gripperd::robotsim
