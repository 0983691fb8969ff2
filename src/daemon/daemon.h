#pragma once
// The daemon's life: start-up, supervision of the IO-Link thread's heartbeat,
// shutdown. Returns the process's exit status: 3 after the heartbeat stood
// still, 1 when a listener could not be made, 0 when the log directory could
// not be created.
#include "daemon/daemon_settings.h"

namespace gripperd {

int runDaemon(const DaemonSettings& settings);

}  // namespace gripperd
