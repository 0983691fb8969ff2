/*
 * Turns a JSON reply from the daemon into a Decoded: the reply is parsed, required to be an
 * object, summarized and pretty-printed, and a JSON envelope is written for machine readers.
 * summarize reads the top-level ResponseSuccess, detects the daemon's answer to an unknown name,
 * and gives each item of SetOfResponses a line, naming the bits of any 8-digit register word. When
 * that array is present, the lines say what the reply holds, so the pretty JSON moves to the
 * detail field. Otherwise the text starts with the pretty JSON. The first failure found becomes
 * the result line and makes the outcome Failed.
 */
#include "json_reply.h"

#include <charconv>
#include <optional>

#include "bit_names.h"
#include "krelioTypes/constants.h"

namespace gripperd::ctl {

using Kind = hmi::JsonValue::Kind;
using namespace krelioTypes;

namespace {

// Only what JSON requires is escaped: people read these texts.
void appendPlainQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

// depth is the nesting level of v. Children are indented by 2*(depth+1) spaces and the closing
// bracket by 2*depth, so a top-level object's members start at column 2 and its "}" at column 0.
// The opening bracket gets no indent because the caller has already written the indent or key.
// Numbers are copied as their literal text.
void appendPretty(std::string& out, const hmi::JsonValue& v, int depth) {
    const std::string indent(2 * static_cast<size_t>(depth + 1), ' ');
    const std::string closeIndent(2 * static_cast<size_t>(depth), ' ');
    switch (v.kind) {
        case Kind::Null:
            out += "null";
            return;
        case Kind::Bool:
            out += v.boolean ? "true" : "false";
            return;
        case Kind::Number:
            out += v.text;
            return;
        case Kind::String:
            appendPlainQuoted(out, v.text);
            return;
        case Kind::Array:
        case Kind::Object: {
            const bool object = v.kind == Kind::Object;
            const auto& children = object ? v.members : v.items;
            // Empty containers stay on one line as {} or [].
            if (children.empty()) {
                out += object ? "{}" : "[]";
                return;
            }
            out += object ? "{\n" : "[\n";
            for (size_t i = 0; i < children.size(); ++i) {
                out += indent;
                if (object) {
                    appendPlainQuoted(out, children[i].key);
                    out += ": ";
                }
                appendPretty(out, children[i], depth + 1);
                // Every child but the last is followed by a comma.
                out += i + 1 < children.size() ? ",\n" : "\n";
            }
            out += closeIndent + (object ? "}" : "]");
            return;
        }
    }
}

// The last member of that name, as the daemon's own reader takes it.
const hmi::JsonValue* member(const hmi::JsonValue& object, std::string_view key) {
    // Returns null when no member has the key.
    const hmi::JsonValue* found = nullptr;
    for (const auto& m : object.members) {
        if (m.key == key) found = &m;
    }
    return found;
}

std::string textOf(const hmi::JsonValue& object, std::string_view key) {
    const hmi::JsonValue* m = member(object, key);
    // A missing member, or one that is not a string, reads as empty text.
    return m && m->kind == Kind::String ? std::string(m->text) : std::string();
}

std::string nestedText(const hmi::JsonValue& object, std::string_view outer, std::string_view key) {
    const hmi::JsonValue* m = member(object, outer);
    return m && m->kind == Kind::Object ? textOf(*m, key) : std::string();
}

// What a ResponseSuccess code means; nothing for a success.
std::optional<std::string> failureOf(std::string_view code) {
    // RESULT_IOLINK_VIEW counts as a success as well. Any code not listed here gives "unknown
    // result code".
    if (code == RESULT_SUCCESS || code == RESULT_IOLINK_VIEW) return std::nullopt;
    if (code == RESULT_FAILURE) return "failed";
    if (code == RESULT_LINK_OR_READ_FAILED) return "the serial link could not be opened or read";
    if (code == RESULT_WRITE_FAILED) return "the reply could not be written";
    if (code == RESULT_CHECK_TIMEOUT) return "the check timed out";
    if (code == RESULT_CHECK_ONE_SHOT) return "the check ended after one look";
    return "unknown result code";
}

std::string failureText(const hmi::JsonValue& response, std::string_view what) {
    // Builds, for example, "failed (ResponseSuccess \"<code>\"): <FailMessage>: <TextData>",
    // leaving out any detail that is empty.
    std::string text = fmt::format("{} (ResponseSuccess \"{}\")", what, textOf(response, "ResponseSuccess"));
    for (const std::string& detail :
         {textOf(response, "FailMessage"), nestedText(response, "ResponseData", "TextData")}) {
        if (!detail.empty()) text += ": " + detail;
    }
    return text;
}

// Four register bytes in hex: the 32-bit word they hold.
std::optional<uint32_t> wordOfHex(std::string_view hex) {
    // Only exactly 8 hex digits are accepted. The end check rejects text that from_chars stops
    // short on, so "0x000000" fails at the 'x' and "00020000" gives 0x00020000.
    uint32_t word = 0;
    if (hex.size() != 8) return std::nullopt;
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), word, 16);
    if (ec != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
    return word;
}

struct Summary {
    std::string annotations;             // the sub-commands' words named, or their failures; lines
    std::optional<std::string> failure;  // nothing for a success
    bool decoded = false;                // the lines say what the reply holds: its JSON is only detail
};

// The robot's state the batch and the status query report beside their words:
// why the next one may be refused.
std::string robotStateLine(const hmi::JsonValue& reply) {
    // Only numeric members are shown, for example "RobotProgramRunning 1  RobotControlMode 2". The
    // line is empty when neither member is a number.
    std::string parts;
    for (std::string_view key : {"RobotProgramRunning", "RobotControlMode"}) {
        const hmi::JsonValue* m = member(reply, key);
        if (!m || m->kind != Kind::Number) continue;
        parts += fmt::format("{}{} {}", parts.empty() ? "" : "  ", key, m->text);
    }
    return parts.empty() ? std::string() : row("robot", parts);
}

// The top-level ResponseSuccess is read first. The unknown-name check can replace that failure,
// and items set the failure only while none is set yet, so the first failure found wins.
Summary summarize(const hmi::JsonValue& reply) {
    Summary s;
    const std::string code = textOf(reply, "ResponseSuccess");
    if (auto why = failureOf(code)) s.failure = failureText(reply, *why);
    // The daemon answers a name it does not know with a success and this data.
    if (nestedText(reply, "ResponseData", "HexData") == "0002" &&
        nestedText(reply, "ResponseData", "TextData") == "text") {
        s.failure =
            fmt::format("unknown command: the daemon does not know \"{}\" on this port", textOf(reply, "Command"));
    }
    const hmi::JsonValue* set = member(reply, "SetOfResponses");
    // Without a SetOfResponses array, decoded stays false and the caller prints the whole JSON.
    if (!set || set->kind != Kind::Array) return s;
    // A line for every sub-command, so that without the JSON none goes unseen.
    s.decoded = true;
    for (size_t i = 0; i < set->items.size(); ++i) {
        const hmi::JsonValue& item = set->items[i];
        if (item.kind != Kind::Object) continue;
        const std::string command = textOf(item, "Command");
        // Items are numbered from 1 in arrival order, as in "RIR #2", with "?" when the item names
        // no Command.
        const std::string label = fmt::format("{} #{}", command.empty() ? "?" : command, i + 1);
        const auto why = failureOf(textOf(item, "ResponseSuccess"));
        if (why && !s.failure) s.failure = label + ": " + failureText(item, *why);
        const auto word = wordOfHex(nestedText(item, "ResponseData", "HexData"));
        // Only items that name a Command get a failure line; nameless items get the "not run" line
        // below.
        if (why && !command.empty()) s.annotations += row(label, failureText(item, *why));
        if (word) {
            // RIR words are named with the status bit table, and every other command's word with
            // the command bit table.
            const bool status = command == "RIR";
            s.annotations +=
                row(label, fmt::format("{} 0x{:08X}  {}  workpiece {}", status ? "status word" : "command word", *word,
                                       describeBits(*word, status ? serialStatusBits() : serialCommandBits()),
                                       workpieceOf(*word)));
        } else if (command.empty()) {
            // An unknown sub-command, or a batch whose serial link did not open:
            // the result line says which.
            s.annotations += row(label, "not run (the daemon left its record empty)");
        } else if (!why) {
            // A successful item whose HexData is not an 8-digit word.
            s.annotations += row(label, "no data stored");
        }
    }
    // The robot line comes after every item's line.
    s.annotations += robotStateLine(reply);
    return s;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::string prettyJson(const hmi::JsonValue& value) {
    std::string out;
    appendPretty(out, value, 0);
    return out;
}

Decoded decodeJsonReply(std::string_view text) {
    hmi::JsonDocument parsed;
    // A parse failure returns a protocol error that quotes the trimmed reply.
    if (Error err = parsed.parse(text))
        return protocolError("the reply is not JSON (" + err.text() + "): " + trimmed(text));
    if (parsed.root().kind != Kind::Object) return protocolError("the reply is not a JSON object: " + trimmed(text));
    const Summary s = summarize(parsed.root());
    Decoded d;
    d.outcome = s.failure ? Outcome::Failed : Outcome::Success;
    const std::string pretty = prettyJson(parsed.root()) + "\n";
    // The text is laid out as the pretty JSON (only when not decoded), then the item lines, then a
    // result row of "ok" or the failure.
    d.text = (s.decoded ? "" : pretty) + s.annotations + row("result", s.failure ? *s.failure : "ok");
    if (s.decoded) d.detail = pretty;
    // The envelope embeds the reply's own text raw under "response". It has already parsed, so it
    // is JSON, and "error" is present only on failure.
    hmi::JsonWriter w;
    w.beginObject();
    w.key("reply");
    w.string("json");
    w.key("ok");
    w.raw(s.failure ? "false" : "true");
    if (s.failure) {
        w.key("error");
        w.string(*s.failure);
    }
    w.key("response");
    w.raw(trimmed(text));
    w.endObject();
    d.json = jsonText(w);
    return d;
}

}  // namespace gripperd::ctl
