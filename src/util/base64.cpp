/*
 * Decodes standard Base64 text into bytes, or gives nullopt for any malformed input. Carriage
 * returns and line feeds are removed first. Each group of four characters then becomes up to three
 * bytes. '=' padding is accepted only in the last two places of the final group.
 */
#include "util/base64.h"

namespace gripperd {

namespace {
// Maps one alphabet character to its 6-bit value. Any other character, '=' included, gives -1.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') clean.push_back(c);
    }
    // With line breaks removed, the length must be a multiple of four, so "QQ=" fails. Empty text
    // gives an empty vector.
    if (clean.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(clean.size() / 4 * 3);
    for (size_t i = 0; i < clean.size(); i += 4) {
        const bool last = i + 4 == clean.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = clean[i + k];
            // '=' counts as padding only at position 2 or 3 of the final group. Anywhere else it
            // falls through to sextet and fails.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return std::nullopt;  // data after padding
            v[k] = sextet(c);
            if (v[k] < 0) return std::nullopt;
        }
        if (padding == 1 && clean[i + 3] != '=') return std::nullopt;
        // Example "TWE=": v is 19, 22, 4, 0, so triple is 0x4D6100. That gives bytes 0x4D and
        // 0x61, and the single '=' drops the third byte.
        const uint32_t triple =
            (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out.push_back(static_cast<uint8_t>(triple >> 16));
        if (padding < 2) out.push_back(static_cast<uint8_t>(triple >> 8));
        if (padding < 1) out.push_back(static_cast<uint8_t>(triple));
    }
    return out;
}

}  // namespace gripperd
