#include "gripper/commands_v2.h"

#include <mutex>

#include "krelioTypes/constants.h"
#include "util/clock.h"

namespace gripperd::gripper {

using namespace krelioTypes;

namespace {

CommandResult readModifyWriteAction_v2(DaemonState& state, int32_t deviceID,
                                       const std::shared_ptr<modbus::RTUClientHandler>& handler, uint32_t keepMask,
                                       uint32_t setBits) {
    CommandResult out;
    const int64_t timeIn = makeTimestamp();
    out.response.ResponseSuccess = RESULT_SUCCESS;
    if (!handler) {
        out.response.ResponseData.TextData = "modbusRtuClientHandler = nil";
        out.response.ResponseSuccess = RESULT_FAILURE;
        out.response.FailMessage = "Error in client.ReadHoldingRegisters";
    } else {
        const uint16_t address = commandWordAddress(deviceID);
        auto guard = lockCommandWord(state, address);
        modbus::client client(*handler);
        auto rmw = readModifyWriteHoldingRegisters_v2(address, 2, keepMask, setBits, client, state.HubRegistersLastData);
        out.response = std::move(rmw.response);
        out.results = std::move(rmw.results);
    }
    out.response.Timestamp = timeIn;
    out.response.ResponseTime = static_cast<int32_t>(makeTimestamp() - timeIn);
    return out;
}

}  // namespace

CommandResult executeHubCommand_Homing_v2(DaemonState& state, int32_t deviceID,
                                          const std::shared_ptr<modbus::RTUClientHandler>& handler) {
    return readModifyWriteAction_v2(state, deviceID, handler, RESET_BITMASK_COMMAND_HOMING, BIT_COMMAND_HOMING);
}

}  // namespace gripperd::gripper
