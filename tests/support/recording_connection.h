/*
 * Records each successful write as one string, under a mutex, so a test can read them from another
 * thread; with failWrites set, each write returns an error and records nothing.
 */
#pragma once
// A Connection that keeps every write, for dispatcher and check tests.
#include <mutex>
#include <string>
#include <vector>

#include "util/connection.h"

namespace gripperd::testing {

class RecordingConnection final : public Connection {
public:
    Error write(std::span<const uint8_t> bytes) override {
        std::lock_guard lock(mu_);
        if (failWrites) return Error("write: broken pipe");
        writes_.emplace_back(bytes.begin(), bytes.end());
        return {};
    }
    using Connection::write;
    std::string peerAddress() const override { return "127.0.0.1:40000"; }

    // Returns a copy, so later writes never change a list the test already holds.
    std::vector<std::string> writes() const {
        std::lock_guard lock(mu_);
        return writes_;
    }

    bool failWrites = false;

private:
    mutable std::mutex mu_;
    std::vector<std::string> writes_;
};

}  // namespace gripperd::testing
