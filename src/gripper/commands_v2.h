#pragma once
// Second-generation gripper commands: the same read-modify-writes as the first
// generation, on the daemon's shared link and without a read-back, plus the
// reset pulse, the motor-on sequence, the match start and the any-bit check.
// Every action holds the command word's lock for its whole sequence, so two
// clients' actions never interleave their reads, writes and pulses.
#include <cstdint>
#include <memory>

#include "gripper/checks.h"
#include "gripper/commands_v1.h"
#include "modbus/rtu_client_handler.h"
#include "state/daemon_state.h"
#include "util/clock.h"
#include "util/connection.h"

namespace gripperd::gripper {

// With no shared link every action answers "0" with the text
// "modbusRtuClientHandler = nil" and sends nothing on the line.
using SharedLink = std::shared_ptr<modbus::RTUClientHandler>;

CommandResult executeHubCommand_Homing_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler);
CommandResult executeHubCommand_Grip_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler);
CommandResult executeHubCommand_Release_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler);
CommandResult executeHubCommand_MotorOff_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler);
CommandResult executeHubCommand_ErrorWarningOn_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler);
CommandResult executeHubCommand_ErrorWarningOff_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler);
// The whole command word becomes 0. `conn` is not used.
CommandResult executeHubCommand_MatchStartChange_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler,
                                                    Connection& conn);
CommandResult executeHubCommand_ChangeWP_v2(DaemonState& state, int32_t deviceID, int32_t wpNumber,
                                            const SharedLink& handler);
// Reset on, 150 ms, reset off, 150 ms; answers with the second write.
CommandResult executeHubCommand_Reset_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler,
                                         Clock& clock = realClock());
// A one-shot look at the motor-on status; if the motor is on, reset on and
// 100 ms; then motor on. Answers with the last write.
CommandResult executeHubCommand_MotorOn_v2_(DaemonState& state, int32_t deviceID, const SharedLink& handler,
                                            Connection& conn, Clock& clock = realClock());

// Checks write their keep-alive packets on `conn` and return the last feedback
// flag; the dispatcher writes the final packet. "80" and flag 0 with no link.
CheckResult executeHubCommand_CheckIsState_v2_(DaemonState& state, int32_t deviceID, int updateFlagOnly,
                                               int enableTimeout, Connection& conn, uint32_t checkMask,
                                               const SharedLink& handler, Clock& clock = realClock());
// Met as soon as any bit of the mask is set.
CheckResult executeHubCommand_CheckIsMatchDone_v2(DaemonState& state, int32_t deviceID, int updateFlagOnly,
                                                  int enableTimeout, Connection& conn, uint32_t checkMask,
                                                  const SharedLink& handler, Clock& clock = realClock());

}  // namespace gripperd::gripper
