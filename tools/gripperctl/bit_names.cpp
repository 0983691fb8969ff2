/*
 * Holds the name tables for the bit fields and value fields that gripperctl decodes, and turns a
 * word into readable text with them. The bit tables go through namesOf, unnamedBits and
 * describeBits, which treat a mask of several bits as one field. The value tables go through
 * lookup, which falls back to "unknown". deviceModeFlagName picks between the port-error and
 * port-status tables by the value's range.
 */
#include "bit_names.h"

#include <fmt/format.h>

#include "krelioTypes/constants.h"

namespace gripperd::ctl {

using namespace krelioTypes;

namespace {

// Two names on one bit are the same bit read for two kinds of gripper; both
// are shown so neither reader has to know the other's word. An empty name marks
// a field shown on its own (the workpiece number), so its bits are not "other".
constexpr NamedBits kSerialStatus[] = {
    {BIT_STATUS_IS_RELEASED, "IS_RELEASED/IS_PART_DETACH"},
    {BIT_STATUS_IS_GRIPED, "IS_GRIPED/IS_PART_PRESENT"},
    {BIT_STATUS_IS_CLOSED, "IS_CLOSED"},
    {BIT_STATUS_UNDEFINED_POS, "UNDEFINED_POS/IS_READY"},
    {BIT_STATUS_ERROR, "ERROR"},
    {BIT_STATUS_MOTOR_ON, "MOTOR_ON"},
    {BIT_STATUS_HOMING_OK, "HOMING_OK"},
    {BIT_STATUS_WP_MASK, ""},
};

// As in the status table, the empty-named workpiece mask names nothing but keeps the workpiece
// number's bits out of "other".
constexpr NamedBits kSerialCommand[] = {
    {BIT_COMMAND_RELEASE, "RELEASE"},   {BIT_COMMAND_GRIP, "GRIP"},     {BIT_COMMAND_RESET, "RESET/ERROR_WARNING"},
    {BIT_COMMAND_MOTOR_ON, "MOTOR_ON"}, {BIT_COMMAND_HOMING, "HOMING"}, {BIT_COMMAND_WP_MASK, ""},
};

// namesOf walks a table front to back, so the order here is the order in which the names are
// printed.
constexpr NamedBits kIolStatusWord[] = {
    {STATUSWORD_BITMASK_HOMING_OK, "HOMING_OK"},   {STATUSWORD_BITMASK_MOTOR_ON, "MOTOR_ON"},
    {STATUSWORD_BITMASK_IN_MOTION, "IN_MOTION"},   {STATUSWORD_BITMASK_MOVE_COMPLT, "MOVE_COMPLT"},
    {STATUSWORD_BITMASK_JOG_MINUS, "JOG_MINUS"},   {STATUSWORD_BITMASK_JOG_PLUS, "JOG_PLUS"},
    {STATUSWORD_BITMASK_PLC_ACTIVE, "PLC_ACTIVE"}, {STATUSWORD_BITMASK_CONTROLLER_ERR, "CONTROLLER_ERR"},
    {STATUSWORD_BITMASK_BASE_POS, "BASE_POS"},     {STATUSWORD_BITMASK_TEACH_POS, "TEACH_POS"},
    {STATUSWORD_BITMASK_WORK_POS, "WORK_POS"},     {STATUSWORD_BITMASK_UNDEF_POS, "UNDEF_POS"},
    {STATUSWORD_BITMASK_DATA_OK, "DATA_OK"},       {STATUSWORD_BITMASK_CW100, "CW100"},
    {STATUSWORD_BITMASK_CW200, "CW200"},           {STATUSWORD_BITMASK_ERROR, "ERROR"},
};

constexpr NamedBits kPermission[] = {
    {MANUAL_CONTROL_PERMISSION_FLAG_POWER_ON, "POWER_ON"},
    {MANUAL_CONTROL_PERMISSION_FLAG_PROGRAM_RUN, "PROGRAM_RUN"},
    {MANUAL_CONTROL_PERMISSION_FLAG_TOOL_VOLTAGE_24V, "TOOL_VOLTAGE_24V"},
    {MANUAL_CONTROL_PERMISSION_FLAG_TOOL_COM_ENABLED, "TOOL_COM_ENABLED"},
};

constexpr NamedBits kCheckFlags[] = {
    {krelioTypes::FBK_CONDITION_MET, "CONDITION_MET"},
    {krelioTypes::FBK_ONE_SHOT_ENDED, "ONE_SHOT_ENDED"},
    {krelioTypes::FBK_TIMEOUT, "TIMEOUT"},
    {krelioTypes::FBK_READ_FAILED, "READ_FAILED"},
};

// Value tables are searched front to back, so if two constants shared a value, the earlier entry's
// name would be shown.
constexpr NamedValue kPortStatus[] = {
    {DEVICE_STATUS_NO_DEVICE, "NO_DEVICE"},
    {DEVICE_STATUS_HMI_PLUGGED, "HMI_PLUGGED"},
    {DEVICE_STATUS_IO_MODULATION, "IO_MODULATION"},
    {DEVICE_STATUS_IOLINK_HANDSHAKE_LOCKED, "IOLINK_HANDSHAKE_LOCKED"},
    {DEVICE_STATUS_IOLINK_HANDSHAKE_WAIT, "IOLINK_HANDSHAKE_WAIT"},
    {DEVICE_STATUS_IOLINK_RUN, "IOLINK_RUN"},
    {DEVICE_STATUS_DAEMON_RUNS_IOLINK, "DAEMON_RUNS_IOLINK"},
    {DEVICE_STATUS_INIT_ERROR, "INIT_ERROR"},
    {DEVICE_STATUS_UNKNOWN, "UNKNOWN"},
};

// Codes are compared whole, so a code not listed here reads as "unknown" and never as a partial
// match.
constexpr NamedValue kPortError[] = {
    {DEVICE_ERROR_CODE_NO_ERROR, "NO_ERROR"},
    {DEVICE_ERROR_CODE_IO_MODULATION_STARTED_WITH_COMMANDS_OLD, "IO_MODULATION_STARTED_WITH_COMMANDS_OLD"},
    {DEVICE_ERROR_CODE_IO_MODULATION_INVALID_WORKPIECE_OLD, "IO_MODULATION_INVALID_WORKPIECE_OLD"},
    {DEVICE_ERROR_CODE_UNKNOWN_DEVICE_OLD, "UNKNOWN_DEVICE_OLD"},
    {DEVICE_ERROR_CODE_IOLINK_COMMUNICATION_OLD, "IOLINK_COMMUNICATION_OLD"},
    {DEVICE_ERROR_CODE_IO_MODULATION_STARTED_WITH_COMMANDS, "IO_MODULATION_STARTED_WITH_COMMANDS"},
    {DEVICE_ERROR_CODE_IO_MODULATION_INVALID_WORKPIECE, "IO_MODULATION_INVALID_WORKPIECE"},
    {DEVICE_ERROR_CODE_IOLINK_RESERVED, "IOLINK_RESERVED"},
    {DEVICE_ERROR_CODE_IOLINK_COMMUNICATION, "IOLINK_COMMUNICATION"},
    {DEVICE_ERROR_CODE_UNKNOWN_DEVICE, "UNKNOWN_DEVICE"},
    {DEVICE_ERROR_CODE_DAEMON_FAIL, "DAEMON_FAIL"},
    {DEVICE_ERROR_CODE_SET_IOM_DEVICE_MODE_FUNC, "SET_IOM_DEVICE_MODE_FUNC"},
    {DEVICE_ERROR_CODE_ROBOT_NOT_READY, "ROBOT_NOT_READY"},
    {DEVICE_ERROR_CODE_SET_IOL_DEVICE_MODE_FUNC, "SET_IOL_DEVICE_MODE_FUNC"},
};

// The IO-Link thread writes 0 until its first IO-Link cycle, the "runs" mark
// in every cycle, and one of its failure codes when it gives up or ends.
constexpr NamedValue kDaemonFlag[] = {
    {0, "NOT_STARTED"},
    {DEVICE_STATUS_DAEMON_RUNS_IOLINK, "DAEMON_RUNS_IOLINK"},
    {DEVICE_ERROR_CODE_DAEMON_FAIL, "DAEMON_FAIL"},
    {DEVICE_ERROR_CODE_SET_IOL_DEVICE_MODE_FUNC, "SET_IOL_DEVICE_MODE_FUNC"},
};

// A value found in no entry gives the literal "unknown" rather than an empty view.
std::string_view lookup(std::span<const NamedValue> table, uint32_t value) {
    for (const NamedValue& v : table) {
        if (v.value == value) return v.name;
    }
    return "unknown";
}

}  // namespace

std::span<const NamedBits> serialStatusBits() { return kSerialStatus; }
std::span<const NamedBits> serialCommandBits() { return kSerialCommand; }
// Masks out the workpiece field and shifts it down, so the caller gets a plain number rather than
// bits in place.
uint32_t workpieceOf(uint32_t serialWord) { return (serialWord & BIT_STATUS_WP_MASK) >> BIT_STATUS_WP_BITS_OFFSET; }
std::span<const NamedBits> iolStatusWordBits() { return kIolStatusWord; }
std::span<const NamedBits> permissionBits() { return kPermission; }
std::span<const NamedBits> checkFlagBits() { return kCheckFlags; }

std::string_view portStatusName(uint32_t status) { return lookup(kPortStatus, status); }
std::string_view portErrorName(uint32_t code) { return lookup(kPortError, code); }
std::string_view daemonFlagName(uint32_t flag) { return lookup(kDaemonFlag, flag); }

std::string_view deviceModeFlagName(uint32_t flag) {
    // The thread's own codes start at 252, above every port status but the
    // module's "unknown" (255), which the thread's code 255 then stands for.
    if (flag >= DEVICE_ERROR_CODE_DAEMON_FAIL) return portErrorName(flag);
    // Below the daemon's first code the value is taken as a port status, and one the status table
    // lacks reads as "unknown".
    return portStatusName(flag);
}

std::vector<std::string> namesOf(uint32_t word, std::span<const NamedBits> table) {
    std::vector<std::string> names;
    for (const NamedBits& b : table) {
        // Entries with an empty name or a zero mask are skipped, since a zero mask would match
        // every word. A multi-bit mask is listed only when all of its bits are set: for mask 0x3,
        // word 0x1 gives no name.
        if (!b.name.empty() && b.mask != 0 && (word & b.mask) == b.mask) names.emplace_back(b.name);
    }
    return names;
}

uint32_t unnamedBits(uint32_t word, std::span<const NamedBits> table) {
    // Clears every entry's mask, named or not, so workpiece bits and partly set multi-bit fields
    // are not counted here either; with mask 0x3 and word 0x1 the result is 0.
    for (const NamedBits& b : table) word &= ~b.mask;
    return word;
}

std::string describeBits(uint32_t word, std::span<const NamedBits> table) {
    std::string out;
    for (const std::string& name : namesOf(word, table)) out += (out.empty() ? "" : " ") + name;
    // Unnamed bits follow the names in hex: names A and B plus an unlisted 0x100 give "A B other
    // 0x100". A word holding only workpiece bits gives "-", because those bits are neither named
    // nor "other".
    if (const uint32_t other = unnamedBits(word, table)) {
        out += fmt::format("{}other 0x{:X}", out.empty() ? "" : " ", other);
    }
    return out.empty() ? "-" : out;
}

}  // namespace gripperd::ctl
