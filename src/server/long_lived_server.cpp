#include "server/long_lived_server.h"

#include <array>
#include <string>

#include "commands/long_lived_dispatcher.h"
#include "hmi/request_decoder.h"
#include "util/clock.h"
#include "util/print.h"

namespace gripperd::server {

namespace {

// On every way out of a handler, a failure included: the connection is closed
// first and only then reported closed, so a client never sees the line before
// its end of file.
class CloseOnExit {
public:
    CloseOnExit(const Server::CloseConnection& close, std::string peer) : close_(close), peer_(std::move(peer)) {}
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;
    ~CloseOnExit() {
        close_();
        printWords("Closing long live connection from", peer_, makeTimestamp());
    }

private:
    const Server::CloseConnection& close_;
    std::string peer_;
};

}  // namespace

void handleLongLiveConnection(DaemonState& state, SocketConnection& conn, const Server::CloseConnection& close) {
    const std::string peer = conn.peerAddress();
    printWords("Accepted long live connection from", peer, makeTimestamp());
    CloseOnExit closing(close, peer);
    // One buffer for the connection's whole life; a read is taken as one whole
    // message, there is no other framing.
    std::array<uint8_t, krelioTypes::RECEIVE_BUFFER_SIZE> buffer;
    for (;;) {
        const Result<size_t> got = conn.readOnce(buffer);
        if (!got.ok()) {
            printWords("Read error", got.error.text());
            return;
        }
        auto request = hmi::decodeReceived(std::span<const uint8_t>(buffer.data(), got.value));
        if (!request.ok()) continue;  // the error lines are printed; the client may send a good one next
        commands::executeCommandKAtLongLiveConnection(state, request.value, conn);
    }
}

Result<std::unique_ptr<Server>> NewLongLiveServer(DaemonState& state, ServerOptions options) {
    options.acceptFailureText = "Failed to accept a long live connection:";
    return Server::start(options, [&state](SocketConnection& conn, const Server::CloseConnection& close) {
        handleLongLiveConnection(state, conn, close);
    });
}

}  // namespace gripperd::server
