#pragma once
// The robot controller's robot-state message, as far as the daemon reads it:
// robot mode data (sub-package 0), tool data (2), tool communication (11) and
// tool mode (12). Pure apart from writing the record it is given.
#include <cstdint>
#include <span>
#include <string>

#include "krelioTypes/robot_state.h"

namespace gripperd::robot {

inline constexpr const char* DECODE_SUCCESS = "Successfully updated robot data in pointer struct";

// Big-endian fields at `pos`; the caller has checked that four bytes are there.
int32_t packageLength(std::span<const uint8_t> bytes, size_t pos);
int32_t int32frombytes(std::span<const uint8_t> bytes, size_t pos);
float float32frombytes(std::span<const uint8_t> bytes, size_t pos);

// Decodes the first `n` bytes of `receivedData` into the record, sub-package by
// sub-package, and says how it went: DECODE_SUCCESS once the tool mode
// sub-package has been taken in, otherwise the failure. Fields taken in before a
// failure stay written. Never reads outside the `n` bytes: a sub-package shorter
// than its header or than the fields read from it ends the decoding.
// `nowNs` stamps each sub-package taken in (nanoseconds since the Unix epoch).
std::string decodeMessage(std::span<const uint8_t> receivedData, size_t n,
                          krelioTypes::RobotModeDataType& URrobotModeDataPtr, int64_t nowNs);

}  // namespace gripperd::robot
