#pragma once
// A first-come-first-served lock. std::mutex makes no promise of order, and the
// IO-Link thread re-takes the serial line the moment it lets go; with a plain
// mutex a waiting command could starve. Tickets are served strictly in order.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "util/mutex_lock.h"
#include "util/thread_annotations.h"

namespace gripperd {

class CAPABILITY("mutex") FairMutex {
public:
    // The wait needs a std::unique_lock over the bare std::mutex, which the
    // analysis cannot see as holding mu_; nor does it see that the predicate
    // runs with the lock held.
    void lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
        std::unique_lock lk(mu_.native());
        const uint64_t ticket = next_++;
        cv_.wait(lk, [&]() NO_THREAD_SAFETY_ANALYSIS { return serving_ == ticket; });
    }
    void unlock() RELEASE() {
        {
            const MutexLock lk(mu_);
            ++serving_;
        }
        cv_.notify_all();
    }

private:
    Mutex mu_;
    std::condition_variable cv_;
    uint64_t next_ GUARDED_BY(mu_) = 0;
    uint64_t serving_ GUARDED_BY(mu_) = 0;
};

// Holds a FairMutex from construction to the end of the scope.
class SCOPED_CAPABILITY FairLock {
public:
    explicit FairLock(FairMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~FairLock() RELEASE() { mutex_.unlock(); }
    FairLock(const FairLock&) = delete;
    FairLock& operator=(const FairLock&) = delete;

private:
    FairMutex& mutex_;
};

// One FairMutex per key (a device path): every user of the same key gets the
// same lock for as long as the registry lives.
class KeyedFairLocks {
public:
    std::shared_ptr<FairMutex> get(const std::string& key) {
        const MutexLock lk(mu_);
        auto& slot = locks_[key];
        if (!slot) slot = std::make_shared<FairMutex>();
        return slot;
    }

private:
    Mutex mu_;
    std::map<std::string, std::shared_ptr<FairMutex>> locks_ GUARDED_BY(mu_);
};

}  // namespace gripperd
