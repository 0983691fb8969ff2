/*
 * Implements the gripper simulator's control console. runControlCommand splits a typed line into
 * words, looks the first word up in kCommands and calls that handler with the GripperSim. Handlers
 * read their arguments through Args, which keeps the text of a refusal, and return it through
 * failure. Most changes copy the simulator's current timing or identity, alter one field and set
 * the whole back. A handler that returns a default reply reports plain success.
 */
#include "control.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <type_traits>

#include "jaw_control.h"

namespace gripperd::sim {

namespace {

// Cut into reply lines by help and also returned by controlHelpText. Nothing checks it against
// kCommands, so a new command needs an entry in both.
const char* kHelp =
    "Commands (one per line; numbers in decimal or 0x hex; DEV is device port 1 or 2; GRIPPER is\n"
    "1 or 2, the gripper behind that device port, or iol, the IO-Link gripper):\n"
    "  help                         this list\n"
    "  status                       device ports, the grippers' jaws, gateway and counters\n"
    "  counters                     requests, replies, collisions, bytes during replies, dropped bytes\n"
    "  log [N]                      the last N requests (default 10)\n"
    "  clear-log                    forget the logged requests\n"
    "  delay NAME MS                set a delay: status (command -> status word), port (each port\n"
    "                               status step), isdu (ISDU read), pd (data ok of the IO-Link\n"
    "                               gripper), reply (before every reply), gap (silence that ends a\n"
    "                               burst of received bytes), stroke (the jaws' whole stroke at full\n"
    "                               speed, default 300; 0 puts them where they are sent at once)\n"
    "  part GRIPPER MM|none         a part between the jaws, which meet it at MM (0 to 60, decimals\n"
    "                               allowed; the device ports' teach position is 40), or none;\n"
    "                               on puts it at the teach position, off takes it away\n"
    "  jam GRIPPER [PERCENT]        the running or next move stops after PERCENT (default 50 %) of\n"
    "                               its way and the error rises; the jaws stay stuck until cleared\n"
    "  motor-fault GRIPPER          the motor does not switch on; a move or homing raises the error\n"
    "  homing-fault GRIPPER         a homing never finishes\n"
    "  clear GRIPPER                the gripper's faults gone and its error down\n"
    "  error DEV on|off             raise or clear the device's error bit (reset clears it too)\n"
    "  status-word DEV VALUE        set a device's status word\n"
    "  iol-device on|off            plug the IO-Link gripper in or out (port status 0 when out)\n"
    "  port-status STATUS [ERROR]   force the port status register (e.g. 16, 64, 128)\n"
    "  device-id ID                 IO-Link device id, e.g. 132102 or 0x020406\n"
    "  vendor-id ID                 IO-Link vendor id\n"
    "  product-id TEXT              IO-Link product id (the rest of the line)\n"
    "  product-name TEXT            IO-Link product name\n"
    "  tag TEXT                     IO-Link application-specific tag\n"
    "  fault KIND [N|always] [OPTIONS]\n"
    "                               arm a fault for the next N cases (default 1) or until cleared;\n"
    "                               KIND: no-reply, exception [code=N], bad-crc,\n"
    "                               split [pieces=N] [pause=MS], delay [ms=MS],\n"
    "                               trailing-byte [byte=N], noise [bytes=N] [byte=N] [pause=MS],\n"
    "                               other-slave [slave=N] (another slave answers instead),\n"
    "                               isdu-stuck, handshake-stuck, isdu-reject [index=N] (the\n"
    "                               device does not serve that index, default 19),\n"
    "                               babble [byte=N] [pause=MS] (the module chatters without end,\n"
    "                               until cleared);\n"
    "                               reply faults also take addr=N: only requests starting there\n"
    "  fault gone [ms=MS]|always    the module without power for MS (default 200) or until\n"
    "                               cleared; it comes back as after power-up\n"
    "  faults                       the armed faults\n"
    "  clear-faults                 disarm every fault\n"
    "  quit                         end the program\n";

// The rest of the line after the command word, for text arguments that may hold blanks.
std::string restOfLine(std::string_view line, std::string_view command) {
    // The command is the line's first word, so its first occurrence is where it stands. For "  tag
    // my tag " the find gives 2, the rest starts at 5, and trimming leaves "my tag".
    std::string_view rest = line.substr(line.find(command) + command.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
    return std::string(rest);
}

using console::CommandLine;
using console::failure;

// The arguments of a command, read one by one; a refused one leaves its error text.
struct Args {
    // words refers to the CommandLine's vector, so an Args must not outlive the line it reads.
    explicit Args(const CommandLine& line) : words(line.words) {}

    const std::vector<std::string_view>& words;
    // Holds the text of the most recent refusal, for the handler to pass to failure.
    std::string error;

    // An index past the last word gives "missing WHAT". A word that does not parse, or that
    // exceeds max, gives "bad WHAT 'word'"; with max 2, "3" gives "bad device port '3'".
    std::optional<uint64_t> number(size_t i, uint64_t max, const char* what) {
        if (i >= words.size()) {
            error = fmt::format("missing {}", what);
            return std::nullopt;
        }
        const auto value = parseNumber(words[i]);
        if (!value || *value > max) {
            error = fmt::format("bad {} '{}'", what, words[i]);
            return std::nullopt;
        }
        return value;
    }
    // Any word other than exactly "on" or "off", or no word at all, is refused.
    std::optional<bool> onOff(size_t i) {
        if (i < words.size() && words[i] == "on") return true;
        if (i < words.size() && words[i] == "off") return false;
        error = "expected on or off";
        return std::nullopt;
    }
    // number already allows only 0 to 2, and 0 is refused here, so only 1 or 2 comes back.
    std::optional<int> device(size_t i) {
        const auto value = number(i, 2, "device port");
        if (value && *value == 0) {
            error = "device port is 1 or 2";
            return std::nullopt;
        }
        return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
    }
};

// Device ports 1 and 2 come first, then the gateway, then the IO-Link gripper, then the lines from
// jawLines.
std::vector<std::string> statusLines(const GripperSim& sim) {
    std::vector<std::string> lines;
    for (int device = 1; device <= 2; ++device) {
        const DevicePortState port = sim.devicePort(device);
        lines.push_back(fmt::format("device {}: command word 0x{:08X}, status word {}, part {}", device,
                                    port.commandWord, describeStatusWord(port.statusWord),
                                    port.partPresent ? "present" : "absent"));
    }
    const GatewayState gw = sim.gateway();
    lines.push_back(fmt::format("gateway: mode {}, handshake {}, port status {} error {}, IO-Link device {}",
                                gw.modeSelection, gw.handshake, gw.portStatus, gw.portErrorCode,
                                gw.devicePresent ? "plugged" : "unplugged"));
    // The device id is printed both in decimal and as six hex digits, which covers its 24 bits.
    lines.push_back(
        fmt::format("IO-Link gripper: device id {} (0x{:06X}), vendor id 0x{:04X}, product id '{}', "
                    "status word 0x{:04X}, device mode {}, ISDU status {}",
                    gw.identity.deviceId, gw.identity.deviceId, gw.identity.vendorId, gw.identity.productId,
                    gw.statusWord, gw.deviceMode, gw.isduStatus));
    const std::vector<std::string> jaws = jawLines(sim);
    lines.insert(lines.end(), jaws.begin(), jaws.end());
    return lines;
}

std::string countersLine(const SimCounters& c) {
    return fmt::format("requests {}, replies {}, collisions {}, bytes during replies {}, dropped bytes {}", c.requests,
                       c.repliesWritten, c.collisions, c.bytesDuringReply, c.droppedBytes);
}

// The help text ends with a line feed, and textLines adds no empty line for it.
ControlReply help(GripperSim&, const CommandLine&) { return {true, console::textLines(kHelp), false}; }

ControlReply status(GripperSim& sim, const CommandLine&) {
    ControlReply reply{true, statusLines(sim), false};
    reply.lines.push_back(countersLine(sim.counters()));
    return reply;
}

ControlReply counters(GripperSim& sim, const CommandLine&) { return {true, {countersLine(sim.counters())}, false}; }

// COUNT runs from 0 to 1,000,000 and defaults to 10. With 25 entries and COUNT 10, from is 15, so
// entries 15 to 24 print; COUNT 0 prints nothing.
ControlReply showLog(GripperSim& sim, const CommandLine& line) {
    Args args(line);
    uint64_t count = 10;
    if (args.words.size() > 1) {
        const auto n = args.number(1, 1'000'000, "count");
        if (!n) return failure(args.error);
        count = *n;
    }
    ControlReply reply;
    const auto entries = sim.requestLog();
    const size_t from = entries.size() > count ? entries.size() - count : 0;
    for (size_t i = from; i < entries.size(); ++i) reply.lines.push_back(formatLogEntry(entries[i]));
    return reply;
}

ControlReply setDelay(GripperSim& sim, const CommandLine& line) {
    Args args(line);
    // The value is read before the name, so "delay foo" reports the missing delay rather than the
    // unknown name. Delays range up to an hour.
    const auto ms = args.number(2, 3'600'000, "delay");
    if (!ms) return failure(args.error);
    SimTiming timing = sim.timing();
    const std::string_view name = args.words.size() > 1 ? args.words[1] : "";
    const Millis value{static_cast<int64_t>(*ms)};
    if (name == "status")
        timing.statusDelay = value;
    else if (name == "port")
        timing.portDelay = value;
    else if (name == "isdu")
        timing.isduDelay = value;
    else if (name == "pd")
        timing.processDataDelay = value;
    else if (name == "reply")
        timing.replyDelay = value;
    else if (name == "gap")
        timing.silenceGap = value;
    else if (name == "stroke")
        timing.fullStroke = value;
    else
        return failure(fmt::format("unknown delay '{}'", name));
    sim.setTiming(timing);
    return {};
}

// Arms nothing unless every word is accepted, because injectFault is called only after the whole
// line has been checked.
ControlReply armFault(GripperSim& sim, const CommandLine& line) {
    Args args(line);
    if (args.words.size() < 2) return failure("missing fault kind");
    const auto kind = faultFromName(args.words[1]);
    if (!kind) return failure(fmt::format("unknown fault '{}'", args.words[1]));
    Fault fault;
    fault.kind = *kind;
    size_t i = 2;
    // A word without '=' right after the kind is the count. "always" stores times 0, which is why
    // a count of 0 is refused.
    if (i < args.words.size() && args.words[i].find('=') == std::string_view::npos) {
        if (args.words[i] == "always") {
            fault.times = 0;
        } else {
            const auto times = args.number(i, 1'000'000, "count");
            // A count that parses as 0 gets its own message; any other refusal uses the text Args
            // recorded.
            if (!times || *times == 0) return failure(times ? "count must be at least 1" : args.error);
            fault.times = static_cast<int>(*times);
        }
        ++i;
    }
    // Every remaining word must be KEY=VALUE, each key with its own range, and keys are accepted
    // whatever the fault kind. "code=300" and "pieces=0" are refused, and a repeated key keeps its
    // last value.
    for (; i < args.words.size(); ++i) {
        const std::string_view word = args.words[i];
        const size_t eq = word.find('=');
        if (eq == std::string_view::npos) return failure(fmt::format("expected KEY=VALUE, got '{}'", word));
        const std::string_view key = word.substr(0, eq);
        // parseNumber accepts decimal or 0x hex here as well, so "addr=0x10" sets address 16.
        const auto value = parseNumber(word.substr(eq + 1));
        if (!value) return failure(fmt::format("bad number in '{}'", word));
        if (key == "code" && *value <= 255)
            fault.exceptionCode = static_cast<uint8_t>(*value);
        else if (key == "pieces" && *value >= 1 && *value <= 256)
            fault.pieces = static_cast<int>(*value);
        else if (key == "pause" && *value <= 60'000)
            fault.pause = Millis(*value);
        else if (key == "ms" && *value <= 600'000)
            fault.delay = Millis(*value);
        else if (key == "byte" && *value <= 255)
            fault.extraByte = static_cast<uint8_t>(*value);
        else if (key == "addr" && *value <= 0xFFFF)
            fault.address = static_cast<uint16_t>(*value);
        else if (key == "bytes" && *value >= 1 && *value <= 100'000)
            fault.noiseBytes = static_cast<int>(*value);
        else if (key == "slave" && *value <= 247)
            fault.otherSlaveId = static_cast<uint8_t>(*value);
        else if (key == "index" && *value <= 0xFFFF)
            fault.isduIndex = static_cast<uint16_t>(*value);
        else
            return failure(fmt::format("option '{}' is unknown or out of range", word));
    }
    sim.injectFault(fault);
    return {};
}

// With no armed faults, the reply has no lines and prints only ok.
ControlReply showFaults(GripperSim& sim, const CommandLine&) {
    ControlReply reply;
    for (const Fault& fault : sim.faults()) reply.lines.push_back(describeFault(fault));
    return reply;
}

// "error DEV on|off".
template <void (GripperSim::*set)(int, bool)>
ControlReply switchDevice(GripperSim& sim, const CommandLine& line) {
    // `set` is the GripperSim setter to call. Only "error" uses it.
    Args args(line);
    const auto device = args.device(1);
    // The on/off word is read only when the device was accepted, so args.error holds the first
    // refusal.
    const auto on = device ? args.onOff(2) : std::nullopt;
    if (!on) return failure(args.error);
    (sim.*set)(*device, *on);
    return {};
}

ControlReply setStatusWord(GripperSim& sim, const CommandLine& line) {
    Args args(line);
    const auto device = args.device(1);
    // The status word is read only after the device port is accepted, and it is bounded to 32
    // bits.
    const auto word = device ? args.number(2, 0xFFFFFFFF, "status word") : std::nullopt;
    if (!word) return failure(args.error);
    sim.setStatusWord(*device, static_cast<uint32_t>(*word));
    return {};
}

ControlReply plugIolDevice(GripperSim& sim, const CommandLine& line) {
    Args args(line);
    const auto on = args.onOff(1);
    if (!on) return failure(args.error);
    sim.setIolDevicePresent(*on);
    return {};
}

// The error code is optional and defaults to 0; both values must fit in a byte.
ControlReply forcePortStatus(GripperSim& sim, const CommandLine& line) {
    Args args(line);
    const auto status = args.number(1, 255, "port status");
    if (!status) return failure(args.error);
    uint64_t errorCode = 0;
    if (args.words.size() > 2) {
        const auto code = args.number(2, 255, "error code");
        if (!code) return failure(args.error);
        errorCode = *code;
    }
    sim.forcePortStatus(static_cast<uint8_t>(*status), static_cast<uint8_t>(errorCode));
    return {};
}

// "device-id ID" and "vendor-id ID".
template <auto field>
ControlReply setIdentityNumber(GripperSim& sim, const CommandLine& line, uint64_t max, const char* what) {
    // max is checked before the cast, so the value fits the field's type; each table entry passes
    // its own limit.
    Args args(line);
    const auto id = args.number(1, max, what);
    if (!id) return failure(args.error);
    IolIdentity identity = sim.gateway().identity;
    // remove_reference_t is needed because identity.*field is an lvalue of the field's type.
    identity.*field = static_cast<std::remove_reference_t<decltype(identity.*field)>>(*id);
    sim.setIolIdentity(identity);
    return {};
}

// "product-id TEXT", "product-name TEXT" and "tag TEXT": the rest of the line, blanks and all.
template <std::string IolIdentity::*field>
ControlReply setIdentityText(GripperSim& sim, const CommandLine& line) {
    // No argument is required: "tag" on its own sets the tag to empty text.
    IolIdentity identity = sim.gateway().identity;
    // words[0] always exists here, because runControlCommand returns early on a line with no
    // words.
    identity.*field = restOfLine(line.text, line.words[0]);
    sim.setIolIdentity(identity);
    return {};
}

// std::less<> lets find and contains take the string_view word without building a std::string.
const console::CommandTable<GripperSim> kCommands = {
    {"help", help},
    {"status", status},
    {"counters", counters},
    {"log", showLog},
    {"clear-log",
     [](GripperSim& sim, const CommandLine&) {
         sim.clearRequestLog();
         return ControlReply{};
     }},
    {"delay", setDelay},
    {"part", partCommand},
    {"jam", jamCommand},
    {"motor-fault", motorFaultCommand},
    {"homing-fault", homingFaultCommand},
    {"clear", clearCommand},
    {"error", switchDevice<&GripperSim::setDeviceError>},
    {"status-word", setStatusWord},
    {"iol-device", plugIolDevice},
    {"port-status", forcePortStatus},
    // The device id has 24 bits, the vendor id 16.
    {"device-id",
     [](GripperSim& sim, const CommandLine& line) {
         return setIdentityNumber<&IolIdentity::deviceId>(sim, line, 0xFFFFFF, "device id");
     }},
    {"vendor-id",
     [](GripperSim& sim, const CommandLine& line) {
         return setIdentityNumber<&IolIdentity::vendorId>(sim, line, 0xFFFF, "vendor id");
     }},
    {"product-id", setIdentityText<&IolIdentity::productId>},
    {"product-name", setIdentityText<&IolIdentity::productName>},
    {"tag", setIdentityText<&IolIdentity::applicationTag>},
    {"fault", armFault},
    {"faults", showFaults},
    {"clear-faults",
     [](GripperSim& sim, const CommandLine&) {
         sim.clearFaults();
         return ControlReply{};
     }},
    {"quit",
     [](GripperSim&, const CommandLine&) {
         // The reply succeeds and sets quit; a LineCollector runs no further lines after it.
         return ControlReply{true, {}, true};
     }},
};

}  // namespace

const char* controlHelpText() { return kHelp; }

// Only looks the name up; no handler runs.
bool isControlCommand(std::string_view name) { return kCommands.contains(name); }

// "0x1F" gives 31, while "12a", "-1", values past 64 bits and empty text give nothing. The prefix
// counts only when digits follow it, so "0x" alone is read in decimal and refused.
std::optional<uint64_t> parseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

ControlReply runControlCommand(GripperSim& sim, std::string_view text) {
    const CommandLine line(text);
    // A line with no words gets a default, successful reply and runs no handler.
    if (line.words.empty()) return {};
    const auto command = kCommands.find(line.words[0]);
    // An unknown first word is refused with a hint to try help.
    if (command == kCommands.end()) return failure(fmt::format("unknown command '{}' (try help)", line.words[0]));
    return command->second(sim, line);
}

}  // namespace gripperd::sim
