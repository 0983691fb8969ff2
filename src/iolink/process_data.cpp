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
void takeOutputFields(IolDataStorageStruct& s, const IolProcessDataOutStruct& b, bool withWorkpiece) {
    s.ControlWord = b.ControlWord;
    s.DeviceMode = b.DeviceMode;
    if (withWorkpiece) s.WorkpieceNr = b.WorkpieceNr;
    s.PositionTolerance = b.PositionTolerance;
    s.GripForce = b.GripForce;
    s.DriveVelocity = b.DriveVelocity;
    s.BasePosition = b.BasePosition;
    s.ShiftPosition = b.ShiftPosition;
    s.TeachPosition = b.TeachPosition;
    s.WorkPosition = b.WorkPosition;
}
}  // namespace

Error writeIOLinkProcessDataOut(const GatewayContext& ctx, const IolProcessDataOutStruct& pdu_out) {
    if (!ctx.client) return Error("Error in writeIOLinkProcessDataOut() modbus.Client = nil");
    const auto bytes = encodeProcessDataOut(pdu_out);
    if (Error err = ctx.client->WriteMultipleRegisters_K1(DEVICE1_PD_OUT_ADDR, DEVICE1_PD_OUT_LENGTH, bytes).error) {
        return err;
    }
    printStoreFailure(withIolDataStorage(ctx.store(), [&](IolDataStorageStruct& s) {
        takeOutputFields(s, pdu_out, false);
        if (s.NewPduOutData == pdu_out) s.NewPduOutDataFlag = 0;
    }));
    return {};
}

bool readIOLinkProcessDataIn(const GatewayContext& ctx) {
    if (!ctx.client) return false;
    auto read = gripper::extendedClientReadInputRegisters(DEVICE1_PD_IN_ADDR, DEVICE1_PD_IN_LENGTH, *ctx.client,
                                                          ctx.state.HubRegistersLastData);
    if (!read.ok()) return false;
    const auto block = decodeProcessDataIn(read.value);
    if (!block) return false;
    const Error err = withIolDataStorage(ctx.store(), [&](IolDataStorageStruct& s) {
        s.StatusWord = block->StatusWord;
        s.Diagnosis = block->Diagnosis;
        s.ActualPosition = block->ActualPosition;
    });
    printStoreFailure(err);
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
    if (Error err = withIolDataStorage(store, [&](IolDataStorageStruct& s) {
            in.StatusWord = s.StatusWord;
            in.Diagnosis = s.Diagnosis;
            in.ActualPosition = s.ActualPosition;
        })) {
        return fail<IolProcessDataInStruct>(std::move(err));
    }
    return {in, {}};
}

Result<IolProcessDataOutStruct> getIOLinkProcessDataOut(IolDataStorageStruct& store) {
    IolProcessDataOutStruct out;
    if (Error err = withIolDataStorage(store, [&](IolDataStorageStruct& s) {
            out.ControlWord = s.ControlWord;
            out.DeviceMode = s.DeviceMode;
            out.WorkpieceNr = s.WorkpieceNr;
            out.PositionTolerance = s.PositionTolerance;
            out.GripForce = s.GripForce;
            out.DriveVelocity = s.DriveVelocity;
            out.BasePosition = s.BasePosition;
            out.ShiftPosition = s.ShiftPosition;
            out.TeachPosition = s.TeachPosition;
            out.WorkPosition = s.WorkPosition;
        })) {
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
    if (Result<IolDataStorageStruct> copy = copyIolDataStorage(store); copy.ok()) {
        r.IolData = std::move(copy.value);
    } else {
        // A whole new string: g++ 12 misreads an assignment of the literal here as an overlapping copy.
        r.ResponseSuccess = std::string(RESULT_FAILURE);
        r.FailMessage = copy.error.text();
    }
    return r;
}

}  // namespace gripperd::iolink
