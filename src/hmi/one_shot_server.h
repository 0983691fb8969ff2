#pragma once
// Port 22446: one command per connection. One read, one dispatch, close.
#include <memory>

#include "hmi/server.h"
#include "krelioTypes/daemon_state.h"
#include "krelioTypes/hmi_records.h"

namespace gripperd::hmi {

// Starts listening on host:port and serving; prints the failure line and returns
// the error when the listener cannot be made.
Result<std::unique_ptr<Server>> NewServer(DaemonState& state, ServerOptions options);

// Serves one connection: reads one message of at most 1024 bytes, decodes it
// and hands it to the one-shot dispatcher. The server closes the connection.
void handleConnection(DaemonState& state, SocketConnection& conn);

// Reads the message of one read: the quotes turned, decoded, or the two error
// lines printed. Shared with the long-lived server.
Result<krelioTypes::CommandRequestFromHmiStruct> decodeReceived(std::span<const uint8_t> received);

}  // namespace gripperd::hmi
