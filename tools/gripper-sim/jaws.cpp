/*
 * Implements the jaw model by treating each motion as a straight segment that runs from
 * segmentFrom_ at segmentStart_ toward stop_. plan picks that stop as the nearest of the target, a
 * part in the way of closing jaws, or an armed jam point. advance moves the position linearly with
 * time and calls finish once the segment is covered; finish applies stopKind_'s outcome and writes
 * an event line. Each command first calls settle so the jaws catch up to the given time, and it
 * replans a running move whose conditions changed. seen_ only grows, so a past time counts as the
 * latest one seen.
 */
#include "jaws.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace gripperd::sim {

namespace {

// Positions this close count as the same: a part or a jam where the jaws stand is reached.
constexpr double kSamePlace = 1e-6;

}  // namespace

// Always two decimals: 12.5 gives "12.50 mm".
std::string formatMillimetres(double mm) { return fmt::format("{:.2f} mm", mm); }

// The speed is in mm per ms: a 60 mm stroke with 300 ms full stroke at share 0.5 gives 60 * 0.5 /
// 300 = 0.1 mm/ms. Callers test fullStroke_ <= 0 before dividing by it.
double Jaws::speed() const { return kStroke * share_ / static_cast<double>(fullStroke_.count()); }

TimePoint Jaws::settle(TimePoint now) {
    advance(now);
    return seen_;
}

void Jaws::advance(TimePoint now) {
    // Time never runs back: an earlier `now` leaves seen_ as it is, and the position below is
    // computed from seen_.
    if (now > seen_) seen_ = now;
    if (!s_.moving || stalled_) return;
    // A zero full-stroke time means moves end at once, and it also keeps speed() from dividing by
    // zero.
    if (fullStroke_.count() <= 0) {
        finish();
        return;
    }
    const double way = std::abs(stop_ - segmentFrom_);
    const double travelled = speed() * std::chrono::duration<double, std::milli>(seen_ - segmentStart_).count();
    // kSamePlace absorbs rounding, so a move that has practically covered its way ends now instead
    // of on a later call.
    if (travelled + kSamePlace >= way) {
        finish();
        return;
    }
    // Example: from 10 mm toward 40 mm at 0.1 mm/ms, 150 ms after segmentStart_ the jaws stand at
    // 25 mm.
    s_.position = segmentFrom_ + (stop_ > segmentFrom_ ? travelled : -travelled);
}

std::optional<TimePoint> Jaws::nextDeadline() const {
    if (!s_.moving || stalled_) return std::nullopt;
    // A full-stroke time set to 0 while a move runs makes that move due at once.
    if (fullStroke_.count() <= 0) return segmentStart_;
    const std::chrono::duration<double, std::milli> left(std::abs(stop_ - segmentFrom_) / speed());
    // Rounded up so advance at the deadline finds the segment covered: 30 mm at 0.1 mm/ms falls
    // due 300 ms after segmentStart_.
    return segmentStart_ + std::chrono::ceil<Clock::duration>(left);
}

void Jaws::plan(TimePoint now) {
    // Each plan starts a fresh segment from the current position and time, so a change of stop
    // during a move causes no jump.
    segmentFrom_ = s_.position;
    segmentStart_ = now;
    stop_ = s_.target;
    stopKind_ = JawsEnd::Target;
    const double direction = s_.target > s_.position ? 1.0 : -1.0;
    // A part stops only closing jaws, and only a part at or ahead of them and short of the target;
    // opening jaws pass it.
    const bool closing = s_.target > s_.position + kSamePlace;
    if (closing && s_.part && *s_.part > s_.position - kSamePlace && *s_.part < stop_) {
        // A part just behind the jaws (within kSamePlace) stops them where they stand.
        stop_ = std::max(*s_.part, s_.position);
        stopKind_ = JawsEnd::Part;
    }
    // The jam point is measured over the whole move from moveFrom_, not over this segment: a move
    // from 10 to 50 mm with share 0.3 jams at 22 mm even after a replan. A move of zero length has
    // no way to share.
    if (s_.jamShare && std::abs(s_.target - moveFrom_) > kSamePlace) {
        double at = moveFrom_ + *s_.jamShare * (s_.target - moveFrom_);
        if ((at - s_.position) * direction < 0) at = s_.position;  // armed after the jaws passed it
        // The jam wins when it lies no farther along the direction of motion than the part or
        // target, so a jam at the part's place still jams.
        if ((at - s_.position) * direction <= (stop_ - s_.position) * direction) {
            stop_ = at;
            stopKind_ = JawsEnd::Jam;
        }
    }
    // When the stop is reached at once, because moves are instant or the jaws are already there,
    // the move ends without waiting for advance.
    if (fullStroke_.count() <= 0 || std::abs(stop_ - s_.position) < kSamePlace) finish();
}

