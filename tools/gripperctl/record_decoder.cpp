/*
 * Decodes the IO-Link state record, a run of 32-bit big-endian fields whose names are taken from
 * StateRecordStruct's fields at compile time. decodeStateRecord checks the size, parses the fields
 * and sets the outcome from the unhandled bit. Its text is either a single result line for an
 * empty, unhandled record or a line per field, with the feedback flags and port status split into
 * parts. Its JSON always holds every raw field plus those decoded parts.
 */
#include "record_decoder.h"

#include "bit_names.h"
#include "krelioTypes/constants.h"

namespace gripperd::ctl {

using namespace krelioTypes;

namespace {

// Built at compile time in forEachField's order; the field index constants used below index into
// this array.
constexpr auto kNames = [] {
    std::array<std::string_view, kRecordFieldCount> names{};
    size_t i = 0;
    forEachField<StateRecordStruct>([&](const auto& row) { names[i++] = row.key; });
    return names;
}();

// A fixed label width, so the two-space-indented part labels line up under their field.
constexpr size_t kLabelWidth = 27;

constexpr uint32_t kPermissionMask = 0x000000FF;
// The known bits are the two named flags plus the low 16 bits, which hold the permissions and the
// device-mode flag. Anything else is reported as "other bits".
constexpr uint32_t kKnownFeedbackBits = FEEDBACK_FLAG_UNHANDLED | FEEDBACK_FLAG_FROM_STORE | 0x0000FFFF;

uint32_t deviceModeFlagOf(uint32_t feedbackFlags) { return byteOf(feedbackFlags, 1); }

std::string field(std::string_view label, std::string_view value) { return row(label, value, kLabelWidth); }

// Indents the label by two spaces to mark it as part of the field above.
std::string part(std::string_view label, std::string_view value) {
    return field(std::string("  ") + std::string(label), value);
}

std::string yesNo(bool b) { return b ? "yes" : "no"; }

std::string feedbackFlagsLines(uint32_t v) {
    std::string out = field(kNames[kFeedbackFlags], fmt::format("0x{:08X}", v));
    out += part("from store", yesNo(v & FEEDBACK_FLAG_FROM_STORE));
    out += part("not handled", yesNo(v & FEEDBACK_FLAG_UNHANDLED));
    const uint32_t mode = deviceModeFlagOf(v);
    out += part("device-mode flag", fmt::format("{} {}", mode, deviceModeFlagName(mode)));
    out += part("permissions", describeBits(v & kPermissionMask, permissionBits()));
    // Other bits are printed only when they are nonzero.
    if (const uint32_t other = v & ~kKnownFeedbackBits) out += part("other bits", fmt::format("0x{:08X}", other));
    return out;
}

std::string portStatusLines(uint32_t v) {
    std::string out = field(kNames[kIoLinkDaemonAndPortStatus], fmt::format("0x{:08X}", v));
    out += part("daemon flag", fmt::format("{} {}", byteOf(v, 2), daemonFlagName(byteOf(v, 2))));
    out += part("port error code", fmt::format("{} {}", byteOf(v, 1), portErrorName(byteOf(v, 1))));
    out += part("port status", fmt::format("{} {}", byteOf(v, 0), portStatusName(byteOf(v, 0))));
    // The top byte is not decoded and is printed only when it is nonzero.
    if (const uint32_t other = v & 0xFF000000) out += part("other bits", fmt::format("0x{:08X}", other));
    return out;
}

// Every field is written raw under "fields", keyed by its name, followed by the decoded flag,
// status-word and port-status views.
void writeRecordJson(hmi::JsonWriter& w, const RecordFields& f, bool handled) {
    w.beginObject();
    w.key("reply");
    w.string("state record");
    w.key("ok");
    w.raw(handled ? "true" : "false");
    w.key("fields");
    w.beginObject();
    for (size_t i = 0; i < kRecordFieldCount; ++i) {
        w.key(kNames[i]);
        w.unsignedInteger(f[i]);
    }
    w.endObject();
    const uint32_t flags = f[kFeedbackFlags];
    w.key("feedbackFlags");
    w.beginObject();
    w.key("fromStore");
    w.raw(flags & FEEDBACK_FLAG_FROM_STORE ? "true" : "false");
    w.key("notHandled");
    w.raw(flags & FEEDBACK_FLAG_UNHANDLED ? "true" : "false");
    w.key("deviceModeFlag");
    w.unsignedInteger(deviceModeFlagOf(flags));
    w.key("deviceModeFlagName");
    w.string(deviceModeFlagName(deviceModeFlagOf(flags)));
    w.key("permissions");
    writeNames(w, namesOf(flags & kPermissionMask, permissionBits()));
    w.endObject();
    w.key("statusWordBits");
    writeNames(w, namesOf(f[kStatusWord], iolStatusWordBits()));
    const uint32_t port = f[kIoLinkDaemonAndPortStatus];
    w.key("daemonAndPortStatus");
    w.beginObject();
    w.key("daemonFlag");
    w.unsignedInteger(byteOf(port, 2));
    w.key("daemonFlagName");
    w.string(daemonFlagName(byteOf(port, 2)));
    w.key("portErrorCode");
    w.unsignedInteger(byteOf(port, 1));
    w.key("portErrorCodeName");
    w.string(portErrorName(byteOf(port, 1)));
    w.key("portStatus");
    w.unsignedInteger(byteOf(port, 0));
    w.key("portStatusName");
    w.string(portStatusName(byteOf(port, 0)));
    w.endObject();
    w.endObject();
}

}  // namespace

std::span<const std::string_view> recordFieldNames() { return kNames; }

RecordFields parseRecord(std::string_view bytes) {
    RecordFields f{};
    for (size_t i = 0; i < kRecordFieldCount; ++i) {
        // Big-endian: bytes 00 00 01 02 give 258. There is no bounds check, so the caller must
        // pass at least 4 bytes for each field.
        for (size_t b = 0; b < 4; ++b) f[i] = f[i] << 8 | static_cast<uint8_t>(bytes[4 * i + b]);
    }
    return f;
}

// Each field index gets its own format. Device ids are shown in decimal and 6-digit hex, so 258
// becomes "258 (0x000102)".
std::string describeRecordField(size_t index, uint32_t value) {
    switch (index) {
        case kFeedbackFlags:
            return feedbackFlagsLines(value);
        case kIoLinkDaemonAndPortStatus:
            return portStatusLines(value);
        case kStatusWord:
            return field(kNames[index], fmt::format("0x{:04X}  {}", value, describeBits(value, iolStatusWordBits())));
        case kDeviceId:
        case kDevicePortDeviceId:
            return field(kNames[index], fmt::format("{} (0x{:06X})", value, value));
        case kVendorId:
            return field(kNames[index], fmt::format("{} (0x{:04X})", value, value));
        default:
            return field(kNames[index], std::to_string(value));
    }
}

Decoded decodeStateRecord(std::string_view bytes) {
    // The size check keeps parseRecord's reads in range.
    if (bytes.size() != kRecordSize) {
        return protocolError(fmt::format("a state record has 68 bytes, not {}", bytes.size()));
    }
    const RecordFields f = parseRecord(bytes);
    // A record counts as handled only when the unhandled bit is clear, whatever the other fields
    // hold.
    const bool handled = !(f[kFeedbackFlags] & FEEDBACK_FLAG_UNHANDLED);
    Decoded d;
    d.outcome = handled ? Outcome::Success : Outcome::Failed;
    // The record is treated as empty when the feedback flags equal the unhandled bit exactly and
    // every field from index 1 on is zero.
    bool onlyUnhandled = f[kFeedbackFlags] == FEEDBACK_FLAG_UNHANDLED;
    for (size_t i = 1; i < kRecordFieldCount; ++i) onlyUnhandled = onlyUnhandled && f[i] == 0;
    if (onlyUnhandled) {
        // The record a refusal or an unknown name gets: a table of zeros would
        // only hide the one thing it says.
        d.text = row("result",
                     "not handled (FeedbackFlags 0x80000000): the daemon does not know the command on this port, "
                     "or could not read the IO-Link state");
    } else {
        // Each field adds one line, or several for fields that are split into parts.
        for (size_t i = 0; i < kRecordFieldCount; ++i) d.text += describeRecordField(i, f[i]);
    }
    hmi::JsonWriter w;
    // The JSON carries all fields even when the text shows only the result line.
    writeRecordJson(w, f, handled);
    d.json = jsonText(w);
    return d;
}

}  // namespace gripperd::ctl
