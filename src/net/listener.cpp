/*
 * Opens a listening IPv4 TCP socket and accepts clients on it, with errors naming the "host:port".
 * resolveIPv4 parses the dotted address, listenOn binds and listens on the result, and the
 * listening descriptor then goes to boundPort and acceptClient.
 */
#include "net/listener.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <cerrno>

namespace gripperd::net {

namespace {
std::string addressText(const sockaddr_in& address) {
    char host[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(address.sin_port));
}
}  // namespace

Result<sockaddr_in> resolveIPv4(const std::string& host, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return fail<sockaddr_in>(fmt::format("address {}:{}: not an IPv4 address", host, port));
    }
    return {address, {}};
}

Result<UniqueFd> listenOn(const sockaddr_in& address) {
    auto listenError = [&](const char* call) {
        // errno is copied before anything else runs, since building the message may overwrite it.
        const int err = errno;
        return fail<UniqueFd>(
            Error::io(err, fmt::format("listen tcp {}: {}: {}", addressText(address), call, errnoText(err))));
    };
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return listenError("socket");
    int one = 1;
    // SO_REUSEADDR lets a restarted process bind the port again while old connections on it linger
    // in TIME_WAIT.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return listenError("setsockopt");
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return listenError("bind");
    if (::listen(fd.get(), SOMAXCONN) != 0) return listenError("listen");
    return {std::move(fd), {}};
}

uint16_t boundPort(int listenFd) {
    sockaddr_in address{};
    socklen_t len = sizeof address;
    // A failed getsockname reads as port 0. When port 0 was requested, the kernel's chosen port is
    // read back here.
    if (::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &len) != 0) return 0;
    return ntohs(address.sin_port);
}

AcceptResult acceptClient(int listenFd) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // The accepted descriptor is close-on-exec from the start, like the listening one.
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) return {{}, errnoError(errno)};
    return {{UniqueFd(fd), addressText(peer)}, {}};
}

}  // namespace gripperd::net
