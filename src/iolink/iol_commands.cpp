/*
 * Routes an IO-Link hub command by name to one of four reply forms. Names in the table get a JSON
 * reply that carries a copy of the store. The "_Num" and "_Str" names get a four-byte acknowledge
 * after the output block is stored, a binary state record, or a text of ">n<" groups ending in
 * ">END<". Every form turns a store error from withIolDataStorage or copyIolDataStorage into its
 * own failure marker. An unknown name writes nothing and returns Handled::no.
 */
#include "iolink/iol_commands.h"

#include <map>
#include <type_traits>

#include "hmi/json_writer.h"
#include "hmi/packets.h"
#include "iolink/data_store.h"
#include "iolink/process_data.h"
#include "util/clock.h"

namespace gripperd::iolink {

using namespace krelioTypes;

namespace {

// storesBlock puts the request's output block in the store before the reply is built.
// responseSuccess is the code of a reply whose store was read. hexData goes out unchanged as
// HexData.
struct JsonCommand {
    bool storesBlock;
    const char* responseSuccess;
    const char* hexData;
};

// Only the two movement commands and setNewProcessData store a block. The two view commands answer
// with RESULT_IOLINK_VIEW instead of RESULT_SUCCESS.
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
    // The store runs before getResponseMappedData, so the reply's copy already holds the new
    // block. Error{} counts as no error.
    const Error stored = command.storesBlock ? storeRequestBlock(state, request) : Error{};
    GripperResponseStruct reply = getResponseMappedData(state.iolDataStorage, command.responseSuccess, "",
                                                        request.Command, "txt", command.hexData);
    // A store error wins over a failed copy: FailMessage ends up holding the store's error text.
    if (stored) {
        // The block did not reach the store: the client must not take it as sent.
        reply.ResponseSuccess = RESULT_FAILURE;
        reply.FailMessage = stored.text();
    }
    // Counts from arrival in the dispatcher, so the time includes the store and the copy, in whole
    // milliseconds.
    reply.ResponseTime = static_cast<int32_t>(millisecondsSince(arrival));
    hmi::sendJsonReply(conn, hmi::encodeJson(reply));
}

IolDataStorageIntegersResponseStruct stateRecordOf(const IolDataStorageStruct& s) {
    IolDataStorageIntegersResponseStruct r;
    copyNamesakes(s, r);
    // Example: IoLinkDeviceModeFlag 3 and ManualControlAllowed 5 give 0x01000000 | 0x300 | 5 =
    // 0x01000305.
    r.FeedbackFlags = FEEDBACK_FLAG_FROM_STORE | uint32_t{s.IoLinkDeviceModeFlag} << 8 | s.ManualControlAllowed;
    return r;
}

void answerStateRecord(DaemonState& state, Connection& conn) {
    IolDataStorageIntegersResponseStruct record;
    // The result is true when the lambda could not run, so the record may be unset or partly set.
    if (withIolDataStorage(state.iolDataStorage, [&](IolDataStorageStruct& s) { record = stateRecordOf(s); })) {
        // No state could be read: the record says "not handled", as for an unknown command.
        record = IolDataStorageIntegersResponseStruct{};
        record.FeedbackFlags = FEEDBACK_FLAG_UNHANDLED;
    }
    // Only the two flag cases differ: a record taken from the store, or a zeroed record with just
    // the unhandled bit.
    const hmi::StateRecord bytes = hmi::encodeStateRecord(record);
    (void)conn.write(std::span<const uint8_t>(bytes));  // client gone
}

// The state text's groups are numbers: each row marked for it is.
constexpr bool stateTextRowsAreNumbers() {
    size_t numbers = 0;
    forEachField<IolDataStorageStruct>([&](const auto& row) {
        if constexpr (std::is_unsigned_v<typename std::remove_cvref_t<decltype(row)>::Type>) {
            numbers += row.has(kInStateText) ? 1 : 0;
        }
    });
    return numbers == fieldCountWith<IolDataStorageStruct>(kInStateText);
}
// The text loop prints only unsigned rows. A signed row marked kInStateText would stop this build
// instead of silently dropping out of the text.
static_assert(stateTextRowsAreNumbers());

void answerStateText(DaemonState& state, Connection& conn) {
    std::string text;
    if (const Result<IolDataStorageStruct> copy = copyIolDataStorage(state.iolDataStorage); copy.ok()) {
        const IolDataStorageStruct& s = copy.value;
        forEachField<IolDataStorageStruct>([&](const auto& row) {
            if constexpr (std::is_unsigned_v<typename std::remove_cvref_t<decltype(row)>::Type>) {
                // uint32_t{} forbids narrowing, so a marked row wider than 32 bits fails to
                // compile. Example: two marked rows holding 3 and 17 give ">3<>17<>END<".
                if (row.has(kInStateText)) text += ">" + std::to_string(uint32_t{s.*row.member}) + "<";
            }
        });
    }
    // Without a copy of the store the text carries no groups: a reader finds no state.
    text += ">END<";
    (void)conn.write(text);  // client gone
}

void answerStoredAcknowledge(DaemonState& state, const CommandRequestFromHmiStruct& request, Connection& conn) {
    // The result is true when storing failed. Byte 0 becomes 0x01 on success or 0x81 on failure,
    // and the other three bytes stay 0.
    const bool stored = !storeRequestBlock(state, request);
    const uint8_t ack[4] = {stored ? FBK_FLAG_ACTION_OK : FBK_FLAG_ACTION_FAILED, 0, 0, 0};
    (void)conn.write(std::span<const uint8_t>(ack));  // client gone
}

}  // namespace

Handled executeIolHubCommandK(DaemonState& state, const CommandRequestFromHmiStruct& request, Connection& conn) {
    // Taken before the lookup, so ResponseTime covers the whole dispatch.
    const int64_t arrival = makeTimestamp();
    const std::string& name = request.Command;
    // The lookup is exact, so the "_Num" and "_Str" names never match a table entry and fall
    // through to the branches below.
    if (auto json = kJsonCommands.find(name); json != kJsonCommands.end()) {
        answerJson(state, request, json->second, arrival, conn);
    } else if (name == "iolHub_setNewProcessData_Num") {
        answerStoredAcknowledge(state, request, conn);
    } else if (name == "iolHub_getGripperState_Num") {
        answerStateRecord(state, conn);
    } else if (name == "iolHub_getGripperState_Str") {
        answerStateText(state, conn);
    } else {
        // Nothing has been written, so a later dispatcher can still answer this name.
        return Handled::no;
    }
    return Handled::yes;
}

}  // namespace gripperd::iolink
