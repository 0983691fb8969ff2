/*
 * Setters and readers of the IO-Link data store, each making one access through
 * withIolDataStorage, so that it runs under the store's lock whenever one is set. Setters write
 * their fields and return the bracket's error. Readers take their values out inside the bracket
 * and return them as a Result, or the bracket's error.
 */
#include "iolink/data_store.h"

namespace gripperd::iolink {

using krelioTypes::IolProcessDataOutStruct;

Error setIoLinkDeviceModeFlag(IolDataStorageStruct& store, uint8_t newFlag) {
    return withIolDataStorage(store, [&](IolDataStorageStruct& s) { s.IoLinkDeviceModeFlag = newFlag; });
}

Error setIoLinkPortStatus(IolDataStorageStruct& store, IolStatusRegisterStruct newStatus) {
    return withIolDataStorage(store, [&](IolDataStorageStruct& s) {
        // For example, ErrorCode 3 and Status 66 over 0x00120000 give 0x00120342.
        s.IoLinkDaemonAndPortStatus = (s.IoLinkDaemonAndPortStatus & 0xFFFF0000u) |
                                      (static_cast<uint32_t>(newStatus.ErrorCode) << 8) | newStatus.Status;
    });
}

Error setIoLinkDaemonStatusFlag(IolDataStorageStruct& store, uint8_t newFlag) {
    return withIolDataStorage(store, [&](IolDataStorageStruct& s) {
        // For example, flag 5 over 0xAB120342 gives 0x00050342.
        s.IoLinkDaemonAndPortStatus = (static_cast<uint32_t>(newFlag) << 16) | (s.IoLinkDaemonAndPortStatus & 0xFFFFu);
    });
}

Error setDevicePortDeviceId(IolDataStorageStruct& store, uint32_t newDeviceId) {
    return withIolDataStorage(store, [&](IolDataStorageStruct& s) { s.DevicePortDeviceId = newDeviceId; });
}

Error setNewPduOutDataInIolDataStorageAsBlock(IolDataStorageStruct& store, const IolProcessDataOutStruct& block) {
    return withIolDataStorage(store, [&](IolDataStorageStruct& s) {
        s.NewPduOutData = block;
        // The flag is set in the same lock hold as the block, so a reader never sees the flag
        // without its block.
        s.NewPduOutDataFlag = 1;
    });
}

Result<bool> getNewPduOutDataFlag(IolDataStorageStruct& store) {
    bool waiting = false;
    Error err = withIolDataStorage(store, [&](IolDataStorageStruct& s) {
        // Both tests run inside the bracket, so the flag and both control words come from one
        // moment.
        waiting = s.NewPduOutDataFlag != 0 || s.NewPduOutData.ControlWord != s.ControlWord;
    });
    if (err) return fail<bool>(std::move(err));
    return {waiting, {}};
}

Result<IolDataStorageStruct> copyIolDataStorage(IolDataStorageStruct& store) {
    IolDataStorageStruct copy;
    if (Error err = withIolDataStorage(store, [&](IolDataStorageStruct& s) { copy = s; })) {
        return fail<IolDataStorageStruct>(std::move(err));
    }
    return {std::move(copy), {}};
}

}  // namespace gripperd::iolink
