#pragma once
// The names people read in decoded replies: the bits of the serial status and
// command words, of the IO-Link status word, of the check flags and the
// permission byte, and the values of the IO-Link port fields. The names are the
// constants' own (without their prefix), so a reader can grep for them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gripperd::ctl {

struct NamedBits {
    uint32_t mask;
    std::string_view name;
};

struct NamedValue {
    uint32_t value;
    std::string_view name;
};

// Serial gripper status word (checks' packets, "RIR" data): BIT_STATUS_*.
std::span<const NamedBits> serialStatusBits();
// Serial gripper command word (actions' packets, "RHR"/"WHR" data): BIT_COMMAND_*.
std::span<const NamedBits> serialCommandBits();
// The workpiece number in bits 24 to 27 of both serial words.
uint32_t workpieceOf(uint32_t serialWord);

// Status word of the IO-Link gripper's input process data: STATUSWORD_BITMASK_*.
std::span<const NamedBits> iolStatusWordBits();
// ManualControlAllowed, the low byte of the record's FeedbackFlags.
std::span<const NamedBits> permissionBits();
// Byte 0 of a check's packets.
std::span<const NamedBits> checkFlagBits();

// Low byte of IoLinkDaemonAndPortStatus: DEVICE_STATUS_*.
std::string_view portStatusName(uint32_t status);
// Second byte of IoLinkDaemonAndPortStatus: DEVICE_ERROR_CODE_*.
std::string_view portErrorName(uint32_t code);
// Third byte of IoLinkDaemonAndPortStatus: the IO-Link thread's own state.
std::string_view daemonFlagName(uint32_t flag);
// Bits 8 to 15 of FeedbackFlags: the port status, or one of the daemon's codes
// when it could not reach the port.
std::string_view deviceModeFlagName(uint32_t flag);

// The names of the bits set in `word`, in table order; a name covering several
// bits is listed when all of them are set.
std::vector<std::string> namesOf(uint32_t word, std::span<const NamedBits> table);
// The set bits of `word` no table entry names.
uint32_t unnamedBits(uint32_t word, std::span<const NamedBits> table);
// "IS_CLOSED MOTOR_ON", "other 0x00008000" appended for unnamed bits, "-" for none.
std::string describeBits(uint32_t word, std::span<const NamedBits> table);

}  // namespace gripperd::ctl
