#pragma once
// The module's two device ports in IO modulation: per port a command word (two holding
// registers) and a status word (two input registers), each one 32-bit value with the
// first register as its high half.
//
// The gripper behind a port is a small model: what the command word asks shows in the
// status word after the status delay, the way a real gripper needs time to move.
//   command bit 16 release    -> status bit 16 released (bits 17, 18, 19 cleared)
//   command bit 17 grip       -> status bit 17 gripped when a part is in the jaws,
//                                 else status bit 18 closed (bits 16, 19 cleared)
//                                 release and grip together leave the position as it is
//   command bit 18 reset      -> a rising edge clears status bit 20 (error)
//   command bit 19 motor on   -> status bit 21 motor on follows it
//   command bit 20 homing     -> status bit 22 homing ok; it stays set (homing clears the
//                                 motor-on command, and the reference is not lost by that)
//   command bits 24-27        -> echoed in status bits 24-27 (workpiece number)
// Status bit 19 (position undefined) is set at start until the first release or grip.
// While the error bit is set, release, grip and homing are ignored. The error bit is
// raised from outside (setError); the second register of the status word stays 0.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "sim_types.h"

namespace gripperd::sim {

struct DevicePortState {
    uint32_t commandWord = 0;
    uint32_t statusWord = 0;
    bool partPresent = true;
};

class DevicePorts {
public:
    static constexpr uint16_t kCommandAddress[2] = {4096, 4098};
    static constexpr uint16_t kStatusAddress[2] = {512, 515};
    static constexpr uint32_t kInitialStatus = 0x00080000;  // position undefined

    explicit DevicePorts(Events& events) : events_(events) {}

    std::optional<uint16_t> readHolding(uint16_t address) const;
    std::optional<uint16_t> readInput(uint16_t address) const;
    bool servesHolding(uint16_t address) const;
    void writeHolding(uint16_t address, uint16_t value);
    // Called after a whole write request: every command word it changed starts moving
    // the gripper, to show in the status word after the status delay.
    void commit(TimePoint now);
    void advance(TimePoint now);
    std::optional<TimePoint> nextDeadline() const;

    void setStatusDelay(Millis delay) { statusDelay_ = delay; }
    // Device index 1 or 2.
    DevicePortState state(int device) const;
    void setStatusWord(int device, uint32_t word);
    void setPartPresent(int device, bool present);
    void setError(int device, bool error);
    // Back to the state of a module just powered up: command words 0, status words at
    // their start value, nothing moving. Whether a part is in the jaws is not the
    // module's to forget.
    void powerUp();

private:
    struct Pending {
        TimePoint due;
        uint32_t command;
    };
    struct Port {
        uint32_t command = 0;
        uint32_t applied = 0;  // the command the status word last followed
        uint32_t status = kInitialStatus;
        bool partPresent = true;
        bool written = false;
        std::deque<Pending> pending;
    };

    static std::optional<std::pair<int, int>> locateCommand(uint16_t address);
    void apply(int index, uint32_t command);
    void setStatus(int index, uint32_t status, const char* why);

    Events& events_;
    Millis statusDelay_{50};
    std::array<Port, 2> ports_{};
};

// "0x00220000 (gripped motor-on wp=0)": the status word with its named bits.
std::string describeStatusWord(uint32_t word);

}  // namespace gripperd::sim
