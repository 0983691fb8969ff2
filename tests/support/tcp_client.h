#pragma once
// A blocking loopback client for server tests: connect, send, read until the
// server closes or a deadline passes.
#include <chrono>
#include <cstdint>
#include <string>

#include "util/unique_fd.h"

namespace gripperd::testing {

// Connected socket, or an invalid one when the connection was refused.
UniqueFd connectLoopback(uint16_t port);
bool sendAll(int fd, const std::string& bytes);
// Reads until EOF (returns true) or until `timeout` passes (returns false).
bool readUntilClosed(int fd, std::string& out, std::chrono::milliseconds timeout);
// Reads until `out` holds at least `size` bytes (true), or until the server
// closes or `timeout` passes (false). For connections that stay open.
bool readAtLeast(int fd, std::string& out, size_t size, std::chrono::milliseconds timeout);
// Polls until something accepts connections on `port`, or `timeout` passes.
bool waitUntilListening(uint16_t port, std::chrono::milliseconds timeout);
// Connects, sends, reads the whole reply until the server closes.
std::string exchange(uint16_t port, const std::string& request,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace gripperd::testing
