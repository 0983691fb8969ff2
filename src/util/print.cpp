#include "util/print.h"

#include <unistd.h>

#include <cerrno>

namespace gripperd {

namespace {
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
}  // namespace

void printRaw(std::string_view text) { writeAll(text.data(), text.size()); }

void printLine(std::string_view line) {
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf.push_back('\n');
    writeAll(buf.data(), buf.size());
}

}  // namespace gripperd
