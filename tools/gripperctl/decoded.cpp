/*
 * Turns a JSON writer's result into text and builds the result for a reply of the wrong form.
 */
#include "decoded.h"

namespace gripperd::ctl {

std::string jsonText(const hmi::JsonWriter& w) {
    auto text = w.finish();
    return text.ok() ? text.value : std::string();
}

// Exit status 3, the message as one text line, and JSON {"reply":"error","ok":false,"error":what}.
Decoded protocolError(std::string_view what) {
    Decoded d;
    d.outcome = Outcome::ProtocolError;
    d.text = std::string(what) + "\n";
    hmi::JsonWriter w;
    w.beginObject();
    w.key("reply");
    w.string("error");
    w.key("ok");
    w.raw("false");
    w.key("error");
    w.string(what);
    w.endObject();
    d.json = jsonText(w);
    return d;
}

}  // namespace gripperd::ctl
