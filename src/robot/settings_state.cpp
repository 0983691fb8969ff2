#include "robot/settings_state.h"

#include <charconv>

namespace gripperd::robot {

using namespace krelioTypes;

namespace {

// Bytes kept of one value. A longer value equals none of the short forms it is
// compared with, and as a decimal it keeps its meaning in this many bytes: past
// them it is either a sign and zeros in front of its digits (leading zeros are
// dropped, one at a time, as more bytes come) or more digits than 64 bits hold
// (or no number at all) whatever follows.
constexpr size_t VALUE_BYTES_KEPT = 32;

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

// Appends one byte to a value, within VALUE_BYTES_KEPT. A full value makes room
// only by dropping a zero that another zero follows right after its sign: the
// decimal keeps its value and its validity, and no short form could match it
// anyway. A full value that has no such zero is past being a number that fits
// 64 bits, so what follows it changes nothing and is dropped.
void appendToValue(std::string& value, char c) {
    if (value.size() < VALUE_BYTES_KEPT) {
        value += c;
        return;
    }
    const size_t sign = (value[0] == '+' || value[0] == '-') ? 1 : 0;
    if (value[sign] == '0' && value[sign + 1] == '0') {
        value.erase(sign, 1);
        value += c;
    }
}

}  // namespace

std::optional<RobotSettingsReading> parseSettingsState(std::string_view output) {
    SettingsOutputReader reader;
    reader.feed(output);
    return reader.reading();
}

// The first byte is dropped at once; every other byte waits behind the next two,
// since the last two of the whole output are dropped as well.
void SettingsOutputReader::feed(std::string_view bytes) {
    for (const char c : bytes) {
        ++fed_;
        if (fed_ == 1) continue;
        if (fed_ > 3) take(held_[0]);
        held_[0] = held_[1];
        held_[1] = c;
    }
}

// Splits at every ", " as a search from the left does: two of them can never
// overlap, so a ',' begins a separator exactly when a ' ' follows it.
void SettingsOutputReader::take(char c) {
    if (comma_) {
        comma_ = false;
        if (c == ' ') {
            ++separators_;
            return;
        }
        if (separators_ < values_.size()) appendToValue(values_[separators_], ',');
    }
    if (c == ',') {
        comma_ = true;
        return;
    }
    if (separators_ < values_.size()) appendToValue(values_[separators_], c);
}

std::optional<RobotSettingsReading> SettingsOutputReader::reading() const {
    if (fed_ < 3) return std::nullopt;  // nothing left to split
    if (separators_ + 1 != STATE_SETTINGS_COUNT) return std::nullopt;
    std::array<std::string, STATE_SETTINGS_COUNT> values = values_;
    if (comma_) appendToValue(values.back(), ',');  // a ',' at the very end is the last value's

    RobotSettingsReading r;
    const bool powerOn = (decimalOrZero(values[STATE_ROBOT_STATUS_IDX]) & STATE_VAL_IS_POWER_ON_BIT) != 0;
    r.RobotPowerOn = powerOn ? 1 : 0;
    if (powerOn) r.permission |= MANUAL_CONTROL_PERMISSION_FLAG_POWER_ON;
    if (values[STATE_TOOL_VOLTAGE_IDX] == "24") {
        r.ToolOutputVoltage = 24;
        r.permission |= MANUAL_CONTROL_PERMISSION_FLAG_TOOL_VOLTAGE_24V;
    }
    if (values[STATE_RUNTIME_IDX] == "2") {
        r.ProgramRunning = 1;
        r.permission |= MANUAL_CONTROL_PERMISSION_FLAG_PROGRAM_RUN;
    }
    if (values[STATE_TOOL_AIN0_VALUE_IDX] == "0.0" && values[STATE_TOOL_AIN1_VALUE_IDX] == "0.0") {
        r.ToolCommunicationIsEnabled = 1;
        r.permission |= MANUAL_CONTROL_PERMISSION_FLAG_TOOL_COM_ENABLED;
    }
    return r;
}

}  // namespace gripperd::robot
