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

namespace gripperd {

class FairMutex {
public:
    void lock() {
        std::unique_lock lk(mu_);
        const uint64_t ticket = next_++;
        cv_.wait(lk, [&] { return serving_ == ticket; });
    }
    void unlock() {
        {
            std::lock_guard lk(mu_);
            ++serving_;
        }
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
};

// One FairMutex per key (a device path): every user of the same key gets the
// same lock for as long as the registry lives.
class KeyedFairLocks {
public:
    std::shared_ptr<FairMutex> get(const std::string& key) {
        std::lock_guard lk(mu_);
        auto& slot = locks_[key];
        if (!slot) slot = std::make_shared<FairMutex>();
        return slot;
    }

private:
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<FairMutex>> locks_;
};

}  // namespace gripperd
