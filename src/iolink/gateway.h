#pragma once
// The gateway's port: its status register, its mode-selection register and its
// start handshake. Each write is one request for one register; nothing is retried.
#include "iolink/data_store.h"
#include "modbus/client.h"

namespace gripperd::iolink {

// The port status register at 514. A failed read is printed ("getPortStatus() err
// ...") and reported as error code 0, status 0: to the caller it looks like a
// port without a device.
IolStatusRegisterStruct getPortStatus(modbus::Client* client);

// Mode selection: 0 IO modulation, 1 IO-Link over Modbus.
Error setIOModulationMode(modbus::Client* client);
Error setIOLinkOverModbusMode(modbus::Client* client);
// Start handshake: 1 set, 0 clear.
Error setIOLinkOverModbusStartHandshake(modbus::Client* client);
Error setIOLinkOverModbusClearHandshake(modbus::Client* client);

}  // namespace gripperd::iolink
