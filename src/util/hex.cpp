/*
 * Writes bytes as two lower-case hex digits each, with the separator only between bytes, so {0x0A,
 * 0xFF} with " " gives "0a ff". The string_view overload reads the chars as bytes.
 */
#include "util/hex.h"

namespace gripperd {

std::string toHex(std::span<const uint8_t> bytes, std::string_view separator) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * (2 + separator.size()));
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out.append(separator);
        // High nibble first, then low.
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0xF]);
    }
    return out;
}

std::string toHex(std::string_view bytes, std::string_view separator) {
    return toHex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), separator);
}

}  // namespace gripperd
