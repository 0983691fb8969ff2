#pragma once
// Who owns the serial line: the direct serial commands (mode 2) or the IO-Link
// thread (mode 1). Decided from the command's name before it runs.
#include <string_view>

#include "state/daemon_state.h"
#include "util/clock.h"

namespace gripperd::commands {

// Returns commPossibleFlag: false when the command must be refused now.
bool setHubCommunicationMode(DaemonState& state, std::string_view command, Clock& clock = realClock());

}  // namespace gripperd::commands
