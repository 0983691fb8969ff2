#pragma once
#include "krelioTypes/iolink_records.h"
#include "krelioTypes/timed_lock.h"

namespace gripperd::testing {

// A store in which every field has a value of its own, so a field taken from or
// cleared instead of a neighbour shows.
inline krelioTypes::IolDataStorageStruct everyFieldSet(krelioTypes::Mutex* lock) {
    using krelioTypes::IolDataStorageStruct;
    IolDataStorageStruct s;
    s.DeviceId = 0x00A1B2C3;
    s.VendorId = 0x0102;
    s.ProductId = "PROD-7";
    s.StatusWord = 0x1003;
    s.Diagnosis = 0x0204;
    s.ActualPosition = 0x0305;
    s.ControlWord = 0x0406;
    s.DeviceMode = 0x07;
    s.WorkpieceNr = 0x08;
    s.PositionTolerance = 0x09;
    s.GripForce = 0x0A;
    s.DriveVelocity = 0x0B;
    s.BasePosition = 0x0C0D;
    s.ShiftPosition = 0x0E0F;
    s.TeachPosition = 0x1011;
    s.WorkPosition = 0x1213;
    s.BlockMutex = lock;
    s.NewPduOutDataFlag = 0x14;
    s.NewPduOutData = {0x1516, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D1E, 0x1F20, 0x2122, 0x2324, 0x25, 0x26};
    s.ManualControlAllowed = 0x2D;
    s.IoLinkDeviceModeFlag = 0x2E;
    s.IoLinkDaemonAndPortStatus = 0x002F3031;
    s.DevicePortDeviceId = 0x00323334;
    return s;
}

}  // namespace gripperd::testing