void Jaws::finish() {
    s_.position = stop_;
    if (stopKind_ == JawsEnd::Part) {
        s_.moving = false;
        s_.ended = JawsEnd::Part;
        note("stopped on the part at " + formatMillimetres(stop_));
    } else if (stopKind_ == JawsEnd::Jam) {
        // A jam ends a homing as well and uses up the armed jam; jammed stays set until
        // clearFaults.
        s_.moving = s_.homing = false;
        s_.ended = JawsEnd::Jam;
        s_.jammed = s_.error = true;
        s_.jamShare.reset();
        note("jammed at " + formatMillimetres(stop_) + ": error");
    } else if (!s_.homing) {
        s_.moving = false;
        s_.ended = JawsEnd::Target;
        note("at " + formatMillimetres(stop_));
    } else if (s_.homingFault) {
        // stalled_ leaves moving and homing set, so the state still shows motion, while advance
        // and nextDeadline stop looking at the jaws.
        stalled_ = true;
        note("at the open end, and the homing does not end (homing fault)");
    } else {
        s_.moving = s_.homing = false;
        s_.homed = true;
        // A finished homing leaves no end reason, so ended returns to None.
        s_.ended = JawsEnd::None;
        note("homed");
    }
}

void Jaws::fail(const std::string& why) {
    s_.error = true;
    note(why + ": error");
}

bool Jaws::refusedByFault(const char* what) {
    // The motor fault is checked first, so with both faults armed the message names the motor.
    if (s_.motorFault) {
        fail(fmt::format("cannot {}: the motor does not switch on", what));
        return true;
    }
    if (s_.jammed) {
        fail(fmt::format("cannot {}: jammed", what));
        return true;
    }
    return false;
}

bool Jaws::moveTo(double target, double speedShare, TimePoint now) {
    // settle returns the latest time seen, so the segment planned below never starts before the
    // moment its position belongs to.
    now = settle(now);
    target = std::clamp(target, 0.0, kStroke);
    // These refusals leave the error as it is: an error already up, or a homing under way.
    if (s_.error || s_.homing) return false;
    if (refusedByFault("move")) return false;
    // The same target again during a move keeps the running segment and speed, so a repeated
    // command does not restart it.
    if (s_.moving && std::abs(target - s_.target) < kSamePlace) return true;
    // A share below 0.01 is raised to it, because a share of 0 would give zero speed and a move
    // that never arrives.
    share_ = std::clamp(speedShare, 0.01, 1.0);
    s_.target = target;
    s_.moving = true;
    s_.ended = JawsEnd::None;
    // moveFrom_ is set only here and in home, so later replans keep the jam point of the original
    // move.
    moveFrom_ = s_.position;
    note(fmt::format("move to {} at {:.0f} % speed", formatMillimetres(target), share_ * 100));
    plan(now);
    return true;
}

bool Jaws::home(TimePoint now) {
    now = settle(now);
    if (s_.error) return false;
    // A homing already running counts as started, even a stalled one.
    if (s_.homing) return true;
    if (refusedByFault("home")) return false;
    s_.homing = s_.moving = true;
    s_.homed = false;
    s_.ended = JawsEnd::None;
    // The open end: a part never stops opening jaws, so only a jam can end a homing early.
    s_.target = 0;
    share_ = 1.0;
    moveFrom_ = s_.position;
    note("homing");
    plan(now);
    return true;
}

void Jaws::setMotor(bool on) {
    motorCommanded_ = on;
    // motorCommanded_ remembers the master's wish, so a cleared motor fault turns the motor back
    // on.
    s_.motorOn = on && !s_.motorFault;
}

void Jaws::powerDown(TimePoint now) {
    settle(now);
    // Position, part, jam and the armed faults stay; the commanded motor is cleared as well.
    s_.moving = s_.homing = s_.homed = s_.error = false;
    stalled_ = false;
    setMotor(false);
    s_.ended = JawsEnd::None;
}

void Jaws::setPart(std::optional<double> at, TimePoint now) {
    now = settle(now);
    if (at) at = std::clamp(*at, 0.0, kStroke);
    s_.part = at;
    note(at ? "meet a part at " + formatMillimetres(*at) : std::string("have no part between them"));
    // A running move replans, so a part put in its way or taken from it takes effect from this
    // moment.
    if (s_.moving && !stalled_) {
        plan(now);
    } else if (!s_.moving && s_.ended == JawsEnd::Part && (!at || std::abs(*at - s_.position) > kSamePlace)) {
        // The part they held is gone: still pushing, they close on toward the target.
        s_.moving = true;
        s_.ended = JawsEnd::None;
        plan(now);
    }
}

void Jaws::armJam(double share, TimePoint now) {
    now = settle(now);
    // Shares outside 0 to 1 are clamped: 1.5 jams at the end of the way.
    s_.jamShare = std::clamp(share, 0.0, 1.0);
    note(fmt::format("will jam after {:.0f} % of the way of the {} move", *s_.jamShare * 100,
                     s_.moving ? "running" : "next"));
    // When the jaws are still, the jam waits for the next moveTo or home, whose plan picks it up.
    if (s_.moving && !stalled_) plan(now);
}

void Jaws::setMotorFault(bool on) {
    s_.motorFault = on;
    // The motor is switched again from the master's last wish, now with the new fault state.
    setMotor(motorCommanded_);
}

void Jaws::clearFaults(TimePoint now) {
    settle(now);
    s_.jamShare.reset();
    s_.jammed = s_.motorFault = s_.homingFault = s_.error = false;
    setMotor(motorCommanded_);
    note("faults cleared");
    if (stalled_) {
        stalled_ = false;
        finish();  // the homing that hung at the open end ends now
    }
}

}  // namespace gripperd::sim
