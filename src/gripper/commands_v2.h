#pragma once
// Second-generation gripper commands: the same read-modify-writes as the first
// generation, on the daemon's shared link and without a read-back.
#include <cstdint>
#include <memory>

#include "gripper/commands_v1.h"
#include "state/daemon_state.h"
#include "modbus/rtu_client_handler.h"

namespace gripperd::gripper {

// "modbusRtuClientHandler = nil" and "0" when there is no shared link.
CommandResult executeHubCommand_Homing_v2(DaemonState& state, int32_t deviceID,
                                          const std::shared_ptr<modbus::RTUClientHandler>& handler);

}  // namespace gripperd::gripper
