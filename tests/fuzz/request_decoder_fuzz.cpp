// Any bytes a client may send: the decoder must return a request or an error,
// never crash, hang or read outside its input. A decoded request must survive
// being echoed in a reply, and a message that is valid UTF-8 must decode to
// texts that are valid UTF-8 too (escapes such as lone surrogates included).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hmi/json_writer.h"
#include "hmi/request_decoder.h"

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (s.size() - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

bool textsAreUtf8(const krelioTypes::CommandRequestFromHmiStruct& r) {
    if (!isUtf8(r.Command) || !isUtf8(r.DataToSend) || !isUtf8(r.CommunicationSettings.ModbusParity) ||
        !isUtf8(r.IolData.ProductId)) {
        return false;
    }
    for (const auto& c : r.CommandsFromHmi) {
        if (!isUtf8(c.Command) || !isUtf8(c.DataToSend)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string message =
        gripperd::hmi::singleToDoubleQuotes(std::string_view(reinterpret_cast<const char*>(data), size));
    auto request = gripperd::hmi::decodeCommandRequest(message);
    if (request.ok()) {
        if (isUtf8(message) && !textsAreUtf8(request.value)) __builtin_trap();
        krelioTypes::ResponseStruct reply{request.value.Command, "1", request.value.DataToSend, {}};
        auto text = gripperd::hmi::encodeJson(reply);
        if (!text.ok()) __builtin_trap();  // texts always encode
    }
    return 0;
}
