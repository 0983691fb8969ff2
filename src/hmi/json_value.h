#pragma once
// A parsed JSON text kept close to its source: numbers stay as their literal text
// (so an int field can tell 1 from 1.0 and check its range exactly), object
// members stay in input order with duplicates (so the last one can win).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace gripperd::hmi {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // string contents, or the number's literal
    std::vector<JsonValue> items;
    // Object members in input order, duplicates kept; each carries its key.
    std::vector<JsonValue> members;
    std::string key;  // set on object members
};

const char* kindName(JsonValue::Kind kind);

// Exactly one JSON value, optionally followed by white space.
Result<JsonValue> parseJson(std::string_view text);

}  // namespace gripperd::hmi
