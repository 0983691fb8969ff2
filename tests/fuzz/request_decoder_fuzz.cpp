// Any bytes a client may send, taken as both servers take one read: the quotes
// turned, then decoded, and on failure the two error lines printed. The decoder
// must return a request or an error, never crash, hang or read outside its
// input. A decoded request must survive being echoed in a reply; no text in it
// is longer than the message; a message that is valid UTF-8 must decode to
// texts that are valid UTF-8 too (escapes such as lone surrogates included),
// and the IO-Link block it carries must come back unchanged when the daemon
// writes it out and a client sends that text back.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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

// Every text the request carries.
template <class F>
bool allTexts(const krelioTypes::CommandRequestFromHmiStruct& r, F&& holds) {
    if (!holds(r.Command) || !holds(r.DataToSend) || !holds(r.CommunicationSettings.ModbusParity) ||
        !holds(r.IolData.ProductId)) {
        return false;
    }
    for (const auto& c : r.CommandsFromHmi) {
        if (!holds(c.Command) || !holds(c.DataToSend)) return false;
    }
    return true;
}

}  // namespace

// The failed decodes print two lines each; the fuzzer's own report goes to
// standard error.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        (void)dup2(devNull, STDOUT_FILENO);
        (void)close(devNull);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    auto request = gripperd::hmi::decodeReceived(std::span(data, size));
    if (!request.ok()) return 0;
    const krelioTypes::CommandRequestFromHmiStruct& r = request.value;

    if (!allTexts(r, [&](const std::string& t) { return t.size() <= size; })) __builtin_trap();
    if (r.CommandsFromHmi.size() > size) __builtin_trap();
    krelioTypes::ResponseStruct reply{r.Command, "1", r.DataToSend, {}};
    if (!gripperd::hmi::encodeJson(reply).ok()) __builtin_trap();  // texts always encode

    if (!isUtf8(message)) return 0;  // the writer replaces what is not UTF-8
    if (!allTexts(r, isUtf8)) __builtin_trap();
    auto block = gripperd::hmi::encodeJson(r.IolData);
    if (!block.ok()) __builtin_trap();
    auto back = gripperd::hmi::decodeCommandRequest("{\"IoLinkData\":" + block.value + "}");
    if (!back.ok() || !(back.value.IolData == r.IolData)) __builtin_trap();
    return 0;
}
