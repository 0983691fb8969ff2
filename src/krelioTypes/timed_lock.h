#pragma once
// The IO-Link store's lock: a one-slot lock with a timed try. It has no owner
// record, and unlocking a free lock does nothing, so it is not a std::mutex.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "util/mutex_lock.h"
#include "util/thread_annotations.h"

namespace krelioTypes {

class CAPABILITY("mutex") Mutex {
public:
    // True when the caller now holds the slot, false when `timeout` passed first.
    // The wait needs a std::unique_lock over the bare std::mutex, which the
    // analysis cannot see as holding mu_; nor does it see that the predicate
    // runs with the lock held.
    bool TryLock(std::chrono::nanoseconds timeout) TRY_ACQUIRE(true) NO_THREAD_SAFETY_ANALYSIS {
        std::unique_lock lock(mu_.native());
        if (!cv_.wait_for(lock, timeout, [&]() NO_THREAD_SAFETY_ANALYSIS { return !held_; })) return false;
        held_ = true;
        return true;
    }
    void Unlock() RELEASE() {
        {
            const gripperd::MutexLock lock(mu_);
            held_ = false;
        }
        cv_.notify_one();
    }

private:
    gripperd::Mutex mu_;
    std::condition_variable cv_;
    bool held_ GUARDED_BY(mu_) = false;
};

// Takes over a Mutex whose timed try succeeded and lets go of it on every way
// out of the scope, an exception included. It adopts rather than tries itself:
// clang's analysis cannot follow a guard whose constructor may fail, but it does
// see the lock held after a successful TryLock and through the scope.
class SCOPED_CAPABILITY TimedLockGuard {
public:
    TimedLockGuard(Mutex& mutex, std::adopt_lock_t) REQUIRES(mutex) : mutex_(mutex) {}
    ~TimedLockGuard() RELEASE() { mutex_.Unlock(); }
    TimedLockGuard(const TimedLockGuard&) = delete;
    TimedLockGuard& operator=(const TimedLockGuard&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace krelioTypes
