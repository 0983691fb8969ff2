#pragma once
// The jaws of one simulated gripper: where they are, where they go and what stops them.
// The same model stands behind each device port and behind the IO-Link gripper; each of
// those turns its master's commands into calls here and builds its status word from
// state(), so a gripper's state lives in one place.
//
// Positions are millimetres along the stroke (0 to kStroke): 0 at the open end, growing
// as the jaws close. A move runs toward its target at a share of the full speed (the
// speed that covers the whole stroke in the full-stroke time; a full-stroke time of 0
// puts the jaws where they are sent at once) and ends early where
//   - a part lies in the way of closing jaws: they stop on it and hold it, and keep
//     pushing, so a part taken away lets them close on to the target;
//   - an armed jam strikes: they stop at its share of the move's way, the error rises,
//     and they stay stuck (a later move or homing raises the error again) until the jam
//     is cleared.
// Homing moves the jaws to the open end at full speed, then reports them homed; an armed
// homing fault keeps the homing running for ever. A motor fault keeps the motor off, and
// a move or homing asked for then fails with the error. While the error is up, moves and
// homings are refused; acknowledge() takes it down (the cause, if it is still there,
// raises it again at the next move). A move asked for while a homing runs is refused.
//
// Time comes from the caller (TimePoint arguments): the model never looks at a clock,
// and a time earlier than one it has seen counts as that one.
#include <optional>
#include <string>
#include <utility>

#include "sim_types.h"

namespace gripperd::sim {

// How the last finished move ended.
enum class JawsEnd : uint8_t {
    None,    // no move finished since start, power-up or homing, or one is running
    Target,  // at the target
    Part,    // on a part, holding it
    Jam,     // stuck where a jam struck
};

struct JawState {
    double position = 0;  // mm from the open end
    double target = 0;    // of the move running or last run
    bool moving = false;  // a move or homing under way (a homing that never ends too)
    bool homing = false;
    bool homed = false;
    bool motorOn = false;
    bool error = false;
    bool jammed = false;
    JawsEnd ended = JawsEnd::None;
    std::optional<double> part;  // where a part between the jaws meets them
    // Faults armed on purpose.
    std::optional<double> jamShare;  // the next (or running) move jams after this share of its way
    bool motorFault = false;
    bool homingFault = false;
};

class Jaws {
public:
    static constexpr double kStroke = 60.0;

    // `name` starts the event lines ("device 1", "IO-Link gripper").
    Jaws(Events& events, std::string name) : events_(events), name_(std::move(name)) {}

    const JawState& state() const { return s_; }
    void setFullStroke(Millis time) { fullStroke_ = time; }

    // The master's commands. moveTo and home answer whether the motion started (or goes
    // on); a refusal with the error up changes nothing, a failure raises the error.
    bool moveTo(double target, double speedShare, TimePoint now);
    bool home(TimePoint now);
    void setMotor(bool on);
    void acknowledge() { s_.error = false; }
    // The gripper without power: motion, motor, reference and error are gone; where the
    // jaws stand, a jam that holds them and a part between them stay.
    void powerDown(TimePoint now);

    // The world around the jaws.
    void setPart(std::optional<double> at, TimePoint now);
    void setError(bool up) { s_.error = up; }
    void armJam(double share, TimePoint now);
    void setMotorFault(bool on);
    void setHomingFault(bool on) { s_.homingFault = on; }
    // Every fault gone and the error down: a stuck homing ends, jammed jaws are free.
    void clearFaults(TimePoint now);

    void advance(TimePoint now);
    std::optional<TimePoint> nextDeadline() const;

private:
    TimePoint settle(TimePoint now);  // advances to `now` (or the latest time seen) and returns it
    void plan(TimePoint now);         // the running move's next stop, from where the jaws are now
    void finish();                    // the jaws at stop_, for stopKind_'s reason
    void fail(const std::string& why);
    // A motor fault or a jam stops a move or a homing before it starts, with the error.
    bool refusedByFault(const char* what);
    double speed() const;  // mm per millisecond
    void note(const std::string& text) { events_.push_back(name_ + " jaws " + text); }

    Events& events_;
    std::string name_;
    JawState s_;
    Millis fullStroke_{300};
    bool motorCommanded_ = false;
    double share_ = 1.0;
    double moveFrom_ = 0;  // where the running move began, for the jam's share of its way
    // The running segment: from where, since when, to which stop and why it stops there.
    double segmentFrom_ = 0;
    TimePoint segmentStart_{};
    double stop_ = 0;
    JawsEnd stopKind_ = JawsEnd::Target;
    bool stalled_ = false;  // a homing that will not end
    TimePoint seen_{};
};

// "12.50 mm".
std::string formatMillimetres(double mm);

}  // namespace gripperd::sim
