/*
 * Loopback TCP helpers for server tests: connect, send every byte, and read with a deadline. Both
 * readers share one poll-and-recv loop, and exchange uses them for one request on a fresh
 * connection whose reply ends when the server closes.
 */
#include "tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace gripperd::testing {

UniqueFd connectLoopback(uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect yields a default UniqueFd, which callers test with valid().
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that ends the test
        // program; a zero-byte send also counts as failure.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

namespace {

// Reads until `enough` holds (true), the peer closes (`closedIsDone`), or the
// deadline passes (false): the one poll-and-recv loop of both readers below.
bool readUntil(int fd, std::string& out, std::chrono::milliseconds timeout, const std::function<bool()>& enough,
               bool closedIsDone) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (!enough()) {
        // The time left is recomputed each round, so a reply arriving in pieces cannot stretch the
        // total wait past the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // For readUntilClosed a close is the success case; for readAtLeast it means fewer than
        // size bytes came.
        if (n <= 0) return closedIsDone;  // closed (or reset) by the server
        out.append(buf, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

bool readUntilClosed(int fd, std::string& out, std::chrono::milliseconds timeout) {
    return readUntil(
        fd, out, timeout, [] { return false; }, true);
}

bool readAtLeast(int fd, std::string& out, size_t size, std::chrono::milliseconds timeout) {
    return readUntil(
        fd, out, timeout, [&] { return out.size() >= size; }, false);
}

bool waitUntilListening(uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each probe connection is dropped at once; between probes, poll with no descriptors
        // sleeps 10 ms.
        if (connectLoopback(port).valid()) return true;
        ::poll(nullptr, 0, 10);
    }
    return false;
}

std::string exchange(uint16_t port, const std::string& request, std::chrono::milliseconds timeout) {
    UniqueFd fd = connectLoopback(port);
    if (!fd.valid()) return "<connection refused>";
    sendAll(fd.get(), request);
    std::string reply;
    // On timeout, what did arrive is kept and a marker is appended, so a failure message shows
    // both.
    if (!readUntilClosed(fd.get(), reply, timeout)) reply += "<not closed in time>";
    return reply;
}

}  // namespace gripperd::testing
