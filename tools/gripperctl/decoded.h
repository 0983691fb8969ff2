#pragma once
// What a decoded reply is: the outcome that becomes the exit status, the text
// for people and the one-line JSON for scripts.
#include <fmt/format.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/json_writer.h"

namespace gripperd::ctl {

// The reply forms of the daemon's commands. Any: not known beforehand (raw
// mode with a name gripperctl does not know); the bytes tell.
enum class ReplyForm {
    Json,         // one JSON object and a line feed
    Action,       // one 16-byte feedback packet
    Check,        // 16-byte keep-alives, then a last packet with the status word
    CheckV2,      // as Check, but the last packet carries no status word
    StateRecord,  // 68 bytes: 17 big-endian uint32 fields
    StateText,    // ">1<>62<...>END<"
    Ack,          // 4 bytes: 01 00 00 00 stored, 81 00 00 00 not stored
    Any,
};

enum class Outcome {
    Success,        // exit status 0
    Failed,         // 1: refused, failed, not met, not handled
    ProtocolError,  // 3: bytes that make no reply of the expected form
};

struct Decoded {
    Outcome outcome = Outcome::ProtocolError;
    // One line per keep-alive packet of a check: shown as they come in.
    std::vector<std::string> progress;
    std::string text;  // whole lines, each ending in a line feed
    // What the lines of `text` were decoded from, for a closer look (--verbose):
    // the pretty-printed JSON of a reply whose lines say what it holds. Empty
    // where `text` shows the reply itself.
    std::string detail;
    std::string json;  // one JSON object, no line feed
};

// One line of the two-column layout every decoder uses.
inline std::string row(std::string_view label, std::string_view value, size_t width = 14) {
    return fmt::format("{:<{}}{}\n", label, width, value);
}

// A JSON array of texts.
inline void writeNames(hmi::JsonWriter& w, const std::vector<std::string>& names) {
    w.beginArray();
    for (const std::string& n : names) w.string(n);
    w.endArray();
}

// The writer's text; our decoders write no floats, so it cannot fail.
std::string jsonText(const hmi::JsonWriter& w);

// The result of a reply that is not what its command answers.
Decoded protocolError(std::string_view what);

}  // namespace gripperd::ctl
