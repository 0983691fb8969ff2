#pragma once
// Port 22555: a connection stays open for any number of commands, one read per
// message, each command run to its end before the next message is read.
#include <memory>

#include "server/server.h"
#include "state/daemon_state.h"

namespace gripperd::server {

// Starts listening on host:port and serving; prints the failure line and returns
// the error when the listener cannot be made.
Result<std::unique_ptr<Server>> NewLongLiveServer(DaemonState& state, ServerOptions options);

// Serves one connection until a read fails or the client closes: reads a message
// of at most 1024 bytes, decodes it and hands it to the long-lived dispatcher; a
// message that does not decode is skipped. Closes the connection through `close`
// before it prints the closing line.
void handleLongLiveConnection(DaemonState& state, SocketConnection& conn, const Server::CloseConnection& close);

}  // namespace gripperd::server
