#pragma once
// The IO-Link commands ("iolHub_..."): the store's state as JSON, binary record or
// text, and new output process data for the IO-Link thread.
#include "krelioTypes/hmi_records.h"
#include "state/daemon_state.h"
#include "util/connection.h"

namespace gripperd::iolink {

// Whether a dispatcher's step took the command: `no` leaves the name, and its
// reply, to whoever comes next.
enum class Handled : bool { no, yes };

// Executes an IO-Link command and writes its reply. Handled::no (and nothing
// written) when the name is not an IO-Link command.
Handled executeIolHubCommandK(DaemonState& state, const krelioTypes::CommandRequestFromHmiStruct& request,
                              Connection& conn);

}  // namespace gripperd::iolink
