#pragma once
// Standard Base64 (RFC 4648 alphabet, '=' padding required). Carriage returns
// and line feeds anywhere in the text are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gripperd {

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);

}  // namespace gripperd
