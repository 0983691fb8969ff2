#pragma once
// The 16-byte feedback packet a client gets, built by hand for expected values:
// the flag in byte 0, four data bytes in bytes 4 to 7, every other byte zero.
#include <array>
#include <cstdint>
#include <string>

namespace gripperd::testing {

inline std::string packet(uint8_t flag, std::array<uint8_t, 4> data = {}) {
    std::string p(16, '\0');
    p[0] = static_cast<char>(flag);
    for (size_t i = 0; i < data.size(); ++i) p[4 + i] = static_cast<char>(data[i]);
    return p;
}

}  // namespace gripperd::testing
