#pragma once
// Our JSON writer: no white space, texts escaped the way clients expect (HTML
// characters, U+2028/U+2029 and invalid UTF-8 included), floats in their
// shortest form. Records are written field by field in declaration order;
// response maps are written with their keys sorted.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "krelioTypes/hmi_records.h"
#include "util/error.h"

namespace gripperd::hmi {

class JsonWriter {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);
    void string(std::string_view text);
    void integer(int64_t value);
    void unsignedInteger(uint64_t value);
    void float32(float value);  // NaN and infinities fail the whole text
    void null();
    void raw(std::string_view json);  // an already encoded value

    // The text, or the first encoding error.
    Result<std::string> finish() const;

private:
    void beforeValue();
    std::string out_;
    std::vector<bool> needComma_;
    bool afterKey_ = false;
    Error error_;
};

void appendQuoted(std::string& out, std::string_view text);
// Shortest text that reads back to the same float32; exponent form below 1e-6
// and from 1e21 on. Fails for NaN and infinities.
Result<std::string> formatFloat32(float value);

void writeJson(JsonWriter& w, const krelioTypes::ResponseDataStruct& r);
void writeJson(JsonWriter& w, const krelioTypes::ResponseStruct& r);
void writeJson(JsonWriter& w, const krelioTypes::GripperResponseStruct& r);
void writeJson(JsonWriter& w, const krelioTypes::IolDataStorageStruct& r);
void writeJson(JsonWriter& w, const krelioTypes::IolProcessDataOutStruct& r);

template <class Rec>
Result<std::string> encodeJson(const Rec& record) {
    JsonWriter w;
    writeJson(w, record);
    return w.finish();
}

// A reply built key by key; written with its keys in ascending byte order.
class ResponseMap {
public:
    void set(const std::string& key, std::string_view text);
    void set(const std::string& key, const char* text) { set(key, std::string_view(text)); }
    void setInt(const std::string& key, int64_t value);
    void setUint(const std::string& key, uint64_t value);
    void setFloat32(const std::string& key, float value);
    void set(const std::string& key, const krelioTypes::ResponseDataStruct& value);
    void set(const std::string& key, const std::vector<krelioTypes::GripperResponseStruct>& list);

    Result<std::string> encode() const;

private:
    template <class F>
    void put(const std::string& key, F&& write);
    std::map<std::string, std::string> values_;  // key -> encoded value
    Error error_;
};

}  // namespace gripperd::hmi
