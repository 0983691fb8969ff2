/*
 * Runs an access on the store under its BlockMutex, waiting at most IOL_STORE_LOCK_TIMEOUT;
 * without a mutex, the access runs unlocked after a printed note and never fails.
 */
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
    const krelioTypes::TimedLockGuard guard(*lock, IOL_STORE_LOCK_TIMEOUT);
    if (!guard.held()) return Error("iolDataStorage: lock not acquired in time");
    access(store);
    return {};
}

}  // namespace gripperd::iolink
