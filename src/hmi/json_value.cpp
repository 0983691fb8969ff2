#include "hmi/json_value.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <fmt/format.h>

namespace gripperd::hmi {

namespace {

// Nesting deeper than any sane message is refused before it can make tree
// building or destruction dangerous.
constexpr size_t kMaxDepth = 10000;

// The reader is strict where clients are not, in two ways we smooth over before
// it sees the text, each by a rewrite of the same length so that the offsets in
// its error messages still point into the client's text:
//
// - It converts every number to a double even when asked for the literal, and
//   fails on one past the double range (1e400). Such a number is still valid
//   JSON and may sit under a key we ignore, so each well-formed number is
//   handed to it as a 0 padded with spaces and its literal is kept aside; the
//   fields that read numbers judge the literal themselves. A malformed number
//   is left as it is for the reader to refuse.
// - It fails on a \u escape of a lone surrogate (and turns a lone low one into
//   bytes that are not UTF-8). Such an escape becomes \ufffd, the replacement
//   character, as lenient readers have it; a high surrogate escape followed by
//   a low one stays a pair.
struct ReaderInput {
    std::string text;
    std::vector<std::string_view> numbers;  // literals, in text order, into the client's text
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of four hex digits at `at`, or -1 if there are not four.
int hex4(std::string_view s, size_t at) {
    if (s.size() < at + 4) return -1;
    int value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const char c = s[i];
        int digit = 0;
        if (isDigit(c)) {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

bool isHighSurrogate(int cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool isLowSurrogate(int cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// Length of the well-formed JSON number at the start of `s`, or 0 if there is none.
size_t numberLength(std::string_view s) {
    size_t i = 0;
    auto digits = [&] {
        const size_t start = i;
        while (i < s.size() && isDigit(s[i])) ++i;
        return i > start;
    };
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == '0') {
        ++i;
    } else if (i >= s.size() || s[i] < '1' || s[i] > '9' || !digits()) {
        return 0;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits()) return 0;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return 0;
    }
    return i;
}

// Inside a string at a backslash: rewrites a lone surrogate escape and returns
// how many bytes the escape (or pair of escapes) takes.
size_t smoothEscape(std::string_view in, size_t at, std::string& out) {
    if (at + 1 >= in.size() || in[at + 1] != 'u') return 2;  // any other escape, or a cut one
    const int cp = hex4(in, at + 2);
    if (cp < 0) return 2;  // malformed: the reader refuses it
    if (isHighSurrogate(cp) && in.substr(at + 6, 2) == "\\u" && isLowSurrogate(hex4(in, at + 8))) return 12;
    if (isHighSurrogate(cp) || isLowSurrogate(cp)) out.replace(at, 6, "\\ufffd");
    return 6;
}

ReaderInput prepareForReader(std::string_view in) {
    ReaderInput prepared{std::string(in), {}};
    std::string& out = prepared.text;
    bool inString = false;
    size_t i = 0;
    while (i < in.size()) {
        const char c = in[i];
        if (inString) {
            if (c == '\\') {
                i += smoothEscape(in, i, out);
                continue;
            }
            if (c == '"') inString = false;
            ++i;
        } else if (c == '"') {
            inString = true;
            ++i;
        } else if (c == '-' || isDigit(c)) {
            const size_t len = numberLength(in.substr(i));
            if (len == 0) return prepared;  // the reader stops here
            prepared.numbers.push_back(in.substr(i, len));
            out[i] = '0';
            out.replace(i + 1, len - 1, len - 1, ' ');
            i += len;
        } else {
            ++i;
        }
    }
    return prepared;
}

class TreeBuilder {
public:
    explicit TreeBuilder(const std::vector<std::string_view>& numbers) : numbers_(numbers) {}

    JsonValue root;
    bool tooDeep = false;

    bool Null() { return added(add(JsonValue{})); }
    bool Bool(bool b) {
        JsonValue v;
        v.kind = JsonValue::Kind::Bool;
        v.boolean = b;
        return added(add(std::move(v)));
    }
    // The reader sees each number as a stand-in 0; the literal was kept aside,
    // and the reader meets the numbers in the order they were found.
    bool RawNumber(const char*, rapidjson::SizeType, bool) {
        if (nextNumber_ >= numbers_.size()) return false;
        JsonValue v;
        v.kind = JsonValue::Kind::Number;
        v.text = numbers_[nextNumber_++];
        return added(add(std::move(v)));
    }
    bool String(const char* str, rapidjson::SizeType len, bool) {
        JsonValue v;
        v.kind = JsonValue::Kind::String;
        v.text.assign(str, len);
        return added(add(std::move(v)));
    }
    bool Key(const char* str, rapidjson::SizeType len, bool) {
        pendingKey_.assign(str, len);
        return true;
    }
    bool StartObject() { return open(JsonValue::Kind::Object); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(JsonValue::Kind::Array); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    // Only RawNumber is used (numbers are parsed as strings).
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }

private:
    const std::vector<std::string_view>& numbers_;
    size_t nextNumber_ = 0;
    std::vector<JsonValue*> stack_;
    std::string pendingKey_;

    bool added(JsonValue* v) { return v != nullptr; }
    JsonValue* add(JsonValue v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        JsonValue* top = stack_.back();
        if (top->kind == JsonValue::Kind::Array) {
            top->items.push_back(std::move(v));
            return &top->items.back();
        }
        v.key = std::move(pendingKey_);
        pendingKey_.clear();
        top->members.push_back(std::move(v));
        return &top->members.back();
    }
    bool open(JsonValue::Kind kind) {
        if (stack_.size() >= kMaxDepth) {
            tooDeep = true;
            return false;
        }
        JsonValue v;
        v.kind = kind;
        stack_.push_back(add(std::move(v)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }
};

}  // namespace

const char* kindName(JsonValue::Kind kind) {
    switch (kind) {
        case JsonValue::Kind::Null:
            return "null";
        case JsonValue::Kind::Bool:
            return "bool";
        case JsonValue::Kind::Number:
            return "number";
        case JsonValue::Kind::String:
            return "string";
        case JsonValue::Kind::Array:
            return "array";
        case JsonValue::Kind::Object:
            return "object";
    }
    return "value";
}

Result<JsonValue> parseJson(std::string_view text) {
    const ReaderInput input = prepareForReader(text);
    TreeBuilder builder(input.numbers);
    rapidjson::MemoryStream stream(input.text.data(), input.text.size());
    rapidjson::Reader reader;
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    rapidjson::ParseResult ok = reader.Parse<flags>(stream, builder);
    if (builder.tooDeep) return fail<JsonValue>("json: exceeded maximum nesting depth");
    // The reader takes a NUL byte for the end of the text; anything left behind
    // it is still text after the value.
    if (ok && stream.Tell() != text.size()) {
        return fail<JsonValue>(fmt::format("json: {} (at offset {})",
                                           rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular),
                                           stream.Tell()));
    }
    if (!ok) {
        return fail<JsonValue>(
            fmt::format("json: {} (at offset {})", rapidjson::GetParseError_En(ok.Code()), ok.Offset()));
    }
    return Result<JsonValue>{std::move(builder.root), {}};
}

}  // namespace gripperd::hmi
