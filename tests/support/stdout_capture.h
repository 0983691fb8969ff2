#pragma once
// This process's standard output, caught while the object lives: a thread reads
// what the code under test prints, and a test can wait until a text shows up.
// What was caught goes on to the real standard output at the end, so a failing
// test still shows it; output that runs away fails the test.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "bounded_output.h"

namespace gripperd::testing {

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string text() const;
    // Waits until `part` has been printed at least `times` times; false at once
    // when the output ran away (see BoundedOutput).
    bool waitFor(const std::string& part, std::chrono::milliseconds timeout, size_t times = 1) const;

private:
    int savedFd_ = -1;
    int readFd_ = -1;
    std::thread reader_;
    mutable std::mutex mu_;
    mutable std::condition_variable grown_;
    BoundedOutput text_;
};

// How often `part` occurs in `text`.
size_t countOf(const std::string& text, const std::string& part);

}  // namespace gripperd::testing
