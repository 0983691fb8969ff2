#pragma once
// A stand-in for the daemon on a loopback port, for the tests that run
// gripperctl against one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/unique_fd.h"

namespace gripperd::testing {

using namespace std::chrono_literals;

inline constexpr auto kDeadline = 10s;

inline UniqueFd listenOnLoopback(uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 4) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return UniqueFd();
    }
    port = ntohs(addr.sin_port);
    return fd;
}

inline bool readable(int fd, std::chrono::milliseconds within) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(within.count())) > 0;
}

// Plays the daemon for one connection: each message read is answered with the
// next reply, written as the given chunks one write each. The one-shot port
// closes after its reply; the long-lived one keeps the connection until the
// client closes it.
class ScriptedServer {
public:
    using Reply = std::vector<std::string>;

    ScriptedServer(std::vector<Reply> replies, bool oneShot) : listener_(listenOnLoopback(port_)) {
        thread_ = std::thread([this, replies = std::move(replies), oneShot] { serve(replies, oneShot); });
    }
    ~ScriptedServer() { thread_.join(); }

    std::string port() const { return std::to_string(port_); }
    std::vector<std::string> received() const {
        std::lock_guard lock(mu_);
        return received_;
    }

private:
    void serve(const std::vector<Reply>& replies, bool oneShot) {
        if (!readable(listener_.get(), kDeadline)) return;
        UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        char buf[2048];
        for (const Reply& reply : replies) {
            if (!readable(conn.get(), kDeadline)) return;
            const ssize_t n = ::read(conn.get(), buf, sizeof buf);
            if (n <= 0) return;
            {
                std::lock_guard lock(mu_);
                received_.emplace_back(buf, static_cast<size_t>(n));
            }
            for (const std::string& chunk : reply) (void)!::send(conn.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (oneShot) return;
        }
        // Stays open as the long-lived port does, until the client is done.
        while (readable(conn.get(), kDeadline) && ::read(conn.get(), buf, sizeof buf) > 0) {
        }
    }

    uint16_t port_ = 0;
    UniqueFd listener_;
    mutable std::mutex mu_;
    std::vector<std::string> received_;
    std::thread thread_;
};

}  // namespace gripperd::testing
