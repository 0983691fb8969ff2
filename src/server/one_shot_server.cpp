/*
 * Serves the one-shot port: each accepted connection gets a single read, taken whole as one
 * message, then decoded and dispatched; the server closes the connection once handleConnection
 * returns, so the close callback goes unused.
 */
#include "server/one_shot_server.h"

#include <array>

#include "commands/one_shot_dispatcher.h"
#include "hmi/request_decoder.h"
#include "util/print.h"

namespace gripperd::server {

void handleConnection(DaemonState& state, SocketConnection& conn) {
    std::array<uint8_t, krelioTypes::RECEIVE_BUFFER_SIZE> buffer;
    Result<size_t> got = conn.readOnce(buffer);
    // A failed read prints its line and sends no reply.
    if (!got.ok()) {
        printWords("Read error", got.error.text());
        return;
    }
    auto request = hmi::decodeReceived(std::span<const uint8_t>(buffer.data(), got.value));
    if (!request.ok()) return;  // no reply to a message that is not a command
    commands::executeCommandK(state, request.value, conn);
}

Result<std::unique_ptr<Server>> NewServer(DaemonState& state, ServerOptions options) {
    // Replaces the caller's text, so the accept loop's failure lines name this server.
    options.acceptFailureText = "Failed to accept connection:";
    return Server::start(
        options, [&state](SocketConnection& conn, const Server::CloseConnection&) { handleConnection(state, conn); });
}

}  // namespace gripperd::server
