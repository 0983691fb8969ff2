// The one-shot reference of make bench: the least a server of the daemon's shape
// can do. It listens on a loopback port, starts a thread for each connection it
// accepts (as the daemon's one-shot server does), and that thread reads once,
// writes a fixed reply and closes. No parsing and no state: what the daemon
// spends beyond this is its own.
//
// usage: minimal_server PORT REPLY_HEX
//   REPLY_HEX  the reply's bytes in hexadecimal (the daemon's reply, captured)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

namespace {

// The daemon's receive buffer: one read is one message.
constexpr size_t kReceiveBufferSize = 1024;

bool fromHex(const std::string& hex, std::string& out) {
    if (hex.size() % 2 != 0) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) return false;
        out += char(value);
    }
    return true;
}

void serve(int fd, const std::string& reply) {
    std::array<char, kReceiveBufferSize> buffer;
    ssize_t n;
    do {
        n = ::recv(fd, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        size_t sent = 0;
        while (sent < reply.size()) {
            const ssize_t w = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            sent += size_t(w);
        }
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    std::string reply;
    if (argc != 3 || !fromHex(argv[2], reply)) {
        std::fprintf(stderr, "usage: minimal_server PORT REPLY_HEX\n");
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, SOMAXCONN) != 0) {
        std::perror("minimal_server: listen");
        return 1;
    }
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        try {
            std::thread(serve, fd, std::cref(reply)).detach();
        } catch (const std::system_error&) {
            ::close(fd);
        }
    }
}
