#pragma once
// The 68-byte state record of the IO-Link gripper: seventeen big-endian uint32
// fields, two of them packed (FeedbackFlags, IoLinkDaemonAndPortStatus).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "decoded.h"

namespace gripperd::ctl {

inline constexpr size_t kRecordSize = 68;
inline constexpr size_t kRecordFieldCount = 17;
using RecordFields = std::array<uint32_t, kRecordFieldCount>;

// The fields in wire order.
enum RecordField : size_t {
    kFeedbackFlags,
    kDeviceId,
    kVendorId,
    kStatusWord,
    kDiagnosis,
    kActualPosition,
    kControlWord,
    kDeviceMode,
    kPositionTolerance,
    kGripForce,
    kDriveVelocity,
    kBasePosition,
    kShiftPosition,
    kTeachPosition,
    kWorkPosition,
    kIoLinkDaemonAndPortStatus,
    kDevicePortDeviceId,
};

// Both packed fields are made of bytes: FeedbackFlags has the manual-control
// permission in byte 0 and the device-mode flag in byte 1 (and flag bits 24
// "from store" and 31 "not handled"); IoLinkDaemonAndPortStatus has the port
// status, the port error code and the daemon flag in bytes 0 to 2.
constexpr uint32_t byteOf(uint32_t value, int index) { return (value >> (8 * index)) & 0xFF; }

// The field names in wire order.
std::span<const std::string_view> recordFieldNames();
// `bytes` must be kRecordSize long.
RecordFields parseRecord(std::string_view bytes);
// The table lines of one field: its value, and for the packed fields one line
// per part.
std::string describeRecordField(size_t index, uint32_t value);

Decoded decodeStateRecord(std::string_view bytes);

}  // namespace gripperd::ctl
