#include "device_ports.h"

#include <fmt/format.h>

namespace gripperd::sim {

namespace {

constexpr uint32_t kCmdRelease = 1u << 16;
constexpr uint32_t kCmdGrip = 1u << 17;
constexpr uint32_t kCmdReset = 1u << 18;
constexpr uint32_t kCmdMotorOn = 1u << 19;
constexpr uint32_t kCmdHoming = 1u << 20;

constexpr uint32_t kStReleased = 1u << 16;
constexpr uint32_t kStGripped = 1u << 17;
constexpr uint32_t kStClosed = 1u << 18;
constexpr uint32_t kStUndefined = 1u << 19;
constexpr uint32_t kStError = 1u << 20;
constexpr uint32_t kStMotorOn = 1u << 21;
constexpr uint32_t kStHomingOk = 1u << 22;
constexpr uint32_t kWorkpieceMask = 0x0F000000;
constexpr uint32_t kPositionBits = kStReleased | kStGripped | kStClosed | kStUndefined;

int portIndex(int device) { return device == 2 ? 1 : 0; }

}  // namespace

std::string describeStatusWord(uint32_t word) {
    std::string names;
    auto add = [&](uint32_t bit, const char* name) {
        if (word & bit) names += fmt::format("{}{}", names.empty() ? "" : " ", name);
    };
    add(kStReleased, "released");
    add(kStGripped, "gripped");
    add(kStClosed, "closed");
    add(kStUndefined, "undefined-position");
    add(kStError, "error");
    add(kStMotorOn, "motor-on");
    add(kStHomingOk, "homing-ok");
    names += fmt::format("{}wp={}", names.empty() ? "" : " ", (word & kWorkpieceMask) >> 24);
    return fmt::format("0x{:08X} ({})", word, names);
}

std::optional<std::pair<int, int>> DevicePorts::locateCommand(uint16_t address) {
    if (address >= kCommandAddress[0] && address < kCommandAddress[0] + 4) {
        const int offset = address - kCommandAddress[0];
        return std::pair{offset / 2, offset % 2};
    }
    return std::nullopt;
}

std::optional<uint16_t> DevicePorts::readHolding(uint16_t address) const {
    const auto at = locateCommand(address);
    if (!at) return std::nullopt;
    const uint32_t word = ports_[at->first].command;
    return static_cast<uint16_t>(at->second == 0 ? word >> 16 : word & 0xFFFF);
}

std::optional<uint16_t> DevicePorts::readInput(uint16_t address) const {
    for (int i = 0; i < 2; ++i) {
        if (address == kStatusAddress[i]) return static_cast<uint16_t>(ports_[i].status >> 16);
        if (address == kStatusAddress[i] + 1) return static_cast<uint16_t>(ports_[i].status & 0xFFFF);
    }
    return std::nullopt;
}

bool DevicePorts::servesHolding(uint16_t address) const { return locateCommand(address).has_value(); }

void DevicePorts::writeHolding(uint16_t address, uint16_t value) {
    const auto at = locateCommand(address);
    if (!at) return;
    Port& port = ports_[at->first];
    if (at->second == 0) {
        port.command = (port.command & 0x0000FFFF) | (uint32_t{value} << 16);
    } else {
        port.command = (port.command & 0xFFFF0000) | value;
    }
    port.written = true;
}

void DevicePorts::commit(TimePoint now) {
    for (int i = 0; i < 2; ++i) {
        Port& port = ports_[i];
        if (!port.written) continue;
        port.written = false;
        port.pending.push_back({now + statusDelay_, port.command});
        events_.push_back(fmt::format("device {} command word 0x{:08X}", i + 1, port.command));
    }
    advance(now);  // a zero delay shows at once
}

void DevicePorts::advance(TimePoint now) {
    for (int i = 0; i < 2; ++i) {
        Port& port = ports_[i];
        while (!port.pending.empty() && port.pending.front().due <= now) {
            const uint32_t command = port.pending.front().command;
            port.pending.pop_front();
            apply(i, command);
        }
    }
}

std::optional<TimePoint> DevicePorts::nextDeadline() const {
    std::optional<TimePoint> next;
    for (const Port& port : ports_) {
        if (!port.pending.empty() && (!next || port.pending.front().due < *next)) next = port.pending.front().due;
    }
    return next;
}

void DevicePorts::apply(int index, uint32_t command) {
    Port& port = ports_[index];
    uint32_t status = port.status;
    const uint32_t rising = command & ~port.applied;
    port.applied = command;

    if (rising & kCmdReset) status &= ~kStError;
    if (!(status & kStError)) {
        const bool release = command & kCmdRelease;
        const bool grip = command & kCmdGrip;
        if (release != grip) {
            status &= ~kPositionBits;
            status |= release ? kStReleased : (port.partPresent ? kStGripped : kStClosed);
        }
        if (command & kCmdHoming) status |= kStHomingOk;
    }
    status = (status & ~kStMotorOn) | ((command & kCmdMotorOn) ? kStMotorOn : 0);
    status = (status & ~kWorkpieceMask) | (command & kWorkpieceMask);
    setStatus(index, status, "follows the command");
}

void DevicePorts::setStatus(int index, uint32_t status, const char* why) {
    Port& port = ports_[index];
    if (status == port.status) return;
    port.status = status;
    events_.push_back(fmt::format("device {} status word {}: {}", index + 1, describeStatusWord(status), why));
}

DevicePortState DevicePorts::state(int device) const {
    const Port& port = ports_[portIndex(device)];
    return {port.command, port.status, port.partPresent};
}

void DevicePorts::setStatusWord(int device, uint32_t word) { setStatus(portIndex(device), word, "set"); }

void DevicePorts::setPartPresent(int device, bool present) {
    ports_[portIndex(device)].partPresent = present;
    events_.push_back(fmt::format("device {} part {}", portIndex(device) + 1, present ? "present" : "absent"));
}

void DevicePorts::setError(int device, bool error) {
    const int index = portIndex(device);
    const uint32_t status = ports_[index].status;
    setStatus(index, error ? (status | kStError) : (status & ~kStError), error ? "error raised" : "error cleared");
}

void DevicePorts::powerUp() {
    for (Port& port : ports_) {
        const bool partPresent = port.partPresent;
        port = Port{};
        port.partPresent = partPresent;
    }
}

}  // namespace gripperd::sim
