// The jaws in motion, as the status words show them: a device port's gripper driven by
// its command word, and the IO-Link gripper driven by its output blocks, each on the
// model's own clock (no simulator thread, no sleeping): a case is a timeline of
// commands, parts and faults, and the status word it expects at given times.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device_ports.h"
#include "faults.h"
#include "iolink_gateway.h"
#include "krelioTypes/constants.h"

namespace gripperd::sim::testing {
namespace motion_test {
namespace {

using namespace krelioTypes;

// The time the cases count from; any point will do.
const TimePoint kStart = TimePoint{} + std::chrono::hours(1);

// What happens to a gripper at a time of its case, or what its status word is then.
template <class Rig>
struct Step {
    int at;  // ms after kStart
    // This is empty for steps that only check; when set, play calls it before the checks of the
    // same step.
    std::function<void(Rig&, TimePoint)> act;
    std::optional<uint32_t> status;    // the status word expected at `at` (after `act`)
    std::optional<uint16_t> position;  // the actual position (0.01 mm) expected then, IO-Link only
};

// Builds a step with no action, only checks.
template <class Rig>
Step<Rig> expect(int at, uint32_t status, std::optional<uint16_t> position = std::nullopt) {
    return {at, {}, status, position};
}
template <class Rig>
Step<Rig> act(int at, std::function<void(Rig&, TimePoint)> action) {
    return {at, std::move(action), std::nullopt, std::nullopt};
}
// A change to the jaws from outside.
template <class Rig>
Step<Rig> onJaws(int at, std::function<void(Jaws&, TimePoint)> change) {
    // Wraps a jaws change into a rig action so the same helpers serve both rigs; each rig hands
    // the change and its time to its own gripper.
    return act<Rig>(at, [change](Rig& rig, TimePoint t) { rig.jaws(t, change); });
}
template <class Rig>
Step<Rig> part(int at, std::optional<double> mm) {
    // nullopt takes the part away, and a value in mm puts one in the jaws' way.
    return onJaws<Rig>(at, [mm](Jaws& j, TimePoint now) { j.setPart(mm, now); });
}
template <class Rig>
Step<Rig> jam(int at, double share) {
    return onJaws<Rig>(at, [share](Jaws& j, TimePoint now) { j.armJam(share, now); });
}
template <class Rig>
Step<Rig> motorFault(int at) {
    return onJaws<Rig>(at, [](Jaws& j, TimePoint) { j.setMotorFault(true); });
}
template <class Rig>
Step<Rig> homingFault(int at) {
    return onJaws<Rig>(at, [](Jaws& j, TimePoint) { j.setHomingFault(true); });
}
template <class Rig>
Step<Rig> clear(int at) {
    // Besides the fault flags, this also lets a stuck jam go on, as the jam cases show.
    return onJaws<Rig>(at, [](Jaws& j, TimePoint now) { j.clearFaults(now); });
}

template <class Rig>
void play(Rig& rig, const std::vector<Step<Rig>>& steps) {
    // Steps run in the order listed, not sorted by `at`. A case therefore lists them by time and
    // puts an action before the check that should see it.
    for (const Step<Rig>& step : steps) {
        const TimePoint at = kStart + Millis(step.at);
        if (step.act) step.act(rig, at);
        if (step.status) {
            // The status is read again only to print it in hex.
            EXPECT_EQ(rig.status(at), *step.status) << std::hex << "at " << std::dec << step.at << " ms: status word 0x"
                                                    << std::hex << rig.status(at) << ", expected 0x" << *step.status;
        }
        if (step.position) {
            EXPECT_EQ(rig.position(at), *step.position) << "at " << step.at << " ms";
        }
    }
}

// ---- device port 1 ---------------------------------------------------------

struct PortRig {
    // Each case sets how long the status takes to show a command and how long a full 60 mm stroke
    // lasts.
    PortRig(Millis statusDelay, Millis stroke) {
        ports.setStatusDelay(statusDelay);
        ports.setFullStroke(stroke);
    }
    void command(uint32_t word, TimePoint at) {
        // The high half of the 32-bit word goes to holding register 4096 and the low half to 4097,
        // and commit applies both at `at`; for example, 0x12345678 becomes 0x1234 and 0x5678.
        ports.writeHolding(4096, static_cast<uint16_t>(word >> 16));
        ports.writeHolding(4097, static_cast<uint16_t>(word));
        ports.commit(at);
    }
    // Only device 1 of the ports is driven.
    void jaws(TimePoint at, const std::function<void(Jaws&, TimePoint)>& change) { ports.changeJaws(1, at, change); }
    uint32_t status(TimePoint at) {
        // advance runs the model up to `at` before the read, so delays and strokes that end by
        // then are in the status word built from input 512 (high half) and 513 (low half).
        ports.advance(at);
        return uint32_t{*ports.readInput(512)} << 16 | *ports.readInput(513);
    }
    // The port offers no position here, and no PortCase step asks for one.
    uint16_t position(TimePoint) { return 0; }

