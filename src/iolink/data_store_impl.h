#pragma once
// Template part of data_store.h.
#include "krelioTypes/timed_lock.h"
#include "util/print.h"

namespace gripperd::iolink {

template <class F>
Error withIolDataStorage(IolDataStorageStruct& store, F&& access) {
    krelioTypes::Mutex* lock = store.BlockMutex;
    if (!lock) {
        printLine("Mutex = nil");
        access(store);
        return {};
    }
    if (!lock->TryLock(IOL_STORE_LOCK_TIMEOUT)) return Error("iolDataStorage: lock not acquired in time");
    access(store);
    lock->Unlock();
    return {};
}

}  // namespace gripperd::iolink
