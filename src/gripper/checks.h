#pragma once
// Condition checks: poll a device's status word every 20 ms until a mask
// condition holds, a time-out passes, or (one-shot) after a single look, and
// keep the client informed with a feedback packet once a second.
#include <cstdint>

#include "gripper/register_access.h"
#include "util/clock.h"
#include "util/connection.h"

namespace gripperd::gripper {

// A check brings no register data back: its packets carry the status it read.
struct CheckResult {
    krelioTypes::GripperResponseStruct response;  // ResponseSuccess and FailMessage only
    uint8_t fbkFlag = 0;
};

// What a check needs besides its arguments.
struct CheckContext {
    LastDataTable& cache;
    int32_t sendTimeout;  // milliseconds, taken once when the check starts
    Clock& clock;
};

// All bits of the mask set; writes every packet, the last one included.
CheckResult readInputRegistersAndCheck(uint16_t modbusInputRegisterAddr, uint16_t modbusInputRegisterCount,
                                       uint32_t stateCheckMask, int updateFlagOnly, int enableTimeout,
                                       modbus::Client& client, Connection& conn, const CheckContext& ctx);
// All bits of the mask set; writes keep-alive packets only, the caller writes
// the last packet from fbkFlag.
CheckResult readInputRegistersAndCheck_v2(uint16_t modbusInputRegisterAddr, uint16_t modbusInputRegisterCount,
                                          uint32_t stateCheckMask, int updateFlagOnly, int enableTimeout,
                                          modbus::Client& client, Connection& conn, const CheckContext& ctx);
// At least one bit of the mask set; otherwise as readInputRegistersAndCheck_v2.
CheckResult readInputRegistersOrCheck_v2(uint16_t modbusInputRegisterAddr, uint16_t modbusInputRegisterCount,
                                         uint32_t stateCheckMask, int updateFlagOnly, int enableTimeout,
                                         modbus::Client& client, Connection& conn, const CheckContext& ctx);

}  // namespace gripperd::gripper
