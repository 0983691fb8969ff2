#pragma once
// The IO-Link store's lock: a one-slot lock with a timed try. It has no owner
// record, and unlocking a free lock does nothing, so it is not a std::mutex.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace krelioTypes {

class Mutex {
public:
    // True when the caller now holds the slot, false when `timeout` passed first.
    bool TryLock(std::chrono::nanoseconds timeout) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, timeout, [&] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    void Unlock() {
        {
            std::lock_guard lock(mu_);
            held_ = false;
        }
        cv_.notify_one();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
};

// Holds a Mutex for a scope when the timed try succeeds, and lets go on every
// way out of it, an exception included.
class TimedLockGuard {
public:
    TimedLockGuard(Mutex& mutex, std::chrono::nanoseconds timeout) : mutex_(mutex), held_(mutex.TryLock(timeout)) {}
    ~TimedLockGuard() {
        if (held_) mutex_.Unlock();
    }
    TimedLockGuard(const TimedLockGuard&) = delete;
    TimedLockGuard& operator=(const TimedLockGuard&) = delete;
    bool held() const { return held_; }

private:
    Mutex& mutex_;
    const bool held_;
};

}  // namespace krelioTypes
