#pragma once
// One step per cycle of the IO-Link thread, decided by the port status read at
// its start: towards IO-Link operation in IO-Link mode, back to IO modulation in
// serial mode. The port's state lives in the gateway; the daemon keeps none.
#include "iolink/data_store.h"
#include "iolink/gateway_context.h"

namespace gripperd::iolink {

struct DeviceModeStep {
    Error err;
    IolStatusRegisterStruct status;  // the port status read at the start of the step
};

// The step in IO-Link mode: 32 switches to IO-Link over Modbus; 65 sets the
// start handshake, identifies the device, reads its information block and
// gives it its default output data; 66 identifies a device not yet known; 64
// clears the store and the handshake (and always reports an error); 0 clears a
// known device from the store; anything else is reported as unhandled.
DeviceModeStep setIoLinkDeviceMode(const GatewayContext& ctx);

// The step in IO-modulation mode: 32 puts the thread to rest, 64/65/66 switch
// the port back to IO modulation, anything else is reported as unhandled.
DeviceModeStep setIoModulationDeviceMode(const GatewayContext& ctx);

// Writes an all-zero output block (its result not looked at) and clears the
// store's process data and identity; the permission, the result codes and the
// workpiece number stay.
void resetIolProcessData(const GatewayContext& ctx);

// Reads the gateway's device-information block into the debug log and its
// device id into the store (0 after a failed or short read).
void readIOLinkDeviceInfo(const GatewayContext& ctx);

}  // namespace gripperd::iolink
