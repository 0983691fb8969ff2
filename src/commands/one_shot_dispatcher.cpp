#include "commands/one_shot_dispatcher.h"

#include "commands/hub_mode.h"
#include "hmi/json_writer.h"
#include "hmi/packets.h"
#include "iolink/iol_commands.h"

namespace gripperd::commands {

using namespace krelioTypes;

namespace {

void sendPacket(hmi::Connection& conn, const hmi::FeedbackPacket& packet) {
    (void)conn.write(packet);  // a failed packet write is not reported
}

void getRobotStatus(DaemonState& state, const CommandRequestFromHmiStruct& request, hmi::Connection& conn) {
    GripperResponseStruct inputs;
    inputs.Command = "RIR";
    inputs.ResponseSuccess = RESULT_SUCCESS;
    GripperResponseStruct outputs;
    outputs.Command = "RHR";
    outputs.ResponseSuccess = RESULT_SUCCESS;
    // The table has entries 0..2 only; any other slave id has no data to show.
    const int32_t slave = request.ModbusSlaveId;
    if (slave >= 0 && static_cast<size_t>(slave) < state.HubRegistersLastData.size()) {
        const auto& entry = state.HubRegistersLastData[static_cast<size_t>(slave)];
        inputs.ResponseData.HexData = hmi::toHex(entry.InputRegisterData());
        outputs.ResponseData.HexData = hmi::toHex(entry.OutputRegisterData());
    }
    hmi::ResponseMap map;
    map.set("Command", request.Command);
    map.set("ResponseSuccess", RESULT_SUCCESS);
    map.set("FailMessage", "");
    map.setUint("RobotProgramRunning", state.URrobotModeDataPtr.ProgramRunning.load());
    map.setUint("RobotControlMode", state.URrobotModeDataPtr.ControlMode.load());
    map.set("SetOfResponses", std::vector<GripperResponseStruct>{inputs, outputs});
    hmi::sendJsonReply(conn, map.encode());
}

// The primary-interface reader is started on the first request and then on
// every 21st; concurrent requests must not both start it, hence one atomic
// read-test-write.
void triggerRobotStateReader(DaemonState& state) {
    int32_t current = state.getRobotStateTimeout.load();
    int32_t next;
    do {
        next = current < 1 ? GET_ROBOT_STATE_COUNTDOWN : current - 1;
    } while (!state.getRobotStateTimeout.compare_exchange_weak(current, next));
    if (current < 1 && state.startRobotStateReader) state.startRobotStateReader();
}

void getRobotSettings(DaemonState& state, const CommandRequestFromHmiStruct& request, hmi::Connection& conn) {
    triggerRobotStateReader(state);
    const RobotModeDataType& robot = state.URrobotModeDataPtr;
    hmi::ResponseMap map;
    map.set("Command", request.Command);
    map.set("ResponseSuccess", RESULT_SUCCESS);
    map.setUint("RobotPowerOn", robot.RobotPowerOn.load());
    map.setUint("SerialCommEnabled", robot.ToolCommunicationIsEnabled.load());
    map.setInt("SerialCommBaudrate", robot.BaudRate.load());
    map.setInt("SerialCommParity", robot.Parity.load());
    map.setInt("SerialCommStopBits", robot.StopBits.load());
    map.setFloat32("SerialCommRxIdle", robot.RxIdleChars.load());
    map.setFloat32("SerialCommTxIdle", robot.TxIdleChars.load());
    map.setUint("ToolOutputVoltage", robot.ToolOutputVoltage.load());
    map.setUint("ToolOutputMode", robot.ToolOutputMode.load());
    map.setUint("ToolModeDigitalOutput0", robot.ToolModeDigitalOutput0.load());
    map.setUint("ToolModeDigitalOutput1", robot.ToolModeDigitalOutput1.load());
    map.setFloat32("ToolCurrent", robot.ToolCurrent.load());
    map.setUint("ToolAIRange0", robot.AnalogInputRange0.load());
    map.setUint("ToolAIRange1", robot.AnalogInputRange1.load());
    map.setUint("RobotProgramRunning", robot.ProgramRunning.load());
    hmi::sendJsonReply(conn, map.encode());
}

}  // namespace

ResponseStruct unknownCommandResponse(const std::string& command) {
    return ResponseStruct{command, RESULT_SUCCESS, "", ResponseDataStruct{"text", "0002", 0, 0}};
}

void executeCommandK(DaemonState& state, const CommandRequestFromHmiStruct& request, hmi::Connection& conn) {
    if (!setHubCommunicationMode(state, request.Command)) {
        sendPacket(conn, hmi::refusalPacket());
        return;
    }
    const std::string& name = request.Command;
    if (name == "getRobotStatus") return getRobotStatus(state, request, conn);
    if (name == "getRobotSettings") return getRobotSettings(state, request, conn);

    if (iolink::executeIolHubCommandK(state, request, conn)) {
        hmi::sendJsonReply(conn, hmi::encodeJson(unknownCommandResponse(name)));
    }
}

}  // namespace gripperd::commands
