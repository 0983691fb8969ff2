/*
 * Turns the daemon's reply records into JSON text. JsonWriter appends tokens to one string and
 * keeps, for each open container, whether a comma is due, plus whether a key was just written;
 * callers emit begin, key, value and end calls in order, and the writer places the commas and
 * colons. appendQuoted escapes strings and never lets invalid UTF-8 through. formatFloat32 prints
 * float32 values and refuses NaN and infinities; the first such error is kept and returned by
 * finish() instead of the text. ResponseMap encodes each value on its own, and encode() splices
 * those pieces raw into one object.
 */
#include "hmi/json_writer.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <type_traits>

namespace gripperd::hmi {

using namespace krelioTypes;

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0xF]);
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 if it is not one.
size_t utf8SequenceLength(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    // The bounds check makes a sequence cut off at the end of the text count as invalid.
    auto cont = [&](size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
    unsigned char c = byte(i);
    // Lead bytes 0x80..0xC1 fall through to 0: they are continuation bytes, or C0/C1, which could
    // only start an overlong two-byte form.
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(i + 1) || !cont(i + 2)) return 0;
        unsigned char c1 = byte(i + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
        // ED A0 80 would encode U+D800, a surrogate, so any ED lead followed by a byte above 0x9F
        // is refused.
        if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        unsigned char c1 = byte(i + 1);
        if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
        if (c == 0xF4 && c1 > 0x8F) return 0;  // above U+10FFFF
        return 4;
    }
    return 0;
}

// A byte that goes out as it is: printable ASCII other than the quote, the
// backslash and the characters HTML gives a meaning.
constexpr bool isPlain(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// Decimal digits straight into the output, without a string of their own.
template <class Int>
void appendNumber(std::string& out, Int value) {
    // 24 bytes hold any 64-bit value: the longest, INT64_MIN, is 20 characters with its sign, so
    // the conversion cannot run out of room.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<size_t>(end - digits));
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        // Most text is printable ASCII with nothing to escape: take it as one run.
        const size_t run = i;
        while (i < text.size() && isPlain(static_cast<unsigned char>(text[i]))) ++i;
        out.append(text.data() + run, i - run);
        if (i == text.size()) break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:  // the other control characters and < > &
                    appendUnicodeEscape(out, c);
            }
            ++i;
            continue;
        }
        size_t len = utf8SequenceLength(text, i);
        if (len == 0) {
            appendUnicodeEscape(out, 0xFFFD);  // one replacement per invalid byte
            ++i;
            continue;
        }
        // U+2028 and U+2029 end lines in some JavaScript readers.
        if (len == 3 && text.substr(i, 2) == "\xE2\x80" &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            appendUnicodeEscape(out, static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
        } else {
            // A valid multibyte sequence is copied unchanged.
            out.append(text.substr(i, len));
        }
        i += len;
    }
    out.push_back('"');
}

