/*
 * Simulates the module's two device ports at register level. Holding-register writes build each
 * port's 32-bit command word. commit queues the written words with the status delay, and advance
 * hands each due word to apply, which drives that port's Jaws. refresh then rebuilds the status
 * word from the jaw state and the applied command, unless a word was forced from outside, and logs
 * to the shared Events only when the word changes. The outside setters and powerUp also end in
 * refresh, and nextDeadline tells the caller when advance next has work.
 */
#include "device_ports.h"

#include <fmt/format.h>

#include <cmath>

#include "krelioTypes/constants.h"

namespace gripperd::sim {

using namespace krelioTypes;

namespace {

// Any device number other than 2, including invalid ones, maps to the first port.
int portIndex(int device) { return device == 2 ? 1 : 0; }

// The position bit of jaws that stand or move as `jaws` says.
uint32_t positionBit(const JawState& jaws) {
    // A moving jaw gives undefined no matter how the last move is set to end.
    if (jaws.moving) return BIT_STATUS_UNDEFINED_POS;
    // A target at or below 0 counts as released, and one at or beyond kStroke counts as closed.
    if (jaws.ended == JawsEnd::Target && jaws.target <= 0) return BIT_STATUS_IS_RELEASED;
    if (jaws.ended == JawsEnd::Target && jaws.target >= Jaws::kStroke) return BIT_STATUS_IS_CLOSED;
    // With 40 mm and 1 mm, a part stopping the jaws at 40.8 mm gives gripped, while one at 41.5 mm
    // falls through to undefined.
    if (jaws.ended == JawsEnd::Part &&
        std::abs(jaws.position - DevicePorts::kTeachPosition) <= DevicePorts::kTeachTolerance) {
        return BIT_STATUS_IS_GRIPED;
    }
    return BIT_STATUS_UNDEFINED_POS;
}

}  // namespace

// Bit names are appended in a fixed order and separated by single spaces. The workpiece field is
// always appended, even when no named bit is set.
std::string describeStatusWord(uint32_t word) {
    std::string names;
    auto add = [&](uint32_t bit, const char* name) {
        if (word & bit) names += fmt::format("{}{}", names.empty() ? "" : " ", name);
    };
    add(BIT_STATUS_IS_RELEASED, "released");
    add(BIT_STATUS_IS_GRIPED, "gripped");
    add(BIT_STATUS_IS_CLOSED, "closed");
    add(BIT_STATUS_UNDEFINED_POS, "undefined-position");
    add(BIT_STATUS_ERROR, "error");
    add(BIT_STATUS_MOTOR_ON, "motor-on");
    add(BIT_STATUS_HOMING_OK, "homing-ok");
    names += fmt::format("{}wp={}", names.empty() ? "" : " ", (word & BIT_STATUS_WP_MASK) >> BIT_STATUS_WP_BITS_OFFSET);
    return fmt::format("0x{:08X} ({})", word, names);
}

DevicePorts::DevicePorts(Events& events)
    : events_(events), ports_{Port(Jaws(events, "device 1")), Port(Jaws(events, "device 2"))} {}

// The four command registers are consecutive from kCommandAddress[0]. offset / 2 picks the port
// and offset % 2 the half, where 0 is the high half. For example, 4099 gives offset 3, which is
// port 1, low half.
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

// kStatusAddress[i] serves the high half and the next address the low half. With 512 and 515,
// address 514 belongs to neither port and gives nullopt.
std::optional<uint16_t> DevicePorts::readInput(uint16_t address) const {
    for (int i = 0; i < 2; ++i) {
        if (address == kStatusAddress[i]) return static_cast<uint16_t>(ports_[i].status >> 16);
        if (address == kStatusAddress[i] + 1) return static_cast<uint16_t>(ports_[i].status & 0xFFFF);
    }
    return std::nullopt;
}

bool DevicePorts::servesHolding(uint16_t address) const { return locateCommand(address).has_value(); }

// Only the stored word changes here; the gripper sees nothing until commit. Writing both halves
// before one commit queues a single command word.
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

// Each port written since the last commit queues its current word once, due at now plus the status
// delay. The deque is first in, first out, so words reach the gripper in the order they were
// committed.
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

// Every due word is applied in queue order at its own due time rather than at `now`, so a move
// starts when the word arrived. Only then are the jaws advanced to `now` and the status rebuilt.
void DevicePorts::advance(TimePoint now) {
    for (int i = 0; i < 2; ++i) {
        Port& port = ports_[i];
        while (!port.pending.empty() && port.pending.front().due <= now) {
            const Pending next = port.pending.front();
            port.pending.pop_front();
            apply(i, next.command, next.due);
        }
        port.jaws.advance(now);
        refresh(i, "the jaws moved");
    }
}

// Returns the earliest of the head of each port's queue and each jaw's own deadline, or nullopt
// when nothing is waiting.
std::optional<TimePoint> DevicePorts::nextDeadline() const {
    std::optional<TimePoint> next;
    auto consider = [&](std::optional<TimePoint> due) {
        if (due && (!next || *due < *next)) next = due;
    };
    for (const Port& port : ports_) {
        if (!port.pending.empty()) consider(port.pending.front().due);
        consider(port.jaws.nextDeadline());
    }
    return next;
}

// `rising` holds the bits set now that were clear in the previously applied word; reset and homing
// react to these edges. Clearing `forced` lets the computed status show again.
void DevicePorts::apply(int index, uint32_t command, TimePoint at) {
    Port& port = ports_[index];
    Jaws& jaws = port.jaws;
    const uint32_t rising = command & ~port.applied;
    port.applied = command;
    port.forced.reset();

    if (rising & BIT_COMMAND_RESET) jaws.acknowledge();
    jaws.setMotor(command & BIT_COMMAND_MOTOR_ON);
    const bool release = command & BIT_COMMAND_RELEASE;
    const bool grip = command & BIT_COMMAND_GRIP;
    // Release and grip both set, or both clear, leave the jaws where they are heading.
    if (release != grip) jaws.moveTo(release ? 0.0 : Jaws::kStroke, 1.0, at);
    // Homing runs on the bit's rising edge, or while the bit is held and the jaws are neither
    // homed nor homing. So a held bit restarts homing once the reference is lost, but never
    // interrupts a run already in progress.
    if ((command & BIT_COMMAND_HOMING) &&
        ((rising & BIT_COMMAND_HOMING) || (!jaws.state().homed && !jaws.state().homing))) {
        jaws.home(at);
    }
    refresh(index, "follows the command");
}

// The workpiece bits are copied from the applied command, not the raw command word, so a queued
// word does not show them early.
void DevicePorts::refresh(int index, const char* why) {
    Port& port = ports_[index];
    uint32_t status = port.status;
    if (port.forced) {
        status = *port.forced;
    } else {
        const JawState& jaws = port.jaws.state();
        status = positionBit(jaws) | (port.applied & BIT_COMMAND_WP_MASK);
        if (jaws.error) status |= BIT_STATUS_ERROR;
        if (jaws.motorOn) status |= BIT_STATUS_MOTOR_ON;
        if (jaws.homed) status |= BIT_STATUS_HOMING_OK;
    }
    // An unchanged word logs nothing, so the refresh on every advance does not flood the events.
    if (status == port.status) return;
    port.status = status;
    events_.push_back(fmt::format("device {} status word {}: {}", index + 1, describeStatusWord(status), why));
}

void DevicePorts::setFullStroke(Millis time) {
    for (Port& port : ports_) port.jaws.setFullStroke(time);
}

DevicePortState DevicePorts::state(int device) const {
    const Port& port = ports_[portIndex(device)];
    return {port.command, port.status, port.jaws.state().part.has_value(), port.jaws.state()};
}

// The forced word keeps showing through later advances until apply or changeJaws clears it.
void DevicePorts::setStatusWord(int device, uint32_t word) {
    const int index = portIndex(device);
    ports_[index].forced = word;
    refresh(index, "set");
}

void DevicePorts::changeJaws(int device, TimePoint now, const std::function<void(Jaws&, TimePoint)>& change) {
    const int index = portIndex(device);
    ports_[index].forced.reset();
    change(ports_[index].jaws, now);
    refresh(index, "the jaws changed");
}

void DevicePorts::setPart(int device, std::optional<double> at, TimePoint now) {
    changeJaws(device, now, [at](Jaws& jaws, TimePoint t) { jaws.setPart(at, t); });
}

void DevicePorts::setError(int device, bool error, TimePoint now) {
    changeJaws(device, now, [error](Jaws& jaws, TimePoint) { jaws.setError(error); });
}

// Drops queued words and both command copies before powering down the jaws, so no word written
// earlier reaches a gripper after the power-up.
void DevicePorts::powerUp(TimePoint now) {
    for (int i = 0; i < 2; ++i) {
        Port& port = ports_[i];
        port.command = port.applied = 0;
        port.forced.reset();
        port.written = false;
        port.pending.clear();
        port.jaws.powerDown(now);
        refresh(i, "powered up");
    }
}

}  // namespace gripperd::sim
