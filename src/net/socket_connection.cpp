/*
 * Sends and receives on one client socket, retrying calls that a signal interrupted; write repeats
 * send until every byte has gone.
 */
#include "net/socket_connection.h"

#include <sys/socket.h>

#include <cerrno>

namespace gripperd::net {

Error SocketConnection::write(std::span<const uint8_t> bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE rather than raise SIGPIPE,
        // whose default action ends the process.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoError(errno);
        }
        sent += static_cast<size_t>(n);
    }
    return {};
}

Result<size_t> SocketConnection::readOnce(std::span<uint8_t> buf) {
    for (;;) {
        ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n > 0) return {static_cast<size_t>(n), {}};
        if (n == 0) return fail<size_t>(Error::endOfStream("EOF"));
        if (errno != EINTR) return fail<size_t>(errnoError(errno));
    }
}

}  // namespace gripperd::net
