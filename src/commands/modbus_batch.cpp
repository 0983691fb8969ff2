#include "commands/modbus_batch.h"

#include "gripper/commands_v1.h"
#include "gripper/private_link.h"
#include "gripper/register_access.h"
#include "krelioTypes/constants.h"
#include "util/clock.h"

namespace gripperd::commands {

using namespace krelioTypes;

namespace {

// Every sub-command has its fixed address and count; the request's own address
// and count fields are not used.
// A batch write replaces a whole command word, so it takes that word's lock as
// the actions do: landing between another client's read and write, it would be
// lost or would undo that client's change. One write at a time, never the whole
// batch, so a long batch does not hold the actions off.
GripperResponseStruct writeCommandWord(DaemonState& state, uint16_t address, uint16_t count, const std::string& data,
                                       modbus::Client& client) {
    auto guard = gripper::lockCommandWord(state, address);
    return gripper::writeHoldingRegisters(address, count, data, client);
}

std::optional<GripperResponseStruct> runSubCommand(DaemonState& state, const CommandFromHmiStruct& sub,
                                                   modbus::Client& client) {
    gripper::LastDataTable& cache = state.HubRegistersLastData;
    const std::string& name = sub.Command;
    if (name == "RIR_1") return gripper::readInputRegisters(DEVICE1_INPUTS_ADDR, DEVICE1_INPUTS_LENGTH, client, cache);
    if (name == "RIR_2") return gripper::readInputRegisters(DEVICE2_INPUTS_ADDR, DEVICE2_INPUTS_LENGTH, client, cache);
    if (name == "RHR_1")
        return gripper::readHoldingRegisters(DEVICE1_OUTPUTS_ADDR, DEVICE1_OUTPUTS_LENGTH, client, cache);
    if (name == "RHR_2")
        return gripper::readHoldingRegisters(DEVICE2_OUTPUTS_ADDR, DEVICE2_OUTPUTS_LENGTH, client, cache);
    if (name == "WHR_1")
        return writeCommandWord(state, DEVICE1_OUTPUTS_ADDR, DEVICE1_OUTPUTS_LENGTH, sub.DataToSend, client);
    if (name == "WHR_2")
        return writeCommandWord(state, DEVICE2_OUTPUTS_ADDR, DEVICE2_OUTPUTS_LENGTH, sub.DataToSend, client);
    return std::nullopt;
}

}  // namespace

hmi::ResponseMap executeSetOfCommands(DaemonState& state, const CommandRequestFromHmiStruct& receivedCommand) {
    const int64_t timeIn = makeTimestamp();
    GripperResponseStruct overall;
    overall.ResponseSuccess = RESULT_SUCCESS;
    std::vector<GripperResponseStruct> responses(receivedCommand.CommandsFromHmi.size());
    {
        gripper::PrivateLink link(state);
        if (Error err = link.Connect()) {
            gripper::setNoLinkAnswer(overall, err.text(), RESULT_FAILURE);
        } else {
            modbus::client client(link.link());
            for (size_t i = 0; i < responses.size(); ++i) {
                auto result = runSubCommand(state, receivedCommand.CommandsFromHmi[i], client);
                if (result) {
                    responses[i] = std::move(*result);
                } else {
                    overall.ResponseData.TextData.clear();
                    overall.ResponseData.HexData.clear();
                    overall.ResponseSuccess = RESULT_FAILURE;
                    overall.FailMessage = "Error in executeSetOfCommands: unknown command";
                }
            }
        }
    }  // the link closes here, within the response time
    hmi::ResponseMap map;
    map.set("Command", receivedCommand.Command);
    map.set("ResponseSuccess", overall.ResponseSuccess);
    map.set("FailMessage", overall.FailMessage);
    map.set("ResponseData", overall.ResponseData);
    map.setInt("Timestamp", timeIn);
    map.setInt("ResponseTime", millisecondsSince(timeIn));
    map.setUint("RobotProgramRunning", state.URrobotModeDataPtr.ProgramRunning.load());
    map.setUint("RobotControlMode", state.URrobotModeDataPtr.ControlMode.load());
    map.set("SetOfResponses", responses);
    return map;
}

}  // namespace gripperd::commands
