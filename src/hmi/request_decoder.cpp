#include "hmi/request_decoder.h"

#include <fmt/format.h>

#include <charconv>
#include <functional>
#include <limits>
#include <type_traits>

#include "hmi/json_value.h"
#include "util/print.h"

namespace gripperd::hmi {

using namespace krelioTypes;
using Kind = JsonValue::Kind;

namespace {

// Folds a key for the case-insensitive match: ASCII letters to lower case, and
// the two non-ASCII letters that fold onto ASCII ones (KELVIN SIGN onto k, LATIN
// SMALL LETTER LONG S onto s), so clients that relied on full case folding still
// match.
std::string foldKey(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (size_t i = 0; i < key.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
            out.push_back('k');
            i += 2;
        } else if (key.substr(i, 2) == "\xC5\xBF") {
            out.push_back('s');
            i += 1;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

Error typeError(const JsonValue& v, std::string_view key, std::string_view type) {
    return Error(fmt::format("json: cannot decode {} {}into field \"{}\" of type {}", kindName(v.kind),
                             v.kind == Kind::Number ? std::string(v.text) + " " : std::string(), key, type));
}

template <class T>
constexpr const char* intTypeName() {
    if constexpr (std::is_same_v<T, int32_t>) return "int32";
    if constexpr (std::is_same_v<T, int64_t>) return "int64";
    if constexpr (std::is_same_v<T, uint8_t>) return "uint8";
    if constexpr (std::is_same_v<T, uint16_t>) return "uint16";
    if constexpr (std::is_same_v<T, uint32_t>) return "uint32";
    if constexpr (std::is_same_v<T, uint64_t>) return "uint64";
    return "integer";
}

// An integer field takes a number without fraction or exponent within its range.
template <class T>
Error readInt(const JsonValue& v, std::string_view key, T& out) {
    if (v.kind == Kind::Null) return {};
    if (v.kind != Kind::Number) return typeError(v, key, intTypeName<T>());
    const std::string_view lit = v.text;
    if (lit.find_first_of(".eE") != std::string::npos) return typeError(v, key, intTypeName<T>());
    using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    Wide wide{};
    auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), wide);
    if (ec != std::errc() || end != lit.data() + lit.size() || wide < std::numeric_limits<T>::min() ||
        wide > std::numeric_limits<T>::max()) {
        return typeError(v, key, intTypeName<T>());
    }
    out = static_cast<T>(wide);
    return {};
}

Error readText(const JsonValue& v, std::string_view key, std::string& out) {
    if (v.kind == Kind::Null) return {};
    if (v.kind != Kind::String) return typeError(v, key, "string");
    out.assign(v.text);
    return {};
}

// A record type's fields: JSON key and how to read the value into the record.
template <class Rec>
struct Field {
    Field(std::string_view k, std::function<Error(const JsonValue&, Rec&)> r)
        : key(k), folded(foldKey(k)), read(std::move(r)) {}
    std::string_view key;
    std::string folded;  // the key as the case-insensitive match sees it
    std::function<Error(const JsonValue&, Rec&)> read;
};

template <class Rec>
using Fields = std::vector<Field<Rec>>;

template <class Rec, class T>
Field<Rec> intField(std::string_view key, T Rec::*member) {
    return {key, [key, member](const JsonValue& v, Rec& r) { return readInt(v, key, r.*member); }};
}

template <class Rec>
Field<Rec> textField(std::string_view key, std::string Rec::*member) {
    return {key, [key, member](const JsonValue& v, Rec& r) { return readText(v, key, r.*member); }};
}

template <class Rec>
Error readObject(const JsonValue& v, std::string_view key, const Fields<Rec>& fields, Rec& out) {
    if (v.kind == Kind::Null) return {};
    if (v.kind != Kind::Object) return typeError(v, key, "object");
    for (const JsonValue& value : v.members) {
        const std::string_view name = value.key;
        const Field<Rec>* match = nullptr;
        for (const auto& f : fields) {
            if (name == f.key) {
                match = &f;
                break;
            }
        }
        if (!match) {
            const std::string folded = foldKey(name);
            for (const auto& f : fields) {
                if (folded == f.folded) {
                    match = &f;
                    break;
                }
            }
        }
        if (!match) continue;  // unknown keys are ignored, whatever their value
        // A repeated key reads into what the earlier one left: the last wins.
        if (Error err = match->read(value, out)) return err;
    }
    return {};
}

template <class Rec>
Field<Rec> objectField(std::string_view key, auto Rec::*member, const auto& fields) {
    return {key, [key, member, &fields](const JsonValue& v, Rec& r) { return readObject(v, key, fields, r.*member); }};
}

const Fields<CommunicationSettingsStruct> kSettingsFields = {
    intField("BaudRate", &CommunicationSettingsStruct::ModbusBaudRate),
    intField("DataBits", &CommunicationSettingsStruct::ModbusDataBits),
    textField("Parity", &CommunicationSettingsStruct::ModbusParity),
    intField("StopBits", &CommunicationSettingsStruct::ModbusStopBits),
    intField("SlaveId", &CommunicationSettingsStruct::ModbusSlaveId),
    intField("RxTimeout", &CommunicationSettingsStruct::ModbusRxTimeoutMillisecond),
};

const Fields<CommandFromHmiStruct> kBatchElementFields = {
    textField("Command", &CommandFromHmiStruct::Command),
    intField("ReplyPeriodTick", &CommandFromHmiStruct::ReplyPeriodTick),
    intField("ReplyPeriodTimeout", &CommandFromHmiStruct::ReplyPeriodTimeout),
    textField("DataToSend", &CommandFromHmiStruct::DataToSend),
    intField("RegisterAddr", &CommandFromHmiStruct::ModbusRegisterAddr),
    intField("RegisterCount", &CommandFromHmiStruct::ModbusRegisterCount),
    intField("SlaveId", &CommandFromHmiStruct::ModbusSlaveId),
};

// The store's lock is never taken from a client: an object or null is accepted
// and dropped, anything else is the wrong type.
template <class Rec>
Field<Rec> lockReferenceField(std::string_view key) {
    return {key, [key](const JsonValue& v, Rec&) {
                if (v.kind == Kind::Null || v.kind == Kind::Object) return Error();
                return typeError(v, key, "object");
            }};
}

template <class Rec>
const Fields<Rec>& fieldsFromTable();

// How a row's member is read follows from its type.
template <class Rec, class T>
Field<Rec> fieldFromRow(const FieldRow<Rec, T>& row) {
    if constexpr (std::is_same_v<T, std::string>) {
        return textField(row.key, row.member);
    } else if constexpr (std::is_same_v<T, Mutex*>) {
        return lockReferenceField<Rec>(row.key);
    } else if constexpr (std::is_integral_v<T>) {
        return intField(row.key, row.member);
    } else {
        return objectField<Rec>(row.key, row.member, fieldsFromTable<T>());
    }
}

// The fields of a record that has a field table, made once.
template <class Rec>
const Fields<Rec>& fieldsFromTable() {
    static const Fields<Rec> fields = [] {
        Fields<Rec> out;
        forEachField<Rec>([&](const auto& row) { out.push_back(fieldFromRow(row)); });
        return out;
    }();
    return fields;
}

// "Commands": an array of batch elements. Elements read into those an earlier
// "Commands" left (like any repeated key), the list takes the new length, and a
// null element stays an empty one.
Error readCommands(const JsonValue& v, std::vector<CommandFromHmiStruct>& out) {
    if (v.kind == Kind::Null) return {};
    if (v.kind != Kind::Array) return typeError(v, "Commands", "array");
    out.resize(v.items.size());
    for (size_t i = 0; i < v.items.size(); ++i) {
        if (Error err = readObject(v.items[i], "Commands", kBatchElementFields, out[i])) return err;
    }
    return {};
}

const Fields<CommandRequestFromHmiStruct> kRequestFields = {
    textField("Command", &CommandRequestFromHmiStruct::Command),
    intField("ReplyPeriodTick", &CommandRequestFromHmiStruct::ReplyPeriodTick),
    intField("ReplyPeriodTimeout", &CommandRequestFromHmiStruct::ReplyPeriodTimeout),
    textField("DataToSend", &CommandRequestFromHmiStruct::DataToSend),
    intField("RegisterAddr", &CommandRequestFromHmiStruct::ModbusRegisterAddr),
    intField("RegisterCount", &CommandRequestFromHmiStruct::ModbusRegisterCount),
    intField("SlaveId", &CommandRequestFromHmiStruct::ModbusSlaveId),
    objectField<CommandRequestFromHmiStruct>("Settings", &CommandRequestFromHmiStruct::CommunicationSettings,
                                             kSettingsFields),
    {"Commands", [](const JsonValue& v, CommandRequestFromHmiStruct& r) { return readCommands(v, r.CommandsFromHmi); }},
    intField("CommandParam1", &CommandRequestFromHmiStruct::CommandParameter1),
    intField("CommandParam2", &CommandRequestFromHmiStruct::CommandParameter2),
    intField("CommandParam3", &CommandRequestFromHmiStruct::CommandParameter3),
    intField("CommandParam4", &CommandRequestFromHmiStruct::CommandParameter4),
    objectField<CommandRequestFromHmiStruct>("IoLinkData", &CommandRequestFromHmiStruct::IolData,
                                             fieldsFromTable<IolDataStorageStruct>()),
};

}  // namespace

std::string singleToDoubleQuotes(std::string_view message) {
    std::string out(message);
    for (char& c : out) {
        if (c == '\'') c = '"';
    }
    return out;
}

namespace {

Result<CommandRequestFromHmiStruct> decode(std::string_view message, Quotes quotes) {
    JsonDocument document;
    if (Error err = document.parse(message, quotes)) return {{}, err};
    const JsonValue& root = document.root();
    if (root.kind != Kind::Object && root.kind != Kind::Null) {
        return {{}, Error(fmt::format("json: cannot decode {} into a command request", kindName(root.kind)))};
    }
    Result<CommandRequestFromHmiStruct> result;
    result.error = readObject(root, "", kRequestFields, result.value);
    if (!result.ok()) result.value = {};
    return result;
}

}  // namespace

Result<CommandRequestFromHmiStruct> decodeCommandRequest(std::string_view message) {
    return decode(message, Quotes::asWritten);
}

Result<krelioTypes::CommandRequestFromHmiStruct> decodeReceived(std::span<const uint8_t> received) {
    const std::string_view text(reinterpret_cast<const char*>(received.data()), received.size());
    // The quotes are turned as the text is copied for the reader, and the
    // turned text is made again only to be printed when it did not decode.
    auto request = decode(text, Quotes::singleAsDouble);
    if (!request.ok()) {
        printRaw("Error unmarshalling receivedCommand: " + request.error.text() + "\n");
        printRaw("receivedCommand: " + singleToDoubleQuotes(text) + "\n");
    }
    return request;
}

}  // namespace gripperd::hmi