Result<std::string> formatFloat32(float value) {
    if (std::isnan(value)) return fail<std::string>("json: unsupported value: NaN");
    if (std::isinf(value))
        return fail<std::string>(value > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
    // The shortest digits that read back to the same float32, from the scientific
    // form; the fixed form is laid out from them, because a fixed-form conversion
    // would print the exact binary value (123456792) instead of 123456790.
    char buf[64];
    // For 123456790f this gives "1.2345679e+08": digits "12345679", exp10 8.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) return fail<std::string>("json: cannot format number");
    const std::string_view sci(buf, static_cast<size_t>(end - buf));
    const size_t e = sci.find('e');
    const bool negative = sci[0] == '-';
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.') digits.push_back(c);
    }
    // stoi accepts the sign, so "+08" gives 8 and "-07" gives -7.
    const int exp10 = std::stoi(std::string(sci.substr(e + 1)));
    const float magnitude = std::fabs(value);
    std::string text = negative ? "-" : "";
    // Zero skips the scientific form: "0e+00" yields digits "0" and exp10 0, and the padding
    // branch prints "0" (or "-0").
    if (magnitude != 0 && (magnitude < 1e-6f || magnitude >= 1e21f)) {
        text += digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        text += fmt::format("e{}{:02d}", exp10 < 0 ? '-' : '+', exp10 < 0 ? -exp10 : exp10);
        // Two-digit negative exponents lose their leading zero: 1e-07 -> 1e-7.
        size_t n = text.size();
        if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
    } else if (exp10 < 0) {
        // 0.00125f: digits "125", exp10 -3, so the text is "0." plus two zeros plus "125", giving
        // 0.00125.
        text += "0." + std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
    } else if (static_cast<size_t>(exp10) + 1 >= digits.size()) {
        // 123456790f: exp10+1 = 9 is at least 8 digits, so one zero is padded on, giving
        // 123456790.
        text += digits + std::string(static_cast<size_t>(exp10) + 1 - digits.size(), '0');
    } else {
        // 1.5f: digits "15", exp10 0, so the text is "1" + "." + "5".
        text += digits.substr(0, static_cast<size_t>(exp10) + 1) + "." + digits.substr(static_cast<size_t>(exp10) + 1);
    }
    return {std::move(text), {}};
}

// --- JsonWriter ---

void JsonWriter::beforeValue() {
    // A value that follows a key sits right after its colon, so it takes no comma. The key itself
    // already passed through here and took the container's comma.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // At the top level the stack is empty and no comma is written. Inside a container, every entry
    // but the first is preceded by one.
    if (!needComma_.empty()) {
        if (needComma_.back()) out_.push_back(',');
        needComma_.back() = true;
    }
}

void JsonWriter::beginObject() {
    beforeValue();
    out_.push_back('{');
    needComma_.push_back(false);
}

void JsonWriter::endObject() {
    // Each end must match an earlier begin, because the pop assumes an open container.
    out_.push_back('}');
    needComma_.pop_back();
}

void JsonWriter::beginArray() {
    beforeValue();
    out_.push_back('[');
    needComma_.push_back(false);
}

void JsonWriter::endArray() {
    out_.push_back(']');
    needComma_.pop_back();
}

void JsonWriter::key(std::string_view name) {
    beforeValue();
    appendQuoted(out_, name);
    out_.push_back(':');
    afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
    beforeValue();
    appendQuoted(out_, text);
}

void JsonWriter::integer(int64_t value) {
    beforeValue();
    appendNumber(out_, value);
}

void JsonWriter::unsignedInteger(uint64_t value) {
    beforeValue();
    appendNumber(out_, value);
}

void JsonWriter::float32(float value) {
    beforeValue();
    Result<std::string> text = formatFloat32(value);
    // Writing goes on after a failure so the rest of the structure still comes out; finish reports
    // the first error instead of the text.
    if (!text.ok() && !error_) error_ = text.error;
    out_ += text.value;
}

void JsonWriter::null() {
    beforeValue();
    out_ += "null";
}

void JsonWriter::raw(std::string_view json) {
    // The text is taken as one complete JSON value and is not checked.
    beforeValue();
    out_ += json;
}

Result<std::string> JsonWriter::finish() const {
    if (error_) return {{}, error_};
    return {out_, {}};
}

// --- records ---

void writeJson(JsonWriter& w, const ResponseDataStruct& r) {
    w.beginObject();
    // The comma operator keeps each key and its value on one line; they run left to right.
    w.key("TextData"), w.string(r.TextData);
    w.key("HexData"), w.string(r.HexData);
    w.key("Num32Data"), w.integer(r.Num32Data);
    w.key("Unum32Data"), w.unsignedInteger(r.Unum32Data);
    w.endObject();
}

void writeJson(JsonWriter& w, const ResponseStruct& r) {
    w.beginObject();
    w.key("Command"), w.string(r.Command);
    w.key("ResponseSuccess"), w.string(r.ResponseSuccess);
    w.key("FailMessage"), w.string(r.FailMessage);
    w.key("ResponseData"), writeJson(w, r.ResponseData);
    w.endObject();
}

