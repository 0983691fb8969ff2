// The "DataToSend" of a register write comes from the client as Base64. Any text
// must decode or be refused, never crash; a decoded text has the length its
// groups and padding say. The other way round, what gripperctl encodes must
// decode to the same bytes, also when the encoded text is broken into lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch_items.h"
#include "util/base64.h"

namespace {

std::string withoutLineBreaks(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '\r' && c != '\n') out.push_back(c);
    }
    return out;
}

std::string inLines(std::string_view text, size_t width) {
    std::string out;
    for (size_t i = 0; i < text.size(); i += width) {
        out.append(text.substr(i, width));
        out.append("\r\n");
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto decoded = gripperd::decodeBase64(text)) {
        const std::string clean = withoutLineBreaks(text);
        const size_t padding = clean.ends_with("==") ? 2 : clean.ends_with("=") ? 1 : 0;
        if (decoded->size() != clean.size() / 4 * 3 - padding) __builtin_trap();
        // Bits below the last whole byte may be set in the text; the bytes stay.
        const std::string again = gripperd::ctl::encodeBase64(
            std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()));
        if (gripperd::decodeBase64(again) != decoded) __builtin_trap();
    }

    const std::string encoded = gripperd::ctl::encodeBase64(text);
    if (encoded.size() != (size + 2) / 3 * 4) __builtin_trap();
    const std::vector<uint8_t> bytes(data, data + size);
    if (gripperd::decodeBase64(encoded) != bytes) __builtin_trap();
    if (gripperd::decodeBase64(inLines(encoded, 76)) != bytes) __builtin_trap();
    return 0;
}
