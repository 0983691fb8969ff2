#pragma once
// What the settings program printed, taken apart. Pure: text in, values out.
#include <cstdint>
#include <optional>
#include <string_view>

namespace gripperd::robot {

struct RobotSettingsReading {
    uint8_t RobotPowerOn = 0;
    uint8_t ToolOutputVoltage = 0;
    uint8_t ProgramRunning = 0;
    uint8_t ToolCommunicationIsEnabled = 0;
    uint8_t permission = 0;  // the manual-control permission bits of the four

    bool operator==(const RobotSettingsReading&) const = default;
};

// The output is a list such as "[2, 24, 1, 0, 0.0, 0.0]\n": the first byte and
// the last two are dropped and the rest split at ", ". Each value is compared
// exactly as it stands ("24.0" is not "24"). Nothing when the output is not a
// list of exactly six values.
std::optional<RobotSettingsReading> parseSettingsState(std::string_view output);

}  // namespace gripperd::robot
