#pragma once
// A parsed JSON text kept close to its source: numbers stay as their literal text
// (so an int field can tell 1 from 1.0 and check its range exactly), object
// members stay in input order with duplicates (so the last one can win).
#include <array>
#include <cstddef>
#include <memory_resource>
#include <span>
#include <string_view>

#include "util/error.h"

namespace gripperd::hmi {

// A value of a JsonDocument; everything it points to belongs to the document.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::string_view text;               // string contents, or the number's literal
    std::span<const JsonValue> items;    // an array's elements
    std::span<const JsonValue> members;  // an object's members in input order, duplicates kept
    std::string_view key;                // set on object members
};

const char* kindName(JsonValue::Kind kind);

// How the text writes its quotes: clients of the daemon may write strings in
// single quotes, which are read as if every ' were a ".
enum class Quotes { asWritten, singleAsDouble };

// One parsed text: its values and their strings live in the document, in space
// of its own that a message of the usual size fills without a heap allocation,
// so a decode costs little more than the reader's own pass.
class JsonDocument {
public:
    JsonDocument() = default;
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    // Exactly one JSON value, optionally followed by white space. Parse a
    // document once.
    Error parse(std::string_view text, Quotes quotes = Quotes::asWritten);
    const JsonValue& root() const { return root_; }

private:
    alignas(std::max_align_t) std::array<std::byte, 4096> initial_;
    std::pmr::monotonic_buffer_resource arena_{initial_.data(), initial_.size()};
    JsonValue root_;
};

}  // namespace gripperd::hmi