    // This is declared before ports, which is built from it, so it is constructed first.
    Events events;
    DevicePorts ports{events};
};

using PortStep = Step<PortRig>;
PortStep expectPort(int at, uint32_t status) { return expect<PortRig>(at, status); }
PortStep partPort(int at, std::optional<double> mm) { return part<PortRig>(at, mm); }
PortStep command(int at, uint32_t word) {
    return act<PortRig>(at, [word](PortRig& rig, TimePoint t) { rig.command(word, t); });
}

constexpr uint32_t kGrip = BIT_COMMAND_GRIP, kRelease = BIT_COMMAND_RELEASE, kReset = BIT_COMMAND_RESET,
                   kMotor = BIT_COMMAND_MOTOR_ON, kHoming = BIT_COMMAND_HOMING;
constexpr uint32_t kReleased = BIT_STATUS_IS_RELEASED, kGripped = BIT_STATUS_IS_GRIPED, kClosed = BIT_STATUS_IS_CLOSED,
                   kUndefined = BIT_STATUS_UNDEFINED_POS, kError = BIT_STATUS_ERROR, kMotorOn = BIT_STATUS_MOTOR_ON,
                   kHomed = BIT_STATUS_HOMING_OK;

struct PortCase {
    PortCase(const char* n, std::vector<PortStep> s, Millis delay = Millis(0), Millis fullStroke = Millis(300))
        : name(n), steps(std::move(s)), statusDelay(delay), stroke(fullStroke) {}
    const char* name;
    std::vector<PortStep> steps;
    Millis statusDelay;
    Millis stroke;  // 300 ms for 60 mm: 0.2 mm a millisecond at full speed
};

// Lets gtest name a parameter by its case name instead of dumping its bytes.
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class PortMotion : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortMotion, StatusWordFollowsTheJaws) {
    // Each case gets a fresh rig, so no state carries over between cases.
    PortRig rig(GetParam().statusDelay, GetParam().stroke);
    play(rig, GetParam().steps);
}

// At 0.2 mm a millisecond, a part at 40 mm is met at 200 ms. One held at 30 mm and taken away at
// 200 ms leaves 30 mm, closed at 350. A release at 100 ms turns back 20 mm and is open at 200. A
// 50 ms status delay also delays the stroke, so closing ends at 350. A jam of 0.5 sticks at 150
// ms; one of 0.25 armed at 100 ms was already passed at 75 ms. Homing from 30 mm at 150 ms reaches
// the open end at 300.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortMotion,
    ::testing::Values(
        PortCase{"GripWithoutAPartClosesAtTheEndOfTheStroke",
                 {command(0, kGrip), expectPort(0, kUndefined), expectPort(299, kUndefined), expectPort(300, kClosed)}},
        PortCase{"GripStopsOnAPartAtTheTeachPosition",
                 {partPort(0, 40.0), command(0, kGrip), expectPort(199, kUndefined), expectPort(200, kGripped),
                  expectPort(1000, kGripped)}},
        // Held at 30 mm: not the taught part. Taken away, the jaws close on from there.
        PortCase{"PartAwayFromTheTeachPositionIsNoGrip",
                 {partPort(0, 30.0), command(0, kGrip), expectPort(200, kUndefined), partPort(200, std::nullopt),
                  expectPort(349, kUndefined), expectPort(350, kClosed)}},
        // Held at 41.5 mm: just outside the teach position's 1 mm either way.
        PortCase{"PartJustOutsideTheTeachToleranceIsNoGrip",
                 {partPort(0, 41.5), command(0, kGrip), expectPort(300, kUndefined), expectPort(1000, kUndefined)}},
        PortCase{"PartTakenAwayWhileHeldLetsTheJawsCloseOn",
                 {partPort(0, 40.0), command(0, kGrip), expectPort(200, kGripped), partPort(250, std::nullopt),
                  expectPort(250, kUndefined), expectPort(349, kUndefined), expectPort(350, kClosed)}},
        PortCase{"ReleaseOpensOverTheSameStroke",
                 {command(0, kGrip), expectPort(300, kClosed), command(300, kRelease), expectPort(599, kUndefined),
                  expectPort(600, kReleased)}},
        PortCase{"ReleaseMidwayTurnsTheJawsBack",
                 {command(0, kGrip), command(100, kRelease), expectPort(199, kUndefined), expectPort(200, kReleased)}},
        PortCase{"CommandReachesTheGripperAfterTheStatusDelay",
                 {command(0, kGrip | 0x05000000), expectPort(49, kUndefined), expectPort(50, kUndefined | 0x05000000),
                  expectPort(349, kUndefined | 0x05000000), expectPort(350, kClosed | 0x05000000)},
                 Millis(50)},
        PortCase{"NoStrokeTimeMeansAtOnce", {command(0, kGrip), expectPort(0, kClosed)}, Millis(0), Millis(0)},
        // Stuck at 30 mm: a reset takes the error down, the next grip raises it again,
        // and only clearing the jam lets the jaws go on.
        PortCase{
            "JamStopsTheJawsAndKeepsThemStuckUntilCleared",
            {jam<PortRig>(0, 0.5), command(0, kGrip), expectPort(149, kUndefined), expectPort(150, kUndefined | kError),
             expectPort(400, kUndefined | kError), command(400, kReset), expectPort(400, kUndefined),
             command(450, kGrip), expectPort(450, kUndefined | kError), clear<PortRig>(500),
             expectPort(500, kUndefined), command(550, kGrip), expectPort(699, kUndefined), expectPort(700, kClosed)}},
        PortCase{"JamArmedDuringAMoveStopsAtItsShareOfThatMove",
                 {command(0, kGrip), jam<PortRig>(50, 0.5), expectPort(149, kUndefined),
                  expectPort(150, kUndefined | kError)}},
        PortCase{"JamArmedAfterTheJawsPassedItsPlaceStopsThemAtOnce",
                 {command(0, kGrip), jam<PortRig>(100, 0.25), expectPort(100, kUndefined | kError)}},
        PortCase{"MotorFaultKeepsTheMotorOffAndFailsAMove",
                 {motorFault<PortRig>(0), command(0, kMotor), expectPort(0, kUndefined), command(10, kMotor | kGrip),
                  expectPort(10, kUndefined | kError), expectPort(400, kUndefined | kError), clear<PortRig>(400),
                  expectPort(400, kUndefined | kMotorOn), command(410, kMotor | kGrip),
                  expectPort(710, kClosed | kMotorOn)}},
        PortCase{"HomingRunsToTheOpenEndThenShowsHomingOk",
                 {command(0, kGrip), command(150, kHoming), expectPort(150, kUndefined), expectPort(299, kUndefined),
                  expectPort(300, kUndefined | kHomed), command(300, kRelease), expectPort(300, kReleased | kHomed)}},
        PortCase{"HomingFaultKeepsTheHomingRunning",
                 {homingFault<PortRig>(0), command(0, kHoming), expectPort(5000, kUndefined), command(5000, kGrip),
                  expectPort(5300, kUndefined), clear<PortRig>(5300), expectPort(5300, kUndefined | kHomed)}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the IO-Link gripper ---------------------------------------------------

struct IolRig {
    // The three other gateway delays are zero, so only the stroke time shapes the timeline; the
    // two writes below put the port in the run state at kStart.
    explicit IolRig(Millis stroke) {
        GatewayTiming timing{Millis(0), Millis(0), Millis(0), stroke};
        gateway.setTiming(timing);
        write(5376, {1}, kStart);  // IO-Link over Modbus
        write(4132, {1}, kStart);  // the start handshake: the port runs
    }
    void write(uint16_t address, const std::vector<uint16_t>& values, TimePoint at) {
        // Values go to consecutive holding registers from `address`, then one commit at `at`, so
        // the gateway sees the whole block at once.
        for (size_t i = 0; i < values.size(); ++i) gateway.writeHolding(static_cast<uint16_t>(address + i), values[i]);
        gateway.commit(at);
    }
    // An output block taken over: control word 0, then 1.
    void block(uint8_t mode, uint8_t velocity, uint16_t work, uint16_t teach, TimePoint at) {
        // The block starting at 4100 holds the control word, the mode in the high byte, velocity,
        // teach and work, with the fixed 100, 100 and 110 being the 1 mm, 1 mm and 1.1 mm (in 0.01
        // mm) named at the block helper below.
        const std::vector<uint16_t> registers = {0,   static_cast<uint16_t>(mode << 8), 100, velocity, 100, 110, teach,
                                                 work};
        write(4100, registers, at);
        // The block is written again with control word 1 at the same time. A block is taken over
        // when the control word goes from 0 to 1, so both writes are needed, even to repeat a
        // block.
        std::vector<uint16_t> take = registers;
        take[0] = 1;
        write(4100, take, at);
    }
    void jaws(TimePoint at, const std::function<void(Jaws&, TimePoint)>& change) { gateway.changeJaws(at, change); }
    uint32_t status(TimePoint at) {
        gateway.advance(at);
        // The IO-Link status word is the single input register 519, widened so play compares it
        // like the port rig's.
        return *gateway.readInput(519);
    }
    uint16_t position(TimePoint at) {
        gateway.advance(at);
        // The actual position comes from input 521 in 0.01 mm, so 4000 means 40 mm.
        return *gateway.readInput(521);
    }

    // These are declared before the gateway, which is built from them.
    Events events;
    FaultBook faults;
    IolinkGateway gateway{events, faults};
};

using IolStep = Step<IolRig>;
IolStep expectIol(int at, uint32_t status, std::optional<uint16_t> position = std::nullopt) {
    return expect<IolRig>(at, status, position);
}
// Tolerance 1 mm, base position 1 mm, shift 1.1 mm in every block.
IolStep block(int at, uint8_t mode, uint8_t velocity = 50, uint16_t work = 4000, uint16_t teach = 3990) {
    return act<IolRig>(at, [=](IolRig& rig, TimePoint t) { rig.block(mode, velocity, work, teach, t); });
}
IolStep leaveIoLink(int at) {
    // Writing 0 to 5376 takes the port out of IO-Link, and the gripper loses power.
    return act<IolRig>(at, [](IolRig& rig, TimePoint t) { rig.write(5376, {0}, t); });
}
IolStep enterIoLink(int at) {
    return act<IolRig>(at, [](IolRig& rig, TimePoint t) {
        // Both writes are needed again, since coming back needs the start handshake as at
        // construction.
        rig.write(5376, {1}, t);
        rig.write(4132, {1}, t);
    });
}

constexpr uint32_t kDataOk = STATUSWORD_BITMASK_DATA_OK, kIolMotor = STATUSWORD_BITMASK_MOTOR_ON,
                   kIolHomed = STATUSWORD_BITMASK_HOMING_OK, kMoving = STATUSWORD_BITMASK_IN_MOTION,
                   kDone = STATUSWORD_BITMASK_MOVE_COMPLT, kBase = STATUSWORD_BITMASK_BASE_POS,
                   kTeach = STATUSWORD_BITMASK_TEACH_POS, kWork = STATUSWORD_BITMASK_WORK_POS,
                   kUndef = STATUSWORD_BITMASK_UNDEF_POS, kIolError = STATUSWORD_BITMASK_ERROR;
// Motor on and homed with data ok: after the motor-on block.
constexpr uint32_t kReady = kDataOk | kIolMotor | kIolHomed;

struct IolCase {
    IolCase(const char* n, std::vector<IolStep> s, Millis fullStroke = Millis(300))
        : name(n), steps(std::move(s)), stroke(fullStroke) {}
    const char* name;
    std::vector<IolStep> steps;
    Millis stroke;
};

void PrintTo(const IolCase& c, std::ostream* os) { *os << c.name; }

class IolMotion : public ::testing::TestWithParam<IolCase> {};

TEST_P(IolMotion, StatusWordAndPositionFollowTheJaws) {
    // Each case gets a fresh rig whose stroke is 300 ms unless the case sets one.
    IolRig rig(GetParam().stroke);
    play(rig, GetParam().steps);
}

// With the 300 ms stroke, velocity 0 or 100 moves 0.2 mm a millisecond, 40 mm in 200 ms. At
// velocity 50, a part at 39.9 mm is met after 399 ms and one at 20 mm after 200 ms, stopping at
// 2000. After the jam is cleared, the remaining 28 mm take 280 ms, so work is reached at 1480.
// Homing back from 40 mm takes 200 ms even at velocity 50. Mode 3 at position 0 shows the base
// position at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, IolMotion,
    ::testing::Values(
        // Half speed: 0.1 mm a millisecond, 40 mm in 400 ms.
        IolCase{"GripBlockMovesToTheWorkPositionAtItsVelocity",
                {expectIol(0, kUndef, 0), block(0, 3), expectIol(0, kReady | kBase, 0), block(10, 62),
                 expectIol(10, kReady | kMoving | kUndef, 0), expectIol(210, kReady | kMoving | kUndef, 2000),
                 expectIol(409, kReady | kMoving | kUndef), expectIol(410, kReady | kDone | kWork, 4000)}},
        IolCase{"VelocityZeroIsFullSpeed",
                {block(0, 3), block(0, 62, 0), expectIol(199, kReady | kMoving | kUndef),
                 expectIol(200, kReady | kDone | kWork, 4000)}},
        IolCase{"PartAtTheTeachPositionIsHeldThere",
                {part<IolRig>(0, 39.9), block(0, 3), block(0, 62), expectIol(398, kReady | kMoving | kUndef),
                 expectIol(399, kReady | kDone | kTeach, 3990)}},
        IolCase{"PartElsewhereIsNoTeachPosition",
                {part<IolRig>(0, 20.0), block(0, 3), block(0, 62), expectIol(500, kReady | kDone | kUndef, 2000)}},
        // 30 % of 40 mm: stuck at 12 mm after 120 ms, for good until cleared; a new
        // block takes the error down, and the move it asks for raises it again.
        IolCase{
            "JamStopsTheJawsWithTheError",
            {jam<IolRig>(0, 0.3), block(0, 3), block(0, 62), expectIol(119, kReady | kMoving | kUndef),
             expectIol(120, kReady | kIolError | kUndef, 1200), expectIol(1000, kReady | kIolError | kUndef, 1200),
             block(1000, 62), expectIol(1000, kReady | kIolError | kUndef, 1200), clear<IolRig>(1100),
             expectIol(1100, kReady | kUndef, 1200), block(1200, 62), expectIol(1480, kReady | kDone | kWork, 4000)}},
        IolCase{"MotorFaultKeepsTheMotorOffAndFailsTheHoming",
                {motorFault<IolRig>(0), block(0, 3), expectIol(0, kDataOk | kIolError | kUndef), clear<IolRig>(10),
                 expectIol(10, kDataOk | kIolMotor | kUndef), block(20, 3), expectIol(20, kReady | kBase)}},
        IolCase{"HomingFaultLeavesTheGripperHomingForEver",
                {homingFault<IolRig>(0), block(0, 3), expectIol(0, kDataOk | kIolMotor | kMoving | kUndef),
                 block(10, 62), expectIol(5000, kDataOk | kIolMotor | kMoving | kUndef, 0), clear<IolRig>(5000),
                 expectIol(5000, kReady | kBase)}},
        // Out of IO-Link the gripper has no power: nothing reads; back in, it has lost
        // motor and reference, and its jaws are where they stopped.
        IolCase{"LeavingIoLinkPowersTheGripperDown",
                {block(0, 3), block(0, 62, 100), expectIol(200, kReady | kDone | kWork, 4000), leaveIoLink(300),
                 expectIol(300, 0, 0), enterIoLink(400), expectIol(400, kUndef, 4000), block(400, 3),
                 expectIol(400, kDataOk | kIolMotor | kMoving | kUndef), expectIol(600, kReady | kBase, 0)}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace motion_test
}  // namespace gripperd::sim::testing
