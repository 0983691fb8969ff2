#include "hmi/json_value.h"

#include <rapidjson/allocators.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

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
size_t smoothEscape(std::string_view in, size_t at, std::span<char> out) {
    if (at + 1 >= in.size() || in[at + 1] != 'u') return 2;  // any other escape, or a cut one
    const int cp = hex4(in, at + 2);
    if (cp < 0) return 2;  // malformed: the reader refuses it
    if (isHighSurrogate(cp) && in.substr(at + 6, 2) == "\\u" && isLowSurrogate(hex4(in, at + 8))) return 12;
    if (isHighSurrogate(cp) || isLowSurrogate(cp)) std::copy_n("\\ufffd", 6, out.begin() + static_cast<ptrdiff_t>(at));
    return 6;
}

// A number of the client's text, where it stands.
struct NumberAt {
    size_t offset;
    size_t length;
};

// Rewrites `text` in place for the reader (see above) and notes where each
// number stands. Every rewrite covers bytes already looked at.
void prepareForReader(std::span<char> text, std::pmr::vector<NumberAt>& numbers) {
    const std::string_view in(text.data(), text.size());
    bool inString = false;
    size_t i = 0;
    while (i < in.size()) {
        const char c = in[i];
        if (inString) {
            if (c == '\\') {
                i += smoothEscape(in, i, text);
                continue;
            }
            if (c == '"') inString = false;
            ++i;
        } else if (c == '"') {
            inString = true;
            ++i;
        } else if (c == '-' || isDigit(c)) {
            const size_t len = numberLength(in.substr(i));
            if (len == 0) return;  // the reader stops here
            numbers.push_back({i, len});
            text[i] = '0';
            std::fill(text.begin() + static_cast<ptrdiff_t>(i) + 1, text.begin() + static_cast<ptrdiff_t>(i + len),
                      ' ');
            i += len;
        } else {
            ++i;
        }
    }
}

// Builds the document's values as the reader meets them: a container's values
// wait on a stack until it closes, then move into one array of their own.
class TreeBuilder {
public:
    TreeBuilder(std::pmr::memory_resource& arena, const char* text, const std::pmr::vector<NumberAt>& numbers)
        : arena_(arena), text_(text), numbers_(numbers), staged_(&arena), open_(&arena) {
        staged_.reserve(16);
        open_.reserve(8);
    }

    bool tooDeep = false;

    JsonValue root() const { return staged_.empty() ? JsonValue{} : staged_.front(); }

    bool Null() {
        add(JsonValue::Kind::Null);
        return true;
    }
    bool Bool(bool b) {
        add(JsonValue::Kind::Bool).boolean = b;
        return true;
    }
    // The reader sees each number as a stand-in 0; the literal is put back in
    // its place once the reader is done, and the reader meets the numbers in the
    // order they were found.
    bool RawNumber(const char*, rapidjson::SizeType, bool) {
        if (nextNumber_ >= numbers_.size()) return false;
        const NumberAt& at = numbers_[nextNumber_++];
        add(JsonValue::Kind::Number).text = std::string_view(text_ + at.offset, at.length);
        return true;
    }
    // Strings are decoded in place, in the document's copy of the text.
    bool String(const char* str, rapidjson::SizeType len, bool) {
        add(JsonValue::Kind::String).text = std::string_view(str, len);
        return true;
    }
    bool Key(const char* str, rapidjson::SizeType len, bool) {
        pendingKey_ = std::string_view(str, len);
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
    std::pmr::memory_resource& arena_;
    const char* text_;
    const std::pmr::vector<NumberAt>& numbers_;
    size_t nextNumber_ = 0;
    std::pmr::vector<JsonValue> staged_;  // the values of the open containers, and the root
    std::pmr::vector<size_t> open_;       // where each open container stands in staged_
    std::string_view pendingKey_;

    bool inObject_ = false;  // the innermost open container is an object

    JsonValue& add(JsonValue::Kind kind) {
        JsonValue& v = staged_.emplace_back();
        v.kind = kind;
        if (inObject_) v.key = pendingKey_;
        return v;
    }
    bool open(JsonValue::Kind kind) {
        if (open_.size() >= kMaxDepth) {
            tooDeep = true;
            return false;
        }
        add(kind);
        open_.push_back(staged_.size() - 1);
        inObject_ = kind == JsonValue::Kind::Object;
        return true;
    }
    bool close() {
        const size_t at = open_.back();
        open_.pop_back();
        const size_t count = staged_.size() - at - 1;
        std::span<const JsonValue> children;
        if (count > 0) {
            auto* stored = static_cast<JsonValue*>(arena_.allocate(count * sizeof(JsonValue), alignof(JsonValue)));
            std::uninitialized_copy(staged_.begin() + static_cast<ptrdiff_t>(at) + 1, staged_.end(), stored);
            children = {stored, count};
        }
        staged_.resize(at + 1);
        JsonValue& container = staged_.back();
        (container.kind == JsonValue::Kind::Object ? container.members : container.items) = children;
        inObject_ = !open_.empty() && staged_[open_.back()].kind == JsonValue::Kind::Object;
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

Error JsonDocument::parse(std::string_view text, Quotes quotes) {
    // The reader decodes strings in place in the document's copy of the text,
    // which the reader needs ended by a NUL.
    auto* copy = static_cast<char*>(arena_.allocate(text.size() + 1, 1));
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = '\0';
    if (quotes == Quotes::singleAsDouble) {
        // Most messages have none: memchr finds that at once.
        char* const end = copy + text.size();
        for (char* q = copy; (q = static_cast<char*>(std::memchr(q, '\'', static_cast<size_t>(end - q))));) *q++ = '"';
    }
    std::pmr::vector<NumberAt> numbers(&arena_);
    prepareForReader({copy, text.size()}, numbers);

    TreeBuilder builder(arena_, copy, numbers);
    rapidjson::InsituStringStream stream(copy);
    // The reader's own stack starts in the document's space too.
    constexpr size_t kReaderStack = 512;
    rapidjson::MemoryPoolAllocator<> readerSpace(arena_.allocate(kReaderStack, alignof(std::max_align_t)), kReaderStack,
                                                 kReaderStack);
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>> reader(
        &readerSpace, kReaderStack / 2);
    constexpr unsigned flags =
        rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag;
    rapidjson::ParseResult ok = reader.Parse<flags>(stream, builder);
    if (builder.tooDeep) return Error("json: exceeded maximum nesting depth");
    // The reader takes a NUL byte for the end of the text; anything left behind
    // it is still text after the value.
    if (ok && stream.Tell() != text.size()) {
        return Error(fmt::format("json: {} (at offset {})",
                                 rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular),
                                 stream.Tell()));
    }
    if (!ok) return Error(fmt::format("json: {} (at offset {})", rapidjson::GetParseError_En(ok.Code()), ok.Offset()));
    for (const NumberAt& at : numbers)
        std::copy_n(text.begin() + static_cast<ptrdiff_t>(at.offset), at.length, copy + at.offset);
    root_ = builder.root();
    return {};
}

}  // namespace gripperd::hmi
