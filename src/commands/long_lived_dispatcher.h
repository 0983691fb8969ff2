#pragma once
// Executes one command that arrived on a long-lived connection and writes its
// whole reply to the connection: the second-generation gripper commands on the
// shared link, and the IO-Link commands. Everything else is answered with the
// 68-byte state record flagged "not handled".
#include "krelioTypes/hmi_records.h"
#include "state/daemon_state.h"
#include "util/connection.h"

namespace gripperd::commands {

void executeCommandKAtLongLiveConnection(DaemonState& state, const krelioTypes::CommandRequestFromHmiStruct& request,
                                         Connection& conn);

}  // namespace gripperd::commands
