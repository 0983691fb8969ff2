#pragma once
// Outgoing TCP with time limits: the robot monitor must notice a dead or silent
// robot controller within its own time budget, not the kernel's minutes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "util/error.h"
#include "util/unique_fd.h"

namespace gripperd::net {

// Connects to `host` (an IPv4 dotted address) within `timeLimit`. The socket comes
// back blocking and close-on-exec. Errors read "dial tcp 127.0.0.1:30002: connect:
// connection refused" (kind io) or "dial tcp 127.0.0.1:30002: i/o timeout" (kind timeout).
[[nodiscard]] Result<UniqueFd> connectWithin(const std::string& host, uint16_t port,
                                             std::chrono::milliseconds timeLimit);

// Waits at most `timeLimit` for `fd` to become readable, then reads once whatever
// is there (at most buffer.size() bytes). Errors: "EOF" (kind endOfStream) when the
// peer has closed, "i/o timeout" (kind timeout) when nothing came in time,
// otherwise the system's text (kind io).
[[nodiscard]] Result<size_t> readWithin(int fd, std::span<uint8_t> buffer, std::chrono::milliseconds timeLimit);

}  // namespace gripperd::net
