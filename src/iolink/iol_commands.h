#pragma once
// The IO-Link commands ("iolHub_..."): the store's state as JSON, binary record or
// text, and new output process data for the IO-Link thread.
#include "krelioTypes/hmi_records.h"
#include "state/daemon_state.h"
#include "util/connection.h"

namespace gripperd::iolink {

// Executes an IO-Link command and writes its reply. Returns true (and writes
// nothing) when the name is not an IO-Link command.
bool executeIolHubCommandK(DaemonState& state, const krelioTypes::CommandRequestFromHmiStruct& request,
                           Connection& conn);

}  // namespace gripperd::iolink
