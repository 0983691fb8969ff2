#pragma once
// One step per cycle of the IO-Link thread, decided by the port status read at
// its start.
#include "iolink/data_store.h"
#include "modbus/client.h"
#include "state/daemon_state.h"

namespace gripperd::iolink {

struct DeviceModeStep {
    Error err;
    IolStatusRegisterStruct status;  // the port status read at the start of the step
};

// The step in IO-Link mode. For now it reads and reports the port status only;
// bringing the port into IO-Link operation (mode switch, handshake, device
// identification, default output data) builds on this.
DeviceModeStep setIoLinkDeviceMode(modbus::Client& client, DaemonState& state);

// The step in IO-modulation mode: 32 puts the thread to rest, 64/65/66 switch
// the port back to IO modulation, anything else is reported as unhandled.
DeviceModeStep setIoModulationDeviceMode(modbus::Client& client, DaemonState& state);

}  // namespace gripperd::iolink
