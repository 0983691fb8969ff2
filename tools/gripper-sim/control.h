#pragma once
// The text commands that drive a running simulator: one command per line, as read from
// standard input or a control socket by the program, or given by a test.
#include <string>
#include <string_view>
#include <vector>

#include "gripper_sim.h"

namespace gripperd::sim {

struct ControlReply {
    bool ok = true;
    std::vector<std::string> lines;  // output before the final "ok" / "error: ..." line
    bool quit = false;               // the command asked the program to end
};

ControlReply runControlCommand(GripperSim& sim, std::string_view line);

// The reply as sent back: its lines, then "ok" or "error: TEXT", each ended by "\n".
std::string formatControlReply(const ControlReply& reply);

// The command list, for --help and the "help" command.
const char* controlHelpText();

}  // namespace gripperd::sim
