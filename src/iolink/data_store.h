#pragma once
// Accessors of the IO-Link data store. Each takes the store's lock, makes its
// read or write and lets go (the bracket itself: state/iol_data_storage.h).
#include <chrono>

#include "krelioTypes/constants.h"
#include "krelioTypes/iolink_records.h"
#include "state/iol_data_storage.h"
#include "util/error.h"

namespace gripperd::iolink {

using krelioTypes::IolDataStorageStruct;
using krelioTypes::IolStatusRegisterStruct;

using gripperd::setManualControlPermissionInIolDataStorage;
using gripperd::withIolDataStorage;

Error setIoLinkDeviceModeFlag(IolDataStorageStruct& store, uint8_t newFlag);
// Bits 0-15 of IoLinkDaemonAndPortStatus = ErrorCode * 256 + Status; the rest stays.
Error setIoLinkPortStatus(IolDataStorageStruct& store, IolStatusRegisterStruct newStatus);
// Bits 16-23 = newFlag, bits 24-31 cleared, bits 0-15 kept.
Error setIoLinkDaemonStatusFlag(IolDataStorageStruct& store, uint8_t newFlag);
Error setDevicePortDeviceId(IolDataStorageStruct& store, uint32_t newDeviceId);
// Stores a client's whole output block and marks it waiting.
Error setNewPduOutDataInIolDataStorageAsBlock(IolDataStorageStruct& store,
                                              const krelioTypes::IolProcessDataOutStruct& block);
// True when a block waits, or when the waiting block's control word differs
// from the one last written or read back. Like the setters, these two fail with
// the bracket's error when the lock was not had.
Result<bool> getNewPduOutDataFlag(IolDataStorageStruct& store);
// The whole store, lock reference included, as one consistent copy.
Result<IolDataStorageStruct> copyIolDataStorage(IolDataStorageStruct& store);

}  // namespace gripperd::iolink
