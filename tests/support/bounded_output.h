#pragma once
// Output caught from the code under test, kept up to a bound. A fault that prints
// in a loop (a handler spinning on a failed read) would otherwise fill memory and
// disk before any time limit ends the test; past the bound the output is only
// counted, and waits on it give up at once.
#include <cstddef>
#include <string>

namespace gripperd::testing {

class BoundedOutput {
public:
    static constexpr size_t kDefaultLimit = 4u << 20;  // far more than any honest run prints
    explicit BoundedOutput(size_t limit = kDefaultLimit) : limit_(limit) {}

    void append(const char* bytes, size_t count);
    bool runaway() const { return dropped_ > 0; }
    size_t dropped() const { return dropped_; }
    // What was kept, and a last line saying how much more there was.
    std::string text() const;
    // The failure message for a test whose code under test ran away.
    std::string runawayMessage(const std::string& who) const;

private:
    size_t limit_;
    size_t dropped_ = 0;
    std::string kept_;
};

}  // namespace gripperd::testing
