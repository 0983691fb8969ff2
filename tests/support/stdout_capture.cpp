/*
 * Points descriptor 1 at a pipe that a reader thread drains into a bounded buffer, waking waiters
 * after each chunk. The destructor points descriptor 1 back, joins the reader and copies
 * everything caught to the real output.
 */
#include "stdout_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

namespace gripperd::testing {

StdoutCapture::StdoutCapture() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Flushing first sends text printed before the capture to the real output, not into the pipe.
    std::fflush(stdout);
    savedFd_ = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    readFd_ = fds[0];
    reader_ = std::thread([this] {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(readFd_, buf, sizeof buf);
            if (n <= 0) return;  // the write end is gone: capture is over
            std::lock_guard lock(mu_);
            text_.append(buf, static_cast<size_t>(n));
            grown_.notify_all();
        }
    });
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    ::dup2(savedFd_, STDOUT_FILENO);  // drops the pipe's last write end: the reader sees its end
    // Joining before closing readFd_ keeps the reader from reading a closed or reused descriptor.
    reader_.join();
    ::close(readFd_);
    const std::string caught = text();
    {
        std::lock_guard lock(mu_);
        if (text_.runaway()) ADD_FAILURE() << text_.runawayMessage("the code under test");
    }
    for (size_t done = 0; done < caught.size();) {
        const ssize_t n = ::write(savedFd_, caught.data() + done, caught.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(savedFd_);
}

std::string StdoutCapture::text() const {
    std::lock_guard lock(mu_);
    return text_.text();
}

bool StdoutCapture::waitFor(const std::string& part, std::chrono::milliseconds timeout, size_t times) const {
    std::unique_lock lock(mu_);
    // Runaway is checked again after the wait, because the predicate also ends the wait on
    // runaway, and that case must still return false.
    return grown_.wait_for(lock, timeout, [&] { return text_.runaway() || countOf(text_.text(), part) >= times; }) &&
           !text_.runaway();
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search resumes past each match, so matches never overlap: "aaaa" holds "aa" twice.
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

}  // namespace gripperd::testing
