/*
 * Runs one one-shot request and writes its whole reply to conn. executeCommandK first lets
 * setHubCommunicationMode accept or refuse the command, then tries the names in a fixed order: the
 * two robot queries, the "mbCommands" batch, the prefixed gripper actions and state checks from
 * two constexpr tables, and last the IO-Link commands. A name that none of these takes gets the
 * unknown-command JSON reply. The status query reads only the register cache and robot-mode
 * atomics that other code fills, while the settings query also ticks the shared countdown that
 * starts the primary-interface reader.
 */
#include "commands/one_shot_dispatcher.h"

#include <array>

#include "commands/hub_mode.h"
#include "commands/modbus_batch.h"
#include "gripper/commands_v1.h"
#include "gripper/commands_v2.h"
#include "hmi/json_writer.h"
#include "hmi/packets.h"
#include "iolink/iol_commands.h"
#include "util/hex.h"

namespace gripperd::commands {

using namespace krelioTypes;

namespace {

// Answers from HubRegistersLastData, which holds what earlier register reads cached, without
// touching any link. The reply always carries RESULT_SUCCESS, and a slave id outside the table
// just leaves both hex fields empty.
void getRobotStatus(DaemonState& state, const CommandRequestFromHmiStruct& request, Connection& conn) {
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
        inputs.ResponseData.HexData = toHex(entry.InputRegisterData());
        outputs.ResponseData.HexData = toHex(entry.OutputRegisterData());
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
    // When an exchange fails, current is reloaded with the value another request stored, so next
    // is recomputed from it, and a spurious failure simply loops. For example, a stored 0 gives
    // next = GET_ROBOT_STATE_COUNTDOWN and a start, while a stored 3 gives 2 and no start.
    do {
        next = current < 1 ? GET_ROBOT_STATE_COUNTDOWN : current - 1;
    } while (!state.getRobotStateTimeout.compare_exchange_weak(current, next));
    // Only the request whose exchange saw a value below 1 starts the reader, and only once a
    // starter has been installed.
    if (current < 1 && state.startRobotStateReader) state.startRobotStateReader();
}

// Each field is a separate atomic load of the robot-mode data as it stands at that moment. The
// reader trigger comes first, before any value is loaded.
void getRobotSettings(DaemonState& state, const CommandRequestFromHmiStruct& request, Connection& conn) {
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

using Request = CommandRequestFromHmiStruct;

// The gripper actions by name without their "serialHub_S_" / "serialHub_K_" prefix.
using Action = gripper::CommandResult(DaemonState&, const Request&);

// Each row adapts the request to one gripper action. Most pass only CommandParameter1, while
// ChangeWp also passes CommandParameter2; the dispatcher turns the result into a packet through
// actionPacket.
constexpr auto kActions = std::to_array<CommandRow<Action>>({
    {"Grip", [](DaemonState& s, const Request& r) { return gripper::executeHubCommand_Grip(s, r.CommandParameter1); }},
    {"Release",
     [](DaemonState& s, const Request& r) { return gripper::executeHubCommand_Release(s, r.CommandParameter1); }},
    {"Homing",
     [](DaemonState& s, const Request& r) { return gripper::executeHubCommand_Homing(s, r.CommandParameter1); }},
    {"Reset",
     [](DaemonState& s, const Request& r) { return gripper::executeHubCommand_Reset(s, r.CommandParameter1); }},
    {"MotorOn",
     [](DaemonState& s, const Request& r) { return gripper::executeHubCommand_MotorOn(s, r.CommandParameter1); }},
    {"MotorOff",
     [](DaemonState& s, const Request& r) { return gripper::executeHubCommand_MotorOff(s, r.CommandParameter1); }},
    {"Homing_v2",
     [](DaemonState& s, const Request& r) {
         // Copied: the shared link must stay alive for the whole command.
         auto link = s.modbusRtuClientHandler;
         return gripper::executeHubCommand_Homing_v2(s, r.CommandParameter1, link);
     }},
    {"ChangeWp",
     [](DaemonState& s, const Request& r) {
         return gripper::executeHubCommand_ChangeWP(s, r.CommandParameter1, r.CommandParameter2);
     }},
});

// The state checks by name without prefix, with the mask each one tests; all
// of them are the first generation's all-bits check on a private link.
using Check = gripper::CommandResult(DaemonState&, int32_t, int, int, Connection&, uint32_t, Clock&);

constexpr Check* kAllBits = gripper::executeHubCommand_CheckIsState;

// Each row pairs the check with a mask taken from the request. The mask is fixed bits for most
// rows, while IsWpChanged derives its mask from CommandParameter3 through workpieceBits.
constexpr auto kChecks = std::to_array<CommandRow<Check>>({
    {"IsOpened", kAllBits, fixedMask<BIT_STATUS_IS_RELEASED>},
    {"IsOnTeachPos", kAllBits, fixedMask<BIT_STATUS_IS_GRIPED>},
    {"IsClosed", kAllBits, fixedMask<BIT_STATUS_IS_CLOSED>},
    {"IsOnUndefPos", kAllBits, fixedMask<BIT_STATUS_UNDEFINED_POS>},
    {"IsError", kAllBits, fixedMask<BIT_STATUS_ERROR>},
    {"IsMotorOn", kAllBits, fixedMask<BIT_STATUS_MOTOR_ON>},
    {"IsHomingOk", kAllBits, fixedMask<BIT_STATUS_HOMING_OK>},
    {"IsWpChanged", kAllBits, [](const Request& r) { return gripper::workpieceBits(r.CommandParameter3); }},
});

// Each table is checked on its own at compile time. A name in both tables would reach the action,
// since kActions is searched first.
static_assert(namesAreUnique(kActions) && namesAreUnique(kChecks));

}  // namespace

// The reply has a fixed data record with RESULT_SUCCESS and an empty fail message, not a failure
// flag.
ResponseStruct unknownCommandResponse(const std::string& command) {
    return ResponseStruct{command, RESULT_SUCCESS, "", ResponseDataStruct{"text", "0002", 0, 0}};
}

void executeCommandK(DaemonState& state, const CommandRequestFromHmiStruct& request, Connection& conn) {
    // The mode check comes before any name is matched, so while it refuses, even the status
    // queries get only the refusal packet.
    if (!setHubCommunicationMode(state, request.Command)) {
        sendPacket(conn, hmi::refusalPacket());
        return;
    }
    const std::string& name = request.Command;
    if (name == "getRobotStatus") return getRobotStatus(state, request, conn);
    if (name == "getRobotSettings") return getRobotSettings(state, request, conn);
    if (name == "mbCommands") return hmi::sendJsonReply(conn, executeSetOfCommands(state, request).encode());
    // Names without the serial-hub prefix, or whose short name no table lists, fall through to
    // IO-Link.
    if (auto shortName = serialHubName(name)) {
        if (const auto* action = findRow(kActions, *shortName)) {
            return sendPacket(conn, actionPacket(action->run(state, request)));
        }
        if (const auto* check = findRow(kChecks, *shortName)) {
            // Apart from the refusal packet sent on RESULT_LINK_OR_READ_FAILED, nothing is sent
            // here; the check is handed conn and the real clock for its reply.
            const CheckStatusFlags flags = getCeckStatusFlags(request.CommandParameter2);
            auto result = check->run(state, request.CommandParameter1, flags.updateFlagOnly, flags.enableTimeout, conn,
                                     check->mask(request), realClock());
            if (result.response.ResponseSuccess == RESULT_LINK_OR_READ_FAILED) sendPacket(conn, hmi::refusalPacket());
            return;
        }
    }

    // IO-Link is tried last, and the unknown-command reply goes out only when it reports
    // Handled::no.
    if (iolink::executeIolHubCommandK(state, request, conn) == iolink::Handled::no) {
        hmi::sendJsonReply(conn, hmi::encodeJson(unknownCommandResponse(name)));
    }
}

}  // namespace gripperd::commands
