#pragma once
// Executes one command that arrived on the one-shot port and writes its whole
// reply to the connection.
#include "commands/dispatch_helpers.h"  // getCeckStatusFlags, shared with the long-lived port
#include "krelioTypes/hmi_records.h"
#include "state/daemon_state.h"
#include "util/connection.h"

namespace gripperd::commands {

void executeCommandK(DaemonState& state, const krelioTypes::CommandRequestFromHmiStruct& request, Connection& conn);

// The reply for a name that no table and no IO-Link command knows.
krelioTypes::ResponseStruct unknownCommandResponse(const std::string& command);

}  // namespace gripperd::commands
