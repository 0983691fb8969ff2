#pragma once
// What both dispatchers do alike with a serial gripper command: look its name up,
// without the "serialHub_S_" / "serialHub_K_" prefix, in tables of one shape,
// make a check's flags from CommandParam2, and turn an action's result into its
// feedback packet.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "gripper/commands_v1.h"
#include "hmi/packets.h"
#include "krelioTypes/hmi_records.h"
#include "util/connection.h"

namespace gripperd::commands {

// A row of a dispatcher's tables: the command's name without its prefix, the
// function that runs it, and for a check the status bits it waits for (a
// function of the request, as the workpiece check takes its bits from it).
// Plain function pointers, so every table is a constant made at compile time.
template <class Run>
struct CommandRow {
    std::string_view name;
    Run* run;
    uint32_t (*mask)(const krelioTypes::CommandRequestFromHmiStruct&) = nullptr;
};

// A check's mask that is the same for every request.
template <uint32_t Mask>
uint32_t fixedMask(const krelioTypes::CommandRequestFromHmiStruct&) {
    return Mask;
}

// The row called `name`, or none.
template <class Run, size_t N>
constexpr const CommandRow<Run>* findRow(const std::array<CommandRow<Run>, N>& table, std::string_view name) {
    for (const CommandRow<Run>& row : table) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// A name given twice would leave its second row unreachable.
template <class Run, size_t N>
constexpr bool namesAreUnique(const std::array<CommandRow<Run>, N>& table) {
    for (size_t i = 0; i < N; ++i) {
        for (size_t j = i + 1; j < N; ++j) {
            if (table[i].name == table[j].name) return false;
        }
    }
    return true;
}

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
