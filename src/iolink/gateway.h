#pragma once
// The gateway's port: its status register and its mode-selection register.
#include "iolink/data_store.h"
#include "modbus/client.h"

namespace gripperd::iolink {

// The port status register at 514. A failed read is printed ("getPortStatus() err
// ...") and reported as error code 0, status 0: to the caller it looks like a
// port without a device.
IolStatusRegisterStruct getPortStatus(modbus::Client* client);

// Writes 0 (IO modulation) to the mode-selection register.
Error setIOModulationMode(modbus::Client& client);

}  // namespace gripperd::iolink
