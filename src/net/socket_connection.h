#pragma once
// One accepted TCP client as the dispatchers see it. It does not own its
// descriptor: the server that accepted it closes it, under its own lock, so a
// stop never shuts down a number that was already closed and reused.
#include <span>
#include <string>

#include "util/connection.h"
#include "util/error.h"

namespace gripperd::net {

class SocketConnection final : public Connection {
public:
    SocketConnection(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {}
    Error write(std::span<const uint8_t> bytes) override;
    using Connection::write;
    std::string peerAddress() const override { return peer_; }
    // One read of at most buf.size() bytes; "EOF" (kind endOfStream) when the peer has closed.
    Result<size_t> readOnce(std::span<uint8_t> buf);
    int fd() const { return fd_; }

private:
    int fd_;
    std::string peer_;
};

}  // namespace gripperd::net