namespace {

// One field's value as its member's type has it written.
template <class T>
void writeFieldValue(JsonWriter& w, const T& value) {
    // The order of the tests matters. bool counts as unsigned and is written as 0 or 1. Any type
    // that is not a string, a lock pointer or an integer is taken to be a nested record.
    if constexpr (std::is_same_v<T, std::string>) {
        w.string(value);
    } else if constexpr (std::is_same_v<T, Mutex*>) {
        // The store's lock: that there is one, never what it holds.
        if (value) {
            // A present lock is written as an empty object and a missing one as null.
            w.beginObject();
            w.endObject();
        } else {
            w.null();
        }
    } else if constexpr (std::is_unsigned_v<T>) {
        w.unsignedInteger(value);
    } else if constexpr (std::is_signed_v<T>) {
        w.integer(value);
    } else {
        writeJson(w, value);  // a nested record
    }
}

// A record with a field table: each row's key and value, in row order.
template <class Rec>
void writeFields(JsonWriter& w, const Rec& r) {
    w.beginObject();
    forEachField<Rec>([&](const auto& row) {
        w.key(row.key);
        writeFieldValue(w, r.*row.member);
    });
    w.endObject();
}

}  // namespace

void writeJson(JsonWriter& w, const IolProcessDataOutStruct& r) { writeFields(w, r); }

void writeJson(JsonWriter& w, const IolDataStorageStruct& r) { writeFields(w, r); }

// The keys are written in this fixed order.
void writeJson(JsonWriter& w, const GripperResponseStruct& r) {
    w.beginObject();
    w.key("Command"), w.string(r.Command);
    w.key("Timestamp"), w.integer(r.Timestamp);
    w.key("ResponseTime"), w.integer(r.ResponseTime);
    w.key("ResponseSuccess"), w.string(r.ResponseSuccess);
    w.key("FailMessage"), w.string(r.FailMessage);
    w.key("ResponseData"), writeJson(w, r.ResponseData);
    w.key("IolData"), writeJson(w, r.IolData);
    w.endObject();
}

// --- ResponseMap ---

template <class F>
void ResponseMap::put(const std::string& key, F&& write) {
    // Each value gets a writer of its own, so one value's failure cannot break the text of the
    // others. Storing under a key that is already there replaces the earlier text.
    JsonWriter w;
    write(w);
    Result<std::string> text = w.finish();
    if (!text.ok() && !error_) error_ = text.error;
    values_[key] = std::move(text.value);
}

void ResponseMap::set(const std::string& key, std::string_view text) {
    put(key, [&](JsonWriter& w) { w.string(text); });
}
void ResponseMap::setInt(const std::string& key, int64_t value) {
    put(key, [&](JsonWriter& w) { w.integer(value); });
}
void ResponseMap::setUint(const std::string& key, uint64_t value) {
    put(key, [&](JsonWriter& w) { w.unsignedInteger(value); });
}
void ResponseMap::setFloat32(const std::string& key, float value) {
    put(key, [&](JsonWriter& w) { w.float32(value); });
}
void ResponseMap::set(const std::string& key, const ResponseDataStruct& value) {
    put(key, [&](JsonWriter& w) { writeJson(w, value); });
}
void ResponseMap::set(const std::string& key, const std::vector<GripperResponseStruct>& list) {
    put(key, [&](JsonWriter& w) {
        w.beginArray();
        for (const auto& r : list) writeJson(w, r);
        w.endArray();
    });
}

// An error from any earlier set makes the whole map fail with no text.
Result<std::string> ResponseMap::encode() const {
    if (error_) return {{}, error_};
    JsonWriter w;
    w.beginObject();
    for (const auto& [key, value] : values_) {
        w.key(key);
        // Each stored value is already JSON, so it goes in raw after its key.
        w.raw(value);
    }
    w.endObject();
    return w.finish();
}

}  // namespace gripperd::hmi
