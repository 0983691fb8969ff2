/*
 * Tests the IO-Link data store and the timed lock that guards it, using a DaemonState whose
 * iolDataStorage points at its own iolDataStorageLock. The lock tests take the lock with TryLock
 * and empty it with unlockUnchecked, which works from any thread. The store tests call the store's
 * setters and getters and withIolDataStorage directly. Some take the lock first to show that each
 * accessor reports an Error when it cannot get the lock in time.
 */
#include "iolink/data_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

#include "iolink/device_identity.h"
#include "iolink/process_data.h"
#include "state/daemon_state.h"
#include "unchecked_unlock.h"

using namespace gripperd;
using namespace gripperd::iolink;
using namespace std::chrono_literals;

namespace {

// The flag as one value to compare: nothing when the store could not be read.
std::optional<bool> waitingFlag(IolDataStorageStruct& store) {
    // A failed read gives nullopt rather than a default false, so a check for false fails when the
    // store could not be read instead of passing by chance.
    const Result<bool> flag = getNewPduOutDataFlag(store);
    if (!flag.ok()) return std::nullopt;
    return flag.value;
}

TEST(TimedLock, FreeLockIsTakenAtOnceAndUnlockOfFreeLockIsHarmless) {
    krelioTypes::Mutex lock;
    unlockUnchecked(lock);  // nothing held: no effect
    EXPECT_TRUE(lock.TryLock(10ns));
    // The same thread that holds the lock cannot take it again, so the lock does not count
    // repeated entries by one owner.
    EXPECT_FALSE(lock.TryLock(10ns));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.TryLock(50ms));
    // A refused TryLock waits out its whole timeout before it gives up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    unlockUnchecked(lock);  // anyone may empty the slot
    EXPECT_TRUE(lock.TryLock(10ns));
}

TEST(TimedLock, WaiterGetsLockWhenReleasedWithinTimeout) {
    krelioTypes::Mutex lock;
    ASSERT_TRUE(lock.TryLock(10ns));
    std::thread releaser([&] {
        // The pause is the point: the release must come while the waiter is
        // already inside TryLock.
        std::this_thread::sleep_for(20ms);
        unlockUnchecked(lock);
    });
    // The 5 s bound is far above the 20 ms pause, so this fails only if the release never reaches
    // the waiter.
    EXPECT_TRUE(lock.TryLock(5s));
    releaser.join();
}

TEST(IolDataStore, PortAndDaemonStatusShareOneWord) {
    DaemonState state;
    auto& store = state.iolDataStorage;
    ASSERT_FALSE(setIoLinkDaemonStatusFlag(store, 96));
    // Flag 96 (0x60) goes to bits 16-23 and port status {255, 255} to bits 0-15, which gives
    // 0x0060FFFF.
    ASSERT_FALSE(setIoLinkPortStatus(store, {255, 255}));
    EXPECT_EQ(store.IoLinkDaemonAndPortStatus, 0x0060FFFFu);

    store.IoLinkDaemonAndPortStatus = 0xAB12CDEF;
    // Setting flag 252 (0xFC) on 0xAB12CDEF replaces bits 16-23 and zeroes the top byte, giving
    // 0x00FCCDEF.
    ASSERT_FALSE(setIoLinkDaemonStatusFlag(store, 252));
    EXPECT_EQ(store.IoLinkDaemonAndPortStatus, 0x00FCCDEFu) << "bits 24-31 cleared, 0-15 kept";
    // The error code 0x81 becomes the high byte of the low half and the status 0x42 the low byte.
    ASSERT_FALSE(setIoLinkPortStatus(store, {0x81, 0x42}));
    EXPECT_EQ(store.IoLinkDaemonAndPortStatus, 0x00FC8142u);
}

