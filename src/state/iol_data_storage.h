#pragma once
// The lock bracket of the IO-Link data store. The store and its lock live in
// DaemonState; every reader and writer goes through this bracket, among them
// the robot monitor, which hands the manual-control permission to the store
// from below the IO-Link subsystem.
#include <chrono>
#include <mutex>

#include "krelioTypes/iolink_records.h"
#include "krelioTypes/timed_lock.h"
#include "util/error.h"
#include "util/print.h"
#include "util/thread_annotations.h"

namespace gripperd {

// Long enough for any holder (every bracket only copies a few fields), short
// enough that the IO-Link thread never stalls near the supervision period.
inline constexpr std::chrono::milliseconds IOL_STORE_LOCK_TIMEOUT{100};

// The one place the store is handed to an accessor under its lock. The store's
// lock is reached through the record itself and the accessors are lambdas, where
// the analysis cannot follow it; requiring the lock here makes a bracket that
// forgot to take it fail the clang build.
template <class F>
void accessLockedIolDataStorage(krelioTypes::Mutex& lock, krelioTypes::IolDataStorageStruct& store, F& access)
    REQUIRES(lock) {
    (void)lock;  // named for the analysis only
    access(store);
}

// Runs `access` on the store inside one lock bracket. When the lock cannot be
// had within IOL_STORE_LOCK_TIMEOUT nothing is done and the error (kind
// lockNotHad) says so, so that a caller never believes a write happened (or a
// value was read) that did not.
template <class F>
Error withIolDataStorage(krelioTypes::IolDataStorageStruct& store, F&& access) {
    krelioTypes::Mutex* lock = store.BlockMutex;
    if (!lock) {
        printLine("Mutex = nil");
        access(store);
        return {};
    }
    if (!lock->TryLock(IOL_STORE_LOCK_TIMEOUT)) return Error::lockNotHad("iolDataStorage: lock not acquired in time");
    const krelioTypes::TimedLockGuard guard(*lock, std::adopt_lock);
    accessLockedIolDataStorage(*lock, store, access);
    return {};
}

// For callers that go on whether or not the store took their write: the store's
// texts name the store already, so the error is printed as it is.
inline void printStoreFailure(const Error& err) {
    if (err) printLine(err.text());
}

inline Error setManualControlPermissionInIolDataStorage(krelioTypes::IolDataStorageStruct& store, uint8_t allowed) {
    return withIolDataStorage(store, [&](krelioTypes::IolDataStorageStruct& s) { s.ManualControlAllowed = allowed; });
}

}  // namespace gripperd
