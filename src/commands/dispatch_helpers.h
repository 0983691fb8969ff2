#pragma once
// What both dispatchers do alike with a serial gripper command: find the action
// behind the "serialHub_S_" / "serialHub_K_" prefix, make a check's flags from
// CommandParam2, and turn an action's result into its feedback packet.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "gripper/commands_v1.h"
#include "hmi/packets.h"
#include "util/connection.h"

namespace gripperd::commands {

// updateFlagOnly and enableTimeout of a check, each +1 (set) or -1, from bits 0
// and 1 of CommandParam2; a negative parameter sets neither.
struct CheckStatusFlags {
    int updateFlagOnly;
    int enableTimeout;
};
CheckStatusFlags getCeckStatusFlags(int32_t commandParameter2);

// "serialHub_S_Grip" and "serialHub_K_Grip" both give "Grip"; other names nothing.
std::optional<std::string_view> serialHubName(std::string_view command);

// The first four result bytes in reverse order; zeros when there are fewer, so
// nothing is ever read past the bytes returned.
std::array<uint8_t, 4> reversedResultBytes(const gripper::Bytes& results);

// 0x01 and the result bytes reversed when the action answered "1", else 0x81 and
// zeros.
hmi::FeedbackPacket actionPacket(const gripper::CommandResult& result);

// Packets carry no error report: a client that went away is noticed by its
// server at the next read, so a failed write is dropped here.
void sendPacket(Connection& conn, std::span<const uint8_t> packet);

}  // namespace gripperd::commands