TEST(IolDataStore, NewOutputBlockIsWaitingUntilControlWordsAgree) {
    DaemonState state;
    auto& store = state.iolDataStorage;
    EXPECT_EQ(waitingFlag(store), false) << "a fresh store has nothing waiting";

    krelioTypes::IolProcessDataOutStruct block;
    block.ControlWord = 1;
    block.DeviceMode = 60;
    block.Reserve2 = 0xFFFFFFFFFFFFFFFFull;
    ASSERT_FALSE(setNewPduOutDataInIolDataStorageAsBlock(store, block));
    EXPECT_EQ(store.NewPduOutData, block);
    EXPECT_EQ(store.NewPduOutDataFlag, 1);
    EXPECT_EQ(waitingFlag(store), true);

    store.NewPduOutDataFlag = 0;  // written, but the read-back differs
    EXPECT_EQ(waitingFlag(store), true);
    // The store's control word now matches the waiting block's, and the flag is already 0, so
    // nothing is reported as waiting.
    store.ControlWord = 1;
    EXPECT_EQ(waitingFlag(store), false);
}

TEST(IolDataStore, AccessorReportsFailureInsteadOfSkippingSilently) {
    DaemonState state;
    auto& store = state.iolDataStorage;
    ASSERT_TRUE(state.iolDataStorageLock.TryLock(10ns));  // someone holds it too long
    // Setters and getters alike say so in one way, which callers test by its kind.
    const struct {
        const char* accessor;
        Error error;
    } refused[] = {
        {"setManualControlPermissionInIolDataStorage", setManualControlPermissionInIolDataStorage(store, 15)},
        {"getNewPduOutDataFlag", getNewPduOutDataFlag(store).error},
        {"copyIolDataStorage", copyIolDataStorage(store).error},
        {"getIOLinkProcessDataIn", getIOLinkProcessDataIn(store).error},
        {"getIOLinkProcessDataOut", getIOLinkProcessDataOut(store).error},
        {"getDeviceType", getDeviceType(store).error},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.accessor);
        EXPECT_TRUE(r.error.isLockNotHad());
        EXPECT_EQ(r.error.text(), "iolDataStorage: lock not acquired in time");
    }
    // The setter refused while the lock was held wrote nothing.
    EXPECT_EQ(store.ManualControlAllowed, 0);
    unlockUnchecked(state.iolDataStorageLock);
    EXPECT_FALSE(setManualControlPermissionInIolDataStorage(store, 15).failed());
    EXPECT_EQ(store.ManualControlAllowed, 15);
}

TEST(IolDataStore, AccessThatThrowsLetsGoOfTheLock) {
    // A store left locked would refuse every later access for good.
    DaemonState state;
    EXPECT_THROW((void)withIolDataStorage(state.iolDataStorage,
                                          [](IolDataStorageStruct&) { throw std::runtime_error("access failed"); }),
                 std::runtime_error);
    // The lock can be taken again only if withIolDataStorage released it while the exception
    // passed through.
    EXPECT_TRUE(state.iolDataStorageLock.TryLock(10ns));
}

TEST(IolDataStore, ConcurrentWritersLoseNothing) {
    DaemonState state;
    auto& store = state.iolDataStorage;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // A non-empty result means the lock was not had; four threads of 2000 increments
                // reach 8000 only if none was refused or lost.
                if (withIolDataStorage(store, [](auto& s) { ++s.DevicePortDeviceId; })) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(store.DevicePortDeviceId, 8000u);
}

TEST(IolDataStore, CopyKeepsLockReference) {
    DaemonState state;
    state.iolDataStorage.ProductId = std::string("ABC\0\0", 5);
    auto copy = copyIolDataStorage(state.iolDataStorage);
    ASSERT_TRUE(copy.ok()) << copy.error.text();
    // The copy's BlockMutex still points at the state's lock, and ProductId keeps its embedded
    // zero bytes (5 bytes, not 3).
    EXPECT_EQ(copy.value.BlockMutex, &state.iolDataStorageLock);
    EXPECT_EQ(copy.value.ProductId, std::string("ABC\0\0", 5));
}

}  // namespace
