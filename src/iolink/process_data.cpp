/*
 * Moves process data between the gateway's Modbus registers and the shared IO-Link store, and
 * copies store data out as records or as a JSON reply. A write goes to the gateway first and
 * touches the store only after it succeeds. A read decodes a register block and copies the
 * same-named fields into the store. Store access goes through withIolDataStorage or
 * copyIolDataStorage, whose Error is either printed or returned. Without a client, each gateway
 * function fails before any exchange.
 */
#include "iolink/process_data.h"

#include "gripper/register_access.h"
#include "iolink/block_codec.h"
#include "iolink/data_store.h"
#include "util/print.h"

namespace gripperd::iolink {

using namespace krelioTypes;

namespace {

// The store's output fields follow a block written or read back; the workpiece
// number only a read-back, since the device keeps its own.
void takeOutputFields(IolDataStorageStruct& s, const IolProcessDataOutStruct& b, bool readBack) {
    copyNamesakes(b, s, [readBack](const auto& row) { return readBack || !row.has(kSetByReadBackOnly); });
}
}  // namespace

Error writeIOLinkProcessDataOut(const GatewayContext& ctx, const IolProcessDataOutStruct& pdu_out) {
    // No register is written and the store stays as it was.
    if (!ctx.client) return Error("Error in writeIOLinkProcessDataOut() modbus.Client = nil");
    const auto bytes = encodeProcessDataOut(pdu_out);
    // A failed write returns before the store changes, so NewPduOutDataFlag stays set and the
    // block still waits.
    if (Error err = ctx.client->WriteMultipleRegisters_K1(DEVICE1_PD_OUT_ADDR, DEVICE1_PD_OUT_LENGTH, bytes).error) {
        return err;
    }
    // A store error here is only printed: the write reached the gateway, so the function still
    // reports success.
    printStoreFailure(withIolDataStorage(ctx.store(), [&](IolDataStorageStruct& s) {
        takeOutputFields(s, pdu_out, false);
        // The comparison is by value, so a client block identical to the one written counts as
        // sent.
        if (s.NewPduOutData == pdu_out) s.NewPduOutDataFlag = 0;
    }));
    if (ctx.owedTakeBack) ctx.owedTakeBack->reset();  // the block owed is no longer on the gateway
    return {};
}

bool readIOLinkProcessDataIn(const GatewayContext& ctx) {
    if (!ctx.client) return false;
    auto read = gripper::extendedClientReadInputRegisters(DEVICE1_PD_IN_ADDR, DEVICE1_PD_IN_LENGTH, *ctx.client,
                                                          ctx.state.HubRegistersLastData);
    if (!read.ok()) return false;
    const auto block = decodeProcessDataIn(read.value);
    // An empty decode, such as after a short read, leaves the store untouched.
    if (!block) return false;
    const Error err = withIolDataStorage(ctx.store(), [&](IolDataStorageStruct& s) { copyNamesakes(*block, s); });
    printStoreFailure(err);
    // True only when both the read and the store update succeeded.
    return !err;
}

bool readIOLinkProcessDataOut(const GatewayContext& ctx) {
    if (!ctx.client) return false;
    auto read = gripper::extendedClientReadHoldingRegisters(DEVICE1_PD_OUT_ADDR, DEVICE1_PD_OUT_LENGTH, *ctx.client,
                                                            ctx.state.HubRegistersLastData);
    if (!read.ok()) return false;
    const auto block = decodeProcessDataOut(read.value);
    if (!block) return false;
    const Error err =
        withIolDataStorage(ctx.store(), [&](IolDataStorageStruct& s) { takeOutputFields(s, *block, true); });
    printStoreFailure(err);
    return !err;
}

Result<IolProcessDataInStruct> getIOLinkProcessDataIn(IolDataStorageStruct& store) {
    IolProcessDataInStruct in;
    // copyNamesakes fills only same-named fields, and only while the store's lock is held.
    if (Error err = withIolDataStorage(store, [&](IolDataStorageStruct& s) { copyNamesakes(s, in); })) {
        return fail<IolProcessDataInStruct>(std::move(err));
    }
    return {in, {}};
}

Result<IolProcessDataOutStruct> getIOLinkProcessDataOut(IolDataStorageStruct& store) {
    IolProcessDataOutStruct out;
    if (Error err = withIolDataStorage(store, [&](IolDataStorageStruct& s) { copyNamesakes(s, out); })) {
        return fail<IolProcessDataOutStruct>(std::move(err));
    }
    return {out, {}};
}

GripperResponseStruct getResponseMappedData(IolDataStorageStruct& store, const std::string& responseSuccess,
                                            const std::string& failMessage, const std::string& command,
                                            const std::string& textData, const std::string& hexData) {
    GripperResponseStruct r;
    r.Command = command;
    r.ResponseSuccess = responseSuccess;
    r.FailMessage = failMessage;
    r.ResponseData.TextData = textData;
    r.ResponseData.HexData = hexData;
    // On failure IolData stays default-constructed, so the reply never carries a partial store.
    if (Result<IolDataStorageStruct> copy = copyIolDataStorage(store); copy.ok()) {
        r.IolData = std::move(copy.value);
    } else {
        // A whole new string: g++ 12 misreads an assignment of the literal here as an overlapping copy.
        r.ResponseSuccess = std::string(RESULT_FAILURE);
        // The copy's error replaces the caller's failMessage.
        r.FailMessage = copy.error.text();
    }
    return r;
}

}  // namespace gripperd::iolink
