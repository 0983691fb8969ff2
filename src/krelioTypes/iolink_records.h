#pragma once
// Records in which IO-Link data crosses the gateway registers and the client
// connections, and the IO-Link data store record. Each record that is read,
// written, reset or copied field by field has its rows (FieldTable) right after
// it: JSON key and member, in the order of the JSON text and the binary record.
// Fields of two records with the same key are the same fact: the copies between
// them go by key.
#include <cstdint>
#include <string>
#include <tuple>

#include "krelioTypes/record_fields.h"

namespace krelioTypes {

class Mutex;  // the store's timed lock

struct IolProcessDataOutStruct {
    uint16_t ControlWord = 0;
    uint8_t DeviceMode = 0;
    uint8_t WorkpieceNr = 0;
    uint8_t Reserve = 0;
    uint8_t PositionTolerance = 0;
    uint8_t GripForce = 0;
    uint8_t DriveVelocity = 0;
    uint16_t BasePosition = 0;
    uint16_t ShiftPosition = 0;
    uint16_t TeachPosition = 0;
    uint16_t WorkPosition = 0;
    uint64_t Reserve1 = 0;
    uint64_t Reserve2 = 0;

    bool operator==(const IolProcessDataOutStruct&) const = default;
};

template <>
struct FieldTable<IolProcessDataOutStruct> {
    using R = IolProcessDataOutStruct;
    static constexpr auto rows = std::tuple{
        fieldRow("ControlWord", &R::ControlWord),
        fieldRow("DeviceMode", &R::DeviceMode),
        fieldRow("WorkpieceNr", &R::WorkpieceNr),
        fieldRow("Reserve", &R::Reserve),
        fieldRow("PositionTolerance", &R::PositionTolerance),
        fieldRow("GripForce", &R::GripForce),
        fieldRow("DriveVelocity", &R::DriveVelocity),
        fieldRow("BasePosition", &R::BasePosition),
        fieldRow("ShiftPosition", &R::ShiftPosition),
        fieldRow("TeachPosition", &R::TeachPosition),
        fieldRow("WorkPosition", &R::WorkPosition),
        fieldRow("Reserve1", &R::Reserve1),
        fieldRow("Reserve2", &R::Reserve2),
    };
};

struct IolProcessDataInStruct {
    uint16_t PdValidFlag = 0;
    uint16_t StatusWord = 0;
    uint16_t Diagnosis = 0;
    uint16_t ActualPosition = 0;
    uint16_t Reserve1 = 0;
    uint64_t Reserve2 = 0;
    uint64_t Reserve3 = 0;
    uint64_t Reserve4 = 0;

    bool operator==(const IolProcessDataInStruct&) const = default;
};

template <>
struct FieldTable<IolProcessDataInStruct> {
    using R = IolProcessDataInStruct;
    static constexpr auto rows = std::tuple{
        fieldRow("PdValidFlag", &R::PdValidFlag), fieldRow("StatusWord", &R::StatusWord),
        fieldRow("Diagnosis", &R::Diagnosis),     fieldRow("ActualPosition", &R::ActualPosition),
        fieldRow("Reserve1", &R::Reserve1),       fieldRow("Reserve2", &R::Reserve2),
        fieldRow("Reserve3", &R::Reserve3),       fieldRow("Reserve4", &R::Reserve4),
    };
};

// An ISDU request as written to the gateway: 238 bytes, the data words zero.
struct IolIsduRequestStruct {
    uint8_t Opcode = 0;
    uint8_t Length = 0;
    uint16_t Index = 0;
    uint8_t Subindex = 0;
    uint8_t Reserve = 0;
    uint64_t Data[29] = {};
};

struct IolIsduResponseHeaderStruct {
    uint8_t Opcode = 0;
    uint8_t Length = 0;
    uint16_t Index = 0;
    uint8_t Subindex = 0;
    uint8_t Status = 0;
    uint16_t IolErrorCode = 0;
};

struct IolDataStorageStruct {
    uint32_t DeviceId = 0;
    uint32_t VendorId = 0;
    std::string ProductId;
    uint16_t StatusWord = 0;
    uint16_t Diagnosis = 0;
    uint16_t ActualPosition = 0;
    uint16_t ControlWord = 0;
    uint8_t DeviceMode = 0;
    uint8_t WorkpieceNr = 0;
    uint8_t PositionTolerance = 0;
    uint8_t GripForce = 0;
    uint8_t DriveVelocity = 0;
    uint16_t BasePosition = 0;
    uint16_t ShiftPosition = 0;
    uint16_t TeachPosition = 0;
    uint16_t WorkPosition = 0;
    // Refers to the store's lock; a copy of the store keeps the reference, a
    // decoded request never gets one. Written as {} when set and null when not.
    Mutex* BlockMutex = nullptr;
    uint8_t NewPduOutDataFlag = 0;
    IolProcessDataOutStruct NewPduOutData;
    uint8_t ManualControlAllowed = 0;
    uint8_t IoLinkDeviceModeFlag = 0;
    uint32_t IoLinkDaemonAndPortStatus = 0;
    uint32_t DevicePortDeviceId = 0;

