#pragma once
// The module's two device ports in IO modulation: per port a command word (two holding
// registers) and a status word (two input registers), each one 32-bit value with the
// first register as its high half.
//
// Behind each port a gripper's jaws (jaws.h) move the way the command word sends them.
// A command word reaches the gripper after the status delay (the module's reaction
// time); then, with the bits the daemon names in krelioTypes/constants.h:
//   command release (16)     -> the jaws open to 0 mm at full speed
//   command grip (17)        -> the jaws close toward the end of the stroke and stop
//                               on a part in the way; release and grip together do not
//                               move them; both are ignored while the error is up
//   command reset (18)       -> a rising edge takes the error down
//   command motor on (19)    -> status motor on (21), unless a motor fault keeps it off
//   command homing (20)      -> a homing run (on its rising edge, or while not homed),
//                               then status homing ok (22), which stays: homing clears
//                               the motor-on command, and the reference is not lost by that
//   command workpiece 24-27  -> echoed in status bits 24-27
// The position bits tell how the last release or grip ended, once the jaws stand still:
//   released (16)  open at 0 mm
//   gripped (17)   holding a part at the teach position (kTeachPosition, +-kTeachTolerance):
//                  part present, on the teach position
//   closed (18)    at the end of the stroke: nothing between the jaws
//   undefined (19) anything else: at start (until the first release or grip), while the
//                  jaws move or home, on a part away from the teach position, after a jam
// Status error (20) is the jaws' error: a jam, a motor fault, or raised from outside.
// The second register of the status word stays 0. A status word set from outside
// (setStatusWord) shows instead until the next command word reaches the gripper or the
// jaws are changed from outside.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "jaws.h"
#include "sim_types.h"

namespace gripperd::sim {

struct DevicePortState {
    uint32_t commandWord = 0;
    uint32_t statusWord = 0;
    bool partPresent = false;
    JawState jaws;
};

class DevicePorts {
public:
    static constexpr uint16_t kCommandAddress[2] = {4096, 4098};
    static constexpr uint16_t kStatusAddress[2] = {512, 515};
    static constexpr uint32_t kInitialStatus = 0x00080000;  // position undefined
    // Where the jaws hold the part the module was taught (mm), and how near counts.
    static constexpr double kTeachPosition = 40.0;
    static constexpr double kTeachTolerance = 1.0;

    explicit DevicePorts(Events& events);

    std::optional<uint16_t> readHolding(uint16_t address) const;
    std::optional<uint16_t> readInput(uint16_t address) const;
    bool servesHolding(uint16_t address) const;
    void writeHolding(uint16_t address, uint16_t value);
    // Called after a whole write request: every command word it wrote goes to its
    // gripper after the status delay.
    void commit(TimePoint now);
    void advance(TimePoint now);
    std::optional<TimePoint> nextDeadline() const;

    void setStatusDelay(Millis delay) { statusDelay_ = delay; }
    void setFullStroke(Millis time);
    // Device index 1 or 2.
    DevicePortState state(int device) const;
    void setStatusWord(int device, uint32_t word);
    void setPart(int device, std::optional<double> at, TimePoint now);
    void setError(int device, bool error, TimePoint now);
    // Any other change to a device's jaws (faults on purpose), made at `now`.
    void changeJaws(int device, TimePoint now, const std::function<void(Jaws&, TimePoint)>& change);
    // Back to the state of a module just powered up: command words 0, nothing moving,
    // the grippers without motor and reference. Where the jaws stand and whether a part
    // is between them is not the module's to forget.
    void powerUp(TimePoint now);

private:
    struct Pending {
        TimePoint due;
        uint32_t command;
    };
    struct Port {
        explicit Port(Jaws j) : jaws(std::move(j)) {}
        uint32_t command = 0;
        uint32_t applied = 0;  // the command the gripper last took
        uint32_t status = kInitialStatus;
        std::optional<uint32_t> forced;  // a status word set from outside
        bool written = false;
        std::deque<Pending> pending;
        Jaws jaws;
    };

    static std::optional<std::pair<int, int>> locateCommand(uint16_t address);
    void apply(int index, uint32_t command, TimePoint at);
    // The status word as the jaws and the last command make it (or as set from outside),
    // with a line when it changed.
    void refresh(int index, const char* why);

    Events& events_;
    Millis statusDelay_{50};
    std::array<Port, 2> ports_;
};

// "0x00220000 (gripped motor-on wp=0)": the status word with its named bits.
std::string describeStatusWord(uint32_t word);

}  // namespace gripperd::sim
