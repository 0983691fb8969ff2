#pragma once
// Bytes as lower-case hexadecimal, two digits each: the register data of the
// JSON replies (no separator) and the link's diagnostics (a space between).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace gripperd {

std::string toHex(std::span<const uint8_t> bytes, std::string_view separator = "");
std::string toHex(std::string_view bytes, std::string_view separator = "");

}  // namespace gripperd