    bool operator==(const IolDataStorageStruct&) const = default;
};

// The store's own state (the lock reference, the robot's permissions, the mode
// flag, the port status) and the workpiece number outlive a device; the output
// fields but the workpiece number make the state text.
template <>
struct FieldTable<IolDataStorageStruct> {
    using R = IolDataStorageStruct;
    static constexpr auto rows = std::tuple{
        fieldRow("DeviceId", &R::DeviceId),
        fieldRow("VendorId", &R::VendorId),
        fieldRow("ProductId", &R::ProductId),
        fieldRow("StatusWord", &R::StatusWord),
        fieldRow("Diagnosis", &R::Diagnosis),
        fieldRow("ActualPosition", &R::ActualPosition),
        fieldRow("ControlWord", &R::ControlWord, kInStateText),
        fieldRow("DeviceMode", &R::DeviceMode, kInStateText),
        fieldRow("WorkpieceNr", &R::WorkpieceNr, kKeptByReset | kSetByReadBackOnly),
        fieldRow("PositionTolerance", &R::PositionTolerance, kInStateText),
        fieldRow("GripForce", &R::GripForce, kInStateText),
        fieldRow("DriveVelocity", &R::DriveVelocity, kInStateText),
        fieldRow("BasePosition", &R::BasePosition, kInStateText),
        fieldRow("ShiftPosition", &R::ShiftPosition, kInStateText),
        fieldRow("TeachPosition", &R::TeachPosition, kInStateText),
        fieldRow("WorkPosition", &R::WorkPosition, kInStateText),
        fieldRow("BlockMutex", &R::BlockMutex, kKeptByReset),
        fieldRow("NewPduOutDataFlag", &R::NewPduOutDataFlag),
        fieldRow("NewPduOutData", &R::NewPduOutData),
        fieldRow("ManualControlAllowed", &R::ManualControlAllowed, kKeptByReset),
        fieldRow("IoLinkDeviceModeFlag", &R::IoLinkDeviceModeFlag, kKeptByReset),
        fieldRow("IoLinkDaemonAndPortStatus", &R::IoLinkDaemonAndPortStatus, kKeptByReset),
        fieldRow("DevicePortDeviceId", &R::DevicePortDeviceId),
    };
};

// The gateway's port status register: error code in the high byte, status in
// the low one.
struct IolStatusRegisterStruct {
    uint8_t ErrorCode = 0;
    uint8_t Status = 0;
};

// The 68-byte binary state record: 17 big-endian uint32 fields in row order. Each
// takes the store's field of the same key; FeedbackFlags is made of the flags
// and, in bytes 1 and 0, the store's IoLinkDeviceModeFlag and ManualControlAllowed.
struct IolDataStorageIntegersResponseStruct {
    uint32_t FeedbackFlags = 0;
    uint32_t DeviceId = 0;
    uint32_t VendorId = 0;
    uint32_t StatusWord = 0;
    uint32_t Diagnosis = 0;
    uint32_t ActualPosition = 0;
    uint32_t ControlWord = 0;
    uint32_t DeviceMode = 0;
    uint32_t PositionTolerance = 0;
    uint32_t GripForce = 0;
    uint32_t DriveVelocity = 0;
    uint32_t BasePosition = 0;
    uint32_t ShiftPosition = 0;
    uint32_t TeachPosition = 0;
    uint32_t WorkPosition = 0;
    uint32_t IoLinkDaemonAndPortStatus = 0;
    uint32_t DevicePortDeviceId = 0;
};

template <>
struct FieldTable<IolDataStorageIntegersResponseStruct> {
    using R = IolDataStorageIntegersResponseStruct;
    static constexpr auto rows = std::tuple{
        fieldRow("FeedbackFlags", &R::FeedbackFlags),
        fieldRow("DeviceId", &R::DeviceId),
        fieldRow("VendorId", &R::VendorId),
        fieldRow("StatusWord", &R::StatusWord),
        fieldRow("Diagnosis", &R::Diagnosis),
        fieldRow("ActualPosition", &R::ActualPosition),
        fieldRow("ControlWord", &R::ControlWord),
        fieldRow("DeviceMode", &R::DeviceMode),
        fieldRow("PositionTolerance", &R::PositionTolerance),
        fieldRow("GripForce", &R::GripForce),
        fieldRow("DriveVelocity", &R::DriveVelocity),
        fieldRow("BasePosition", &R::BasePosition),
        fieldRow("ShiftPosition", &R::ShiftPosition),
        fieldRow("TeachPosition", &R::TeachPosition),
        fieldRow("WorkPosition", &R::WorkPosition),
        fieldRow("IoLinkDaemonAndPortStatus", &R::IoLinkDaemonAndPortStatus),
        fieldRow("DevicePortDeviceId", &R::DevicePortDeviceId),
    };
};
static_assert(kFieldCount<IolDataStorageIntegersResponseStruct> * 4 == 68, "the state record has 68 bytes");

}  // namespace krelioTypes
