#pragma once
// Reading robot-state messages as a client does, decoded by hand: the tests check the
// simulator's bytes without its own message builder.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "primary_interface_server.h"

namespace gripperd::robotsim::testing {

inline uint32_t be32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
    return value;
}

inline float f32(const std::string& bytes, size_t at) { return std::bit_cast<float>(be32(bytes, at)); }

struct SubPackage {
    uint8_t type;
    size_t offset;  // in the message
    int32_t length;
};

// The sub-packages as their headers say, up to the end of `message`; stops at a header
// that would not move on or would run past the end.
inline std::vector<SubPackage> subPackages(const std::string& message) {
    std::vector<SubPackage> found;
    for (size_t at = 5; at + 5 <= message.size();) {
        const auto length = static_cast<int32_t>(be32(message, at));
        found.push_back({static_cast<uint8_t>(message[at + 4]), at, length});
        if (length < 5 || at + static_cast<size_t>(length) > message.size()) break;
        at += static_cast<size_t>(length);
    }
    return found;
}

inline std::optional<SubPackage> findSubPackage(const std::string& message, uint8_t type) {
    for (const SubPackage& sub : subPackages(message)) {
        if (sub.type == type) return sub;
    }
    return std::nullopt;
}

// What one recv returns within `timeout`: a message sent in one write comes in one
// piece. Nothing when nothing came; "" when the server closed the connection.
inline std::optional<std::string> receiveOnce(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
}

// The robot-state messages `chunk` holds, or nothing when it does not end on a message
// boundary.
inline std::optional<std::vector<std::string>> splitMessages(const std::string& chunk) {
    std::vector<std::string> messages;
    size_t at = 0;
    while (at + 5 <= chunk.size()) {
        const uint32_t length = be32(chunk, at);
        if (length < 5 || static_cast<uint8_t>(chunk[at + 4]) != 16 || length > chunk.size() - at) return std::nullopt;
        messages.push_back(chunk.substr(at, length));
        at += length;
    }
    if (at != chunk.size()) return std::nullopt;
    return messages;
}

// How many whole messages `chunk` holds, -1 when it does not end on a message boundary.
inline int wholeMessages(const std::string& chunk) {
    const auto messages = splitMessages(chunk);
    return messages ? static_cast<int>(messages->size()) : -1;
}

// A server on a free loopback port.
inline std::unique_ptr<PrimaryInterfaceServer> startServer(std::chrono::milliseconds period, RobotValues values = {}) {
    ServerOptions options;
    options.port = 0;
    options.period = period;
    options.values = values;
    auto started = PrimaryInterfaceServer::start(options);
    if (!started.ok()) ADD_FAILURE() << started.error.text();
    return std::move(started.value);
}

}  // namespace gripperd::robotsim::testing
