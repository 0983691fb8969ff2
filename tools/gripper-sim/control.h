#pragma once
// The text commands that drive a running simulator: one command per line, as read from
// standard input or a control socket by the program, or given by a test.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/console.h"
#include "gripper_sim.h"

namespace gripperd::sim {

using ControlReply = console::Reply;

ControlReply runControlCommand(GripperSim& sim, std::string_view line);

// A number as the commands and the program's options take it: decimal, or hex after 0x.
std::optional<uint64_t> parseNumber(std::string_view text);

// The command list, for --help and the "help" command.
const char* controlHelpText();

// Whether `name` is one of the commands.
bool isControlCommand(std::string_view name);

}  // namespace gripperd::sim
