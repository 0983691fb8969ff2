#pragma once
// What the settings program printed, taken apart. Pure: text in, values out.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "krelioTypes/constants.h"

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

// The same parse over an output that comes in pieces of any size and any total
// length, in a few hundred bytes: the separators are counted to the end, and of
// each of the six values only as much is kept as its comparisons can tell apart
// (see appendToValue). The reading is the one the whole output would give.
class SettingsOutputReader {
public:
    void feed(std::string_view bytes);
    // The reading of everything fed so far, taken as the whole output.
    std::optional<RobotSettingsReading> reading() const;

private:
    void take(char c);

    uint64_t fed_ = 0;
    // The last two bytes fed: the list's end if nothing follows them.
    std::array<char, 2> held_{};
    // The byte taken before was a ',' that a ' ' would make a separator.
    bool comma_ = false;
    uint64_t separators_ = 0;
    std::array<std::string, krelioTypes::STATE_SETTINGS_COUNT> values_;
};

}  // namespace gripperd::robot
