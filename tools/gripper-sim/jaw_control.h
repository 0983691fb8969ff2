#pragma once
// The commands for the jaws of the simulator's grippers: parts between the jaws and
// faults on purpose, by console, control socket or scenario. A gripper is named 1 or 2
// (the device ports) or iol (the IO-Link gripper).
#include <string>
#include <vector>

#include "common/console.h"
#include "gripper_sim.h"

namespace gripperd::sim {

// "part GRIPPER MM|none|on|off"
console::Reply partCommand(GripperSim& sim, const console::CommandLine& line);
// "jam GRIPPER [PERCENT]"
console::Reply jamCommand(GripperSim& sim, const console::CommandLine& line);
// "motor-fault GRIPPER"
console::Reply motorFaultCommand(GripperSim& sim, const console::CommandLine& line);
// "homing-fault GRIPPER"
console::Reply homingFaultCommand(GripperSim& sim, const console::CommandLine& line);
// "clear GRIPPER"
console::Reply clearCommand(GripperSim& sim, const console::CommandLine& line);

// One line per gripper about its jaws, for the status command.
std::vector<std::string> jawLines(const GripperSim& sim);

}  // namespace gripperd::sim
