#include "robot/settings_state.h"

#include <charconv>
#include <string>
#include <vector>

#include "krelioTypes/constants.h"

namespace gripperd::robot {

using namespace krelioTypes;

namespace {

std::vector<std::string_view> splitAtCommaSpace(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const size_t at = text.find(", ");
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 2);
    }
}

// A decimal integer with at most one sign that fits 64 bits; anything else is 0.
int64_t decimalOrZero(std::string_view text) {
    // from_chars takes a '-' but not a '+'; the '+' dropped here must not leave
    // a second sign behind for it to take ("+-1").
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return 0;
    }
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

}  // namespace

std::optional<RobotSettingsReading> parseSettingsState(std::string_view output) {
    if (output.size() < 3) return std::nullopt;  // nothing left to split
    const auto pieces = splitAtCommaSpace(output.substr(1, output.size() - 3));
    if (pieces.size() != STATE_SETTINGS_COUNT) return std::nullopt;

    RobotSettingsReading r;
    const bool powerOn = (decimalOrZero(pieces[STATE_ROBOT_STATUS_IDX]) & STATE_VAL_IS_POWER_ON_BIT) != 0;
    r.RobotPowerOn = powerOn ? 1 : 0;
    if (powerOn) r.permission |= MANUAL_CONTROL_PERMISSION_FLAG_POWER_ON;
    if (pieces[STATE_TOOL_VOLTAGE_IDX] == "24") {
        r.ToolOutputVoltage = 24;
        r.permission |= MANUAL_CONTROL_PERMISSION_FLAG_TOOL_VOLTAGE_24V;
    }
    if (pieces[STATE_RUNTIME_IDX] == "2") {
        r.ProgramRunning = 1;
        r.permission |= MANUAL_CONTROL_PERMISSION_FLAG_PROGRAM_RUN;
    }
    if (pieces[STATE_TOOL_AIN0_VALUE_IDX] == "0.0" && pieces[STATE_TOOL_AIN1_VALUE_IDX] == "0.0") {
        r.ToolCommunicationIsEnabled = 1;
        r.permission |= MANUAL_CONTROL_PERMISSION_FLAG_TOOL_COM_ENABLED;
    }
    return r;
}

}  // namespace gripperd::robot
