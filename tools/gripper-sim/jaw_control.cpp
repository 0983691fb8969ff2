/*
 * Parses the commands that place parts between a simulated gripper's jaws, arm faults and clear
 * them, and describes each gripper's jaws as one status line. Each command turns its first
 * argument into a GripperId through gripperOf, checks the remaining words, then hands the change
 * to GripperSim. The change goes either through setPart or as a lambda that changeJaws runs on
 * that gripper's Jaws with the simulator's time. A bad argument comes back as a failure reply that
 * carries the reason, and success is an empty Reply. jawLines walks the fixed gripper table in
 * order and describes each gripper's JawState.
 */
#include "jaw_control.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>

#include "control.h"

namespace gripperd::sim {

namespace {

using console::CommandLine;
using console::failure;
using console::Reply;

// Quoted in every error about a missing or unknown gripper, so the accepted words show up in the
// reply.
constexpr const char* kGripperNames = "1, 2 or iol";

struct NamedGripper {
    GripperId id;
    const char* label;  // as the event lines name it
};

// Sets the order of jawLines' output: device 1, device 2, then the IO-Link gripper.
constexpr NamedGripper kGrippers[] = {
    {GripperId::Port1, "device 1"}, {GripperId::Port2, "device 2"}, {GripperId::IoLink, "IO-Link gripper"}};

// Only exact words match, so "01", "IOL" or "port1" name no gripper.
std::optional<GripperId> gripperNamed(std::string_view word) {
    if (word == "1") return GripperId::Port1;
    if (word == "2") return GripperId::Port2;
    if (word == "iol") return GripperId::IoLink;
    return std::nullopt;
}

// The gripper the command's first argument names, or the reason it names none.
std::optional<GripperId> gripperOf(const CommandLine& line, std::string& error) {
    // words[0] is the command itself, so a gripper name needs at least two words.
    if (line.words.size() < 2) {
        error = fmt::format("missing gripper ({})", kGripperNames);
        return std::nullopt;
    }
    const auto id = gripperNamed(line.words[1]);
    if (!id) error = fmt::format("bad gripper '{}' ({})", line.words[1], kGripperNames);
    return id;
}

// A position on the stroke in mm, decimals allowed.
std::optional<double> millimetres(std::string_view text) {
    double value = 0;
    // The whole text must be consumed, so "12.5mm" is refused because parsing stops early;
    // isfinite turns away inf and nan.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    // Both ends are included: 0 and kStroke (60) are valid places, 60.01 is not.
    if (value < 0 || value > Jaws::kStroke) return std::nullopt;
    return value;
}

// Where "part GRIPPER on" puts the part: at the teach position the gripper knows.
double teachPositionOf(const GripperSim& sim, GripperId id) {
    if (id == GripperId::IoLink) {
        // Word 6 of the process data out block, in 0.01 mm: 4000 puts the part at 40.00 mm. A zero
        // there counts as not set and falls back to the device ports' fixed teach position.
        const uint16_t taught = sim.gateway().processDataOut[6];
        if (taught != 0) return taught / 100.0;
    }
    return DevicePorts::kTeachPosition;
}

// "motor-fault", "homing-fault" and "clear": a change to one gripper's jaws.
template <class Change>
Reply changeNamedJaws(GripperSim& sim, const CommandLine& line, Change change) {
    std::string error;
    const auto id = gripperOf(line, error);
    if (!id) return failure(error);
    // Exactly one argument is allowed: a trailing word is reported, not ignored.
    if (line.words.size() > 2) return failure(fmt::format("unexpected '{}'", line.words[2]));
    sim.changeJaws(*id, change);
    return {};
}

std::string describeJaws(const JawState& j) {
    std::string text = formatMillimetres(j.position);
    // A homing also has moving set, so homing must be tested first or it would show as a move to 0
    // mm.
    if (j.homing) {
        text += ", homing";
    } else if (j.moving) {
        text += ", moving to " + formatMillimetres(j.target);
    } else {
        switch (j.ended) {
            case JawsEnd::Target:
                text += ", at the target";
                break;
            case JawsEnd::Part:
                text += ", holding the part";
                break;
            case JawsEnd::Jam:
                text += ", stopped by a jam";
                break;
            case JawsEnd::None:
                text += ", still";
                break;
        }
    }
    text += j.part ? ", part at " + formatMillimetres(*j.part) : ", no part";
    if (j.jammed) text += ", stuck until cleared";
    if (j.homed) text += ", homed";
    text += j.motorOn ? ", motor on" : ", motor off";
    if (j.error) text += ", error";
    std::string faults;
    // jamShare is a share from 0 to 1, so 0.3 prints "jam at 30 %".
    if (j.jamShare) faults += fmt::format(" jam at {:.0f} %", *j.jamShare * 100);
    if (j.motorFault) faults += " motor";
    if (j.homingFault) faults += " homing";
    if (!faults.empty()) text += ", faults armed:" + faults;
    return text;
}

}  // namespace

Reply partCommand(GripperSim& sim, const CommandLine& line) {
    std::string error;
    const auto id = gripperOf(line, error);
    if (!id) return failure(error);
    // The three words are the command, the gripper and the place.
    if (line.words.size() != 3) return failure("expected the part's place in mm, or none (on and off as well)");
    const std::string_view what = line.words[2];
    std::optional<double> at;
    // "on" uses the teach position; "none" and "off" leave `at` empty, which takes the part away.
    if (what == "on") {
        at = teachPositionOf(sim, *id);
    } else if (what != "none" && what != "off") {
        at = millimetres(what);
        if (!at) return failure(fmt::format("bad place '{}' (0 to {:.0f} mm)", what, Jaws::kStroke));
    }
    sim.setPart(*id, at);
    return {};
}

Reply jamCommand(GripperSim& sim, const CommandLine& line) {
    std::string error;
    const auto id = gripperOf(line, error);
    if (!id) return failure(error);
    // With no share given, the jam strikes halfway through the move's way.
    uint64_t percent = 50;
    if (line.words.size() > 2) {
        std::string_view text = line.words[2];
        // The percent sign is optional: "30%" and "30" both give 30.
        if (text.ends_with('%')) text.remove_suffix(1);
        const auto value = parseNumber(text);
        // A fourth word fails with the same message, which names the share word.
        if (!value || *value > 100 || line.words.size() > 3) {
            return failure(fmt::format("bad share of the way '{}' (0 to 100 %)", line.words[2]));
        }
        percent = *value;
    }
    // 30 becomes 0.30, the share of the move's way that armJam expects.
    const double share = static_cast<double>(percent) / 100.0;
    sim.changeJaws(*id, [share](Jaws& jaws, TimePoint now) { jaws.armJam(share, now); });
    return {};
}

Reply motorFaultCommand(GripperSim& sim, const CommandLine& line) {
    // A motor fault takes effect at once, since setMotorFault switches the motor off; no time is
    // needed.
    return changeNamedJaws(sim, line, [](Jaws& jaws, TimePoint) { jaws.setMotorFault(true); });
}

Reply homingFaultCommand(GripperSim& sim, const CommandLine& line) {
    // A homing fault only matters when a homing reaches the open end, so setting it needs no time.
    return changeNamedJaws(sim, line, [](Jaws& jaws, TimePoint) { jaws.setHomingFault(true); });
}

Reply clearCommand(GripperSim& sim, const CommandLine& line) {
    // Clearing needs the time, because a homing stalled at the open end finishes at that moment.
    return changeNamedJaws(sim, line, [](Jaws& jaws, TimePoint now) { jaws.clearFaults(now); });
}

std::vector<std::string> jawLines(const GripperSim& sim) {
    std::vector<std::string> lines;
    for (const NamedGripper& g : kGrippers) {
        lines.push_back(fmt::format("{} jaws: {}", g.label, describeJaws(sim.jaws(g.id))));
    }
    return lines;
}

}  // namespace gripperd::sim
