#include "iolink/iol_commands.h"

#include <map>

#include "hmi/json_writer.h"
#include "hmi/packets.h"
#include "iolink/data_store.h"
#include "iolink/process_data.h"
#include "util/clock.h"

namespace gripperd::iolink {

using namespace krelioTypes;

namespace {

struct JsonCommand {
    bool storesBlock;
    const char* responseSuccess;
    const char* hexData;
};

const std::map<std::string, JsonCommand, std::less<>> kJsonCommands = {
    {"iolHub_openView", {false, RESULT_IOLINK_VIEW, "0120"}},
    {"iolHub_closeView", {false, RESULT_IOLINK_VIEW, "0120"}},
    {"iolHub_getGripperType", {false, RESULT_SUCCESS, "0120"}},
    {"iolHub_getGripperState", {false, RESULT_SUCCESS, "0121"}},
    {"iolHub_doGripperMoveToMax", {true, RESULT_SUCCESS, "0121"}},
    {"iolHub_doGripperMoveToMin", {true, RESULT_SUCCESS, "0121"}},
    {"iolHub_setNewProcessData", {true, RESULT_SUCCESS, "0122"}},
};

// A missing "NewPduOutData" decodes to the all-zero block, which is stored as well.
Error storeRequestBlock(DaemonState& state, const CommandRequestFromHmiStruct& request) {
    return setNewPduOutDataInIolDataStorageAsBlock(state.iolDataStorage, request.IolData.NewPduOutData);
}

void answerJson(DaemonState& state, const CommandRequestFromHmiStruct& request, const JsonCommand& command,
                int64_t arrival, Connection& conn) {
    const Error stored = command.storesBlock ? storeRequestBlock(state, request) : Error{};
    GripperResponseStruct reply = getResponseMappedData(state.iolDataStorage, command.responseSuccess, "",
                                                        request.Command, "txt", command.hexData);
    if (stored) {
        // The block did not reach the store: the client must not take it as sent.
        reply.ResponseSuccess = RESULT_FAILURE;
        reply.FailMessage = stored.text();
    }
    reply.ResponseTime = static_cast<int32_t>(makeTimestamp() - arrival);
    hmi::sendJsonReply(conn, hmi::encodeJson(reply));
}

IolDataStorageIntegersResponseStruct stateRecordOf(const IolDataStorageStruct& s) {
    IolDataStorageIntegersResponseStruct r;
    r.FeedbackFlags = FEEDBACK_FLAG_FROM_STORE | uint32_t{s.IoLinkDeviceModeFlag} << 8 | s.ManualControlAllowed;
    r.DeviceId = s.DeviceId;
    r.VendorId = s.VendorId;
    r.StatusWord = s.StatusWord;
    r.Diagnosis = s.Diagnosis;
    r.ActualPosition = s.ActualPosition;
    r.ControlWord = s.ControlWord;
    r.DeviceMode = s.DeviceMode;
    r.PositionTolerance = s.PositionTolerance;
    r.GripForce = s.GripForce;
    r.DriveVelocity = s.DriveVelocity;
    r.BasePosition = s.BasePosition;
    r.ShiftPosition = s.ShiftPosition;
    r.TeachPosition = s.TeachPosition;
    r.WorkPosition = s.WorkPosition;
    r.IoLinkDaemonAndPortStatus = s.IoLinkDaemonAndPortStatus;
    r.DevicePortDeviceId = s.DevicePortDeviceId;
    return r;
}

void answerStateRecord(DaemonState& state, Connection& conn) {
    IolDataStorageIntegersResponseStruct record;
    if (withIolDataStorage(state.iolDataStorage, [&](IolDataStorageStruct& s) { record = stateRecordOf(s); })) {
        // No state could be read: the record says "not handled", as for an unknown command.
        record = IolDataStorageIntegersResponseStruct{};
        record.FeedbackFlags = FEEDBACK_FLAG_UNHANDLED;
    }
    const hmi::StateRecord bytes = hmi::encodeStateRecord(record);
    (void)conn.write(std::span<const uint8_t>(bytes));  // client gone
}

void answerStateText(DaemonState& state, Connection& conn) {
    std::string text;
    if (const Result<IolDataStorageStruct> copy = copyIolDataStorage(state.iolDataStorage); copy.ok()) {
        const IolDataStorageStruct& s = copy.value;
        for (uint32_t value : {uint32_t{s.ControlWord}, uint32_t{s.DeviceMode}, uint32_t{s.PositionTolerance},
                               uint32_t{s.GripForce}, uint32_t{s.DriveVelocity}, uint32_t{s.BasePosition},
                               uint32_t{s.ShiftPosition}, uint32_t{s.TeachPosition}, uint32_t{s.WorkPosition}}) {
            text += ">" + std::to_string(value) + "<";
        }
    }
    // Without a copy of the store the text carries no groups: a reader finds no state.
    text += ">END<";
    (void)conn.write(text);  // client gone
}

void answerStoredAcknowledge(DaemonState& state, const CommandRequestFromHmiStruct& request, Connection& conn) {
    const bool stored = !storeRequestBlock(state, request);
    const uint8_t ack[4] = {stored ? FBK_FLAG_ACTION_OK : FBK_FLAG_ACTION_FAILED, 0, 0, 0};
    (void)conn.write(std::span<const uint8_t>(ack));  // client gone
}

}  // namespace

bool executeIolHubCommandK(DaemonState& state, const CommandRequestFromHmiStruct& request, Connection& conn) {
    const int64_t arrival = makeTimestamp();
    const std::string& name = request.Command;
    if (auto json = kJsonCommands.find(name); json != kJsonCommands.end()) {
        answerJson(state, request, json->second, arrival, conn);
    } else if (name == "iolHub_setNewProcessData_Num") {
        answerStoredAcknowledge(state, request, conn);
    } else if (name == "iolHub_getGripperState_Num") {
        answerStateRecord(state, conn);
    } else if (name == "iolHub_getGripperState_Str") {
        answerStateText(state, conn);
    } else {
        return true;
    }
    return false;
}

}  // namespace gripperd::iolink
