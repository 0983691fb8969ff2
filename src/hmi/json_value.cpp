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

class TreeBuilder {
public:
    JsonValue root;
    bool tooDeep = false;

    bool Null() { return added(add(JsonValue{})); }
    bool Bool(bool b) {
        JsonValue v;
        v.kind = JsonValue::Kind::Bool;
        v.boolean = b;
        return added(add(std::move(v)));
    }
    bool RawNumber(const char* str, rapidjson::SizeType len, bool) {
        JsonValue v;
        v.kind = JsonValue::Kind::Number;
        v.text.assign(str, len);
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
        case JsonValue::Kind::Null: return "null";
        case JsonValue::Kind::Bool: return "bool";
        case JsonValue::Kind::Number: return "number";
        case JsonValue::Kind::String: return "string";
        case JsonValue::Kind::Array: return "array";
        case JsonValue::Kind::Object: return "object";
    }
    return "value";
}

Result<JsonValue> parseJson(std::string_view text) {
    TreeBuilder builder;
    rapidjson::MemoryStream stream(text.data(), text.size());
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
        return fail<JsonValue>(fmt::format("json: {} (at offset {})",
                                           rapidjson::GetParseError_En(ok.Code()), ok.Offset()));
    }
    return Result<JsonValue>{std::move(builder.root), {}};
}

}  // namespace gripperd::hmi
