#pragma once
// Port 22446: one command per connection. One read, one dispatch, close.
#include <memory>

#include "server/server.h"
#include "state/daemon_state.h"

namespace gripperd::server {

// Starts listening on host:port and serving; prints the failure line and returns
// the error when the listener cannot be made.
Result<std::unique_ptr<Server>> NewServer(DaemonState& state, ServerOptions options);

// Serves one connection: reads one message of at most 1024 bytes, decodes it
// and hands it to the one-shot dispatcher. The server closes the connection.
void handleConnection(DaemonState& state, SocketConnection& conn);

}  // namespace gripperd::server
