// Whatever comes back on a connection, gripperctl must frame and decode it
// without crashing, for any form it expected. The JSON line it prints for
// scripts must always be one JSON object, and the text for people whole lines
// (each progress line of a check one line).
//
// Input: the first byte picks the reply form gripperctl expects, the rest is
// what the daemon sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/json_value.h"
#include "reply_decoder.h"
#include "reply_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using gripperd::ctl::ReplyForm;
    if (size == 0) return 0;
    constexpr ReplyForm forms[] = {ReplyForm::Json,        ReplyForm::Action,    ReplyForm::Check, ReplyForm::CheckV2,
                                   ReplyForm::StateRecord, ReplyForm::StateText, ReplyForm::Ack,   ReplyForm::Any};
    const ReplyForm expected = forms[data[0] % std::size(forms)];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    (void)gripperd::ctl::frameReply(expected, bytes);
    const gripperd::ctl::Decoded decoded = gripperd::ctl::decodeReply(expected, bytes);

    gripperd::hmi::JsonDocument json;
    if (json.parse(decoded.json) || json.root().kind != gripperd::hmi::JsonValue::Kind::Object) __builtin_trap();
    if (!decoded.text.empty() && decoded.text.back() != '\n') __builtin_trap();
    for (const std::string& line : decoded.progress) {
        if (line.empty() || line.find('\n') != line.size() - 1) __builtin_trap();  // one whole line each
    }
    return 0;
}
