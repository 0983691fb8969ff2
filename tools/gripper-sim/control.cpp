#include "control.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

namespace gripperd::sim {

namespace {

const char* kHelp =
    "Commands (one per line; numbers in decimal or 0x hex; DEV is device port 1 or 2):\n"
    "  help                         this list\n"
    "  status                       device ports, gateway and counters\n"
    "  counters                     requests, replies, collisions, bytes during replies, dropped bytes\n"
    "  log [N]                      the last N requests (default 10)\n"
    "  clear-log                    forget the logged requests\n"
    "  delay NAME MS                set a delay: status (command -> status word), port (each port\n"
    "                               status step), isdu (ISDU read), pd (data ok of the IO-Link\n"
    "                               gripper), reply (before every reply), gap (silence that ends a\n"
    "                               burst of received bytes)\n"
    "  part DEV on|off              a part in the jaws: grip shows gripped (on) or closed (off)\n"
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
    "                               isdu-stuck, handshake-stuck;\n"
    "                               reply faults also take addr=N: only requests starting there\n"
    "  faults                       the armed faults\n"
    "  clear-faults                 disarm every fault\n"
    "  quit                         end the program\n";

std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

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

// The rest of the line after the command word, for text arguments that may hold blanks.
std::string restOfLine(std::string_view line, std::string_view command) {
    std::string_view rest = line.substr(line.find(command) + command.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
    return std::string(rest);
}

ControlReply failure(std::string text) {
    ControlReply reply;
    reply.ok = false;
    reply.lines.push_back(std::move(text));
    return reply;
}

struct Args {
    std::vector<std::string_view> words;
    std::string error;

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
    std::optional<bool> onOff(size_t i) {
        if (i < words.size() && words[i] == "on") return true;
        if (i < words.size() && words[i] == "off") return false;
        error = "expected on or off";
        return std::nullopt;
    }
    std::optional<int> device(size_t i) {
        const auto value = number(i, 2, "device port");
        if (value && *value == 0) {
            error = "device port is 1 or 2";
            return std::nullopt;
        }
        return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
    }
};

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
    lines.push_back(
        fmt::format("IO-Link gripper: device id {} (0x{:06X}), vendor id 0x{:04X}, product id '{}', "
                    "status word 0x{:04X}, device mode {}, ISDU status {}",
                    gw.identity.deviceId, gw.identity.deviceId, gw.identity.vendorId, gw.identity.productId,
                    gw.statusWord, gw.deviceMode, gw.isduStatus));
    return lines;
}

std::string countersLine(const SimCounters& c) {
    return fmt::format("requests {}, replies {}, collisions {}, bytes during replies {}, dropped bytes {}", c.requests,
                       c.repliesWritten, c.collisions, c.bytesDuringReply, c.droppedBytes);
}

ControlReply setDelay(GripperSim& sim, Args& args) {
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
    else
        return failure(fmt::format("unknown delay '{}'", name));
    sim.setTiming(timing);
    return {};
}

ControlReply armFault(GripperSim& sim, Args& args) {
    if (args.words.size() < 2) return failure("missing fault kind");
    const auto kind = faultFromName(args.words[1]);
    if (!kind) return failure(fmt::format("unknown fault '{}'", args.words[1]));
    Fault fault;
    fault.kind = *kind;
    size_t i = 2;
    if (i < args.words.size() && args.words[i].find('=') == std::string_view::npos) {
        if (args.words[i] == "always") {
            fault.times = 0;
        } else {
            const auto times = args.number(i, 1'000'000, "count");
            if (!times || *times == 0) return failure(times ? "count must be at least 1" : args.error);
            fault.times = static_cast<int>(*times);
        }
        ++i;
    }
    for (; i < args.words.size(); ++i) {
        const std::string_view word = args.words[i];
        const size_t eq = word.find('=');
        if (eq == std::string_view::npos) return failure(fmt::format("expected KEY=VALUE, got '{}'", word));
        const std::string_view key = word.substr(0, eq);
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
        else
            return failure(fmt::format("option '{}' is unknown or out of range", word));
    }
    sim.injectFault(fault);
    return {};
}

}  // namespace

const char* controlHelpText() { return kHelp; }

std::string formatControlReply(const ControlReply& reply) {
    std::string text;
    const size_t body = reply.ok ? reply.lines.size() : (reply.lines.empty() ? 0 : reply.lines.size() - 1);
    for (size_t i = 0; i < body; ++i) text += reply.lines[i] + "\n";
    if (reply.ok) {
        text += "ok\n";
    } else {
        text += "error: " + (reply.lines.empty() ? std::string("failed") : reply.lines.back()) + "\n";
    }
    return text;
}

ControlReply runControlCommand(GripperSim& sim, std::string_view line) {
    Args args{splitWords(line), {}};
    if (args.words.empty()) return {};
    const std::string_view command = args.words[0];
    ControlReply reply;

    if (command == "help") {
        std::string_view help = kHelp;
        while (!help.empty()) {
            const size_t end = help.find('\n');
            reply.lines.emplace_back(help.substr(0, end));
            help.remove_prefix(end == std::string_view::npos ? help.size() : end + 1);
        }
    } else if (command == "status") {
        reply.lines = statusLines(sim);
        reply.lines.push_back(countersLine(sim.counters()));
    } else if (command == "counters") {
        reply.lines.push_back(countersLine(sim.counters()));
    } else if (command == "log") {
        uint64_t count = 10;
        if (args.words.size() > 1) {
            const auto n = args.number(1, 1'000'000, "count");
            if (!n) return failure(args.error);
            count = *n;
        }
        const auto entries = sim.requestLog();
        const size_t from = entries.size() > count ? entries.size() - count : 0;
        for (size_t i = from; i < entries.size(); ++i) reply.lines.push_back(formatLogEntry(entries[i]));
    } else if (command == "clear-log") {
        sim.clearRequestLog();
    } else if (command == "delay") {
        return setDelay(sim, args);
    } else if (command == "part" || command == "error") {
        const auto device = args.device(1);
        const auto on = device ? args.onOff(2) : std::nullopt;
        if (!on) return failure(args.error);
        if (command == "part")
            sim.setPartPresent(*device, *on);
        else
            sim.setDeviceError(*device, *on);
    } else if (command == "status-word") {
        const auto device = args.device(1);
        const auto word = device ? args.number(2, 0xFFFFFFFF, "status word") : std::nullopt;
        if (!word) return failure(args.error);
        sim.setStatusWord(*device, static_cast<uint32_t>(*word));
    } else if (command == "iol-device") {
        const auto on = args.onOff(1);
        if (!on) return failure(args.error);
        sim.setIolDevicePresent(*on);
    } else if (command == "port-status") {
        const auto status = args.number(1, 255, "port status");
        if (!status) return failure(args.error);
        uint64_t errorCode = 0;
        if (args.words.size() > 2) {
            const auto code = args.number(2, 255, "error code");
            if (!code) return failure(args.error);
            errorCode = *code;
        }
        sim.forcePortStatus(static_cast<uint8_t>(*status), static_cast<uint8_t>(errorCode));
    } else if (command == "device-id" || command == "vendor-id") {
        const bool device = command == "device-id";
        const auto id = args.number(1, device ? 0xFFFFFF : 0xFFFF, device ? "device id" : "vendor id");
        if (!id) return failure(args.error);
        IolIdentity identity = sim.gateway().identity;
        if (device)
            identity.deviceId = static_cast<uint32_t>(*id);
        else
            identity.vendorId = static_cast<uint16_t>(*id);
        sim.setIolIdentity(identity);
    } else if (command == "product-id" || command == "product-name" || command == "tag") {
        IolIdentity identity = sim.gateway().identity;
        const std::string text = restOfLine(line, command);
        if (command == "product-id")
            identity.productId = text;
        else if (command == "product-name")
            identity.productName = text;
        else
            identity.applicationTag = text;
        sim.setIolIdentity(identity);
    } else if (command == "fault") {
        return armFault(sim, args);
    } else if (command == "faults") {
        for (const Fault& fault : sim.faults()) reply.lines.push_back(describeFault(fault));
    } else if (command == "clear-faults") {
        sim.clearFaults();
    } else if (command == "quit") {
        reply.quit = true;
    } else {
        return failure(fmt::format("unknown command '{}' (try help)", command));
    }
    return reply;
}

}  // namespace gripperd::sim
