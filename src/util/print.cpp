#include "util/print.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace gripperd {

namespace {

// Standard output belongs to the whole process: once a process that is about to
// end has written its last text, threads it had to leave running must not add
// to it. The lock makes "the last text, then nothing" one step for all threads.
struct Output {
    std::mutex mu;
    bool ended = false;
};

Output& output() {
    static Output out;
    return out;
}

void writeAll(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report it
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void writeUnlessEnded(const char* data, size_t size) {
    Output& out = output();
    std::lock_guard lock(out.mu);
    if (!out.ended) writeAll(data, size);
}

}  // namespace

void printRaw(std::string_view text) { writeUnlessEnded(text.data(), text.size()); }

void printLine(std::string_view line) {
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf.push_back('\n');
    writeUnlessEnded(buf.data(), buf.size());
}

void endOutput(std::string_view lastText) {
    Output& out = output();
    std::lock_guard lock(out.mu);
    if (out.ended) return;
    writeAll(lastText.data(), lastText.size());
    out.ended = true;
}

}  // namespace gripperd
