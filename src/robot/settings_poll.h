#pragma once
// The settings poll: every 2 s (plus the poll's own duration) the settings
// program tells the robot's power, program, tool voltage and tool communication
// state; the four fields of the robot-state record and the manual-control
// permission follow it.
#include <chrono>
#include <string>

#include "state/daemon_state.h"
#include "util/clock.h"
#include "util/stoppable_thread.h"

namespace gripperd::robot {

struct SettingsPollOptions {
    std::string program = krelioTypes::SETTINGS_PROGRAM;  // looked up on PATH
    std::chrono::milliseconds timeLimit = krelioTypes::SETTINGS_PROGRAM_TIME_LIMIT;
    std::chrono::nanoseconds period = krelioTypes::ROBOT_SETTINGS_POLL_PERIOD;
};

// One poll. A program that cannot be started, fails or runs out of time prints
// one line and sets the permission to 0; output that is not a list of six values
// sets it to 0 silently; in both cases the record keeps its values.
// A stop request ends a program still running, as its time limit would.
void readRobotState30004(DaemonState& state, const SettingsPollOptions& options = {}, const std::stop_token& stop = {});

// The poll task: polls until stopped, never two at once; after each poll it
// waits the period on `clock`, which must outlive the task.
class SettingsPoll {
public:
    SettingsPoll(DaemonState& state, SettingsPollOptions options, Clock& clock = realClock());
    void requestStop() { thread_.requestStop(); }
    [[nodiscard]] bool stopWithin(std::chrono::nanoseconds bound) { return thread_.stopWithin(bound); }

private:
    StoppableThread thread_;
};

}  // namespace gripperd::robot
