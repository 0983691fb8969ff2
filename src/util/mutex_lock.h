#pragma once
// std::mutex with the capability annotations libstdc++ does not carry, and its
// scoped guard, so that state behind a plain mutex can be marked GUARDED_BY.
#include <mutex>

#include "util/thread_annotations.h"

namespace gripperd {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mu_.lock(); }
    void unlock() RELEASE() { mu_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

    // The mutex itself, for a condition variable's std::unique_lock. The analysis
    // does not see a lock taken this way: a function that waits is marked
    // NO_THREAD_SAFETY_ANALYSIS and says so.
    std::mutex& native() { return mu_; }

private:
    std::mutex mu_;
};

// Holds a Mutex from construction to the end of the scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
    // Takes over a lock the caller already holds (after a successful try_lock).
    MutexLock(Mutex& mu, std::adopt_lock_t) REQUIRES(mu) : mu_(mu) {}
    ~MutexLock() RELEASE() { mu_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mu_;
};

}  // namespace gripperd
