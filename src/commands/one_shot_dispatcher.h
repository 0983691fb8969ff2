#pragma once
// Executes one command that arrived on the one-shot port and writes its whole
// reply to the connection.
#include "util/connection.h"
#include "state/daemon_state.h"
#include "krelioTypes/hmi_records.h"

namespace gripperd::commands {

void executeCommandK(DaemonState& state, const krelioTypes::CommandRequestFromHmiStruct& request,
                     Connection& conn);

// updateFlagOnly and enableTimeout of a check, each +1 (set) or -1, from bits 0
// and 1 of CommandParam2; a negative parameter sets neither.
struct CheckStatusFlags {
    int updateFlagOnly;
    int enableTimeout;
};
CheckStatusFlags getCeckStatusFlags(int32_t commandParameter2);

// The reply for a name that no table and no IO-Link command knows.
krelioTypes::ResponseStruct unknownCommandResponse(const std::string& command);

}  // namespace gripperd::commands
