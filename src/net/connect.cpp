#include "net/connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>

#include "util/clock.h"

namespace gripperd::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTimeoutText = "i/o timeout";

// Waits for `events` on `fd` until the deadline; false when it passed first.
// A poll failure other than EINTR counts as ready: the call that follows reports it.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, pollTimeoutUntil(deadline));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;
        if (ready == 0 && Clock::now() >= deadline) return false;
    }
}

// "Connection refused" reads "connection refused" inside our longer texts.
std::string lowerFirst(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

Result<UniqueFd> connectWithin(const std::string& host, uint16_t port, std::chrono::milliseconds timeLimit) {
    const auto deadline = Clock::now() + timeLimit;
    const std::string prefix = "dial tcp " + host + ":" + std::to_string(port) + ": ";
    auto failWith = [&](const std::string& what) { return fail<UniqueFd>(prefix + what); };
    auto failErrno = [&](const char* op, int err) {
        return fail<UniqueFd>(Error::io(err, prefix + op + ": " + lowerFirst(errnoText(err))));
    };

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return failWith("not an IPv4 address");

    // Non-blocking only for the connect, so the wait is ours and bounded.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return failErrno("socket", errno);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // An interrupted connect goes on in the background, like one in progress.
        if (errno != EINPROGRESS && errno != EINTR) return failErrno("connect", errno);
        if (!waitFor(fd.get(), POLLOUT, deadline)) return fail<UniqueFd>(Error::timeout(prefix + kTimeoutText));
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return failErrno("getsockopt", errno);
        if (err != 0) return failErrno("connect", err);
    }
    // Blocking again: callers write with plain send loops and read through readWithin.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return failErrno("fcntl", errno);
    return {std::move(fd), {}};
}

Result<size_t> readWithin(int fd, std::span<uint8_t> buffer, std::chrono::milliseconds timeLimit) {
    // A zero-length read would look like end-of-file.
    if (buffer.empty()) return {0, {}};
    const auto deadline = Clock::now() + timeLimit;
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline)) return fail<size_t>(Error::timeout(kTimeoutText));
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) return {static_cast<size_t>(n), {}};
        if (n == 0) return fail<size_t>(Error::endOfStream("EOF"));
        // EAGAIN: a non-blocking descriptor whose readiness went away again.
        if (errno != EINTR && errno != EAGAIN) return fail<size_t>(errnoError(errno));
    }
}

}  // namespace gripperd::net
