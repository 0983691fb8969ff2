#pragma once
// Records in which IO-Link data crosses the gateway registers and the client
// connections, and the IO-Link data store record.
#include <cstdint>
#include <string>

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

// The gateway's port status register: error code in the high byte, status in
// the low one.
struct IolStatusRegisterStruct {
    uint8_t ErrorCode = 0;
    uint8_t Status = 0;
};

// The 68-byte binary state record: 17 big-endian uint32 fields in this order.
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

}  // namespace krelioTypes
