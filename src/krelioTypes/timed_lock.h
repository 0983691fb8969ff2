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

}  // namespace krelioTypes
