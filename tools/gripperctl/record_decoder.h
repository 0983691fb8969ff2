#pragma once
// The 68-byte state record of the IO-Link gripper: seventeen big-endian uint32
// fields, two of them packed (FeedbackFlags, IoLinkDaemonAndPortStatus).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "decoded.h"
#include "krelioTypes/iolink_records.h"

namespace gripperd::ctl {

using StateRecordStruct = krelioTypes::IolDataStorageIntegersResponseStruct;

inline constexpr size_t kRecordFieldCount = krelioTypes::kFieldCount<StateRecordStruct>;
inline constexpr size_t kRecordSize = 4 * kRecordFieldCount;
using RecordFields = std::array<uint32_t, kRecordFieldCount>;

// The positions of the fields the decoders look at, in wire order.
inline constexpr size_t kFeedbackFlags = krelioTypes::fieldIndex<StateRecordStruct>("FeedbackFlags");
inline constexpr size_t kDeviceId = krelioTypes::fieldIndex<StateRecordStruct>("DeviceId");
inline constexpr size_t kVendorId = krelioTypes::fieldIndex<StateRecordStruct>("VendorId");
inline constexpr size_t kStatusWord = krelioTypes::fieldIndex<StateRecordStruct>("StatusWord");
inline constexpr size_t kControlWord = krelioTypes::fieldIndex<StateRecordStruct>("ControlWord");
inline constexpr size_t kIoLinkDaemonAndPortStatus =
    krelioTypes::fieldIndex<StateRecordStruct>("IoLinkDaemonAndPortStatus");
inline constexpr size_t kDevicePortDeviceId = krelioTypes::fieldIndex<StateRecordStruct>("DevicePortDeviceId");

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
