#include "iolink/device_mode.h"

#include "gripper/register_access.h"
#include "iolink/device_identity.h"
#include "iolink/gateway.h"
#include "iolink/handshakes.h"
#include "util/big_endian.h"
#include "util/print.h"

namespace gripperd::iolink {

using namespace krelioTypes;

namespace {

constexpr size_t DEVICE_INFO_BYTES = 2 * DEVICE1_INFO_LENGTH;

std::string bracketedDecimals(const modbus::Bytes& bytes) {
    std::string out = "[";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += std::to_string(bytes[i]);
    }
    return out + "]";
}

std::string textAt(const modbus::Bytes& block, size_t from, size_t length) {
    return std::string(block.begin() + from, block.begin() + from + length);
}

Error identifyAndDescribe(const GatewayContext& ctx) {
    const Error err = setDeviceType(ctx);
    readIOLinkDeviceInfo(ctx);
    return err;
}

Error onHandshakeWait(const GatewayContext& ctx) {
    if (Error err = setIOLinkOverModbusStartHandshake(ctx.client)) return err;
    ctx.state.debugLogK.log(" getDeviceState() in case DEVICE_STATUS_IOLINK_HANDSHAKE_WAIT: ", makeTimestamp());
    const Error err = identifyAndDescribe(ctx);
    writeDefaultProcessDataOut(ctx);
    return err;
}

// The run state only identifies a device whose identity is missing; it never
// writes the default block. A device found running (the daemon restarted under
// it) holds what a client gave it, and defaults must not replace that. So a
// device whose bring-up in handshake wait was cut short (a wait that ran out, or
// the step's time budget spent) keeps the block the gateway holds, with the
// defaults unconfirmed and perhaps the motor off, until a client sends a block
// or the port passes through handshake wait again (device plugged anew, or the
// handshake locked and cleared).
Error onRun(const GatewayContext& ctx) {
    const Result<DeviceType> type = getDeviceType(ctx.store());
    if (!type.ok() || (type.value.iolDeviceId != 0 && !type.value.iolProductId.empty())) return {};
    ctx.state.debugLogK.log(" getDeviceState() in case DEVICE_STATUS_IOLINK_RUN: ", makeTimestamp());
    return identifyAndDescribe(ctx);
}

Error onHandshakeLocked(const GatewayContext& ctx) {
    resetIolProcessData(ctx);
    if (Error err = setIOLinkOverModbusClearHandshake(ctx.client)) return err;
    return Error("getDeviceState() case DEVICE_STATUS_IOLINK_HANDSHAKE_LOCKED");
}

}  // namespace

DeviceModeStep setIoLinkDeviceMode(const GatewayContext& ctx) {
    DeviceModeStep step{{}, getPortStatus(ctx.client)};
    switch (step.status.Status) {
        case DEVICE_STATUS_NO_DEVICE:
            // Read without the lock: this thread is the only writer of DeviceId.
            if (ctx.store().DeviceId != 0) resetIolProcessData(ctx);
            break;
        case DEVICE_STATUS_IO_MODULATION:
            step.err = setIOLinkOverModbusMode(ctx.client);
            break;
        case DEVICE_STATUS_IOLINK_HANDSHAKE_LOCKED:
            step.err = onHandshakeLocked(ctx);
            break;
        case DEVICE_STATUS_IOLINK_HANDSHAKE_WAIT:
            step.err = onHandshakeWait(ctx);
            break;
        case DEVICE_STATUS_IOLINK_RUN:
            step.err = onRun(ctx);
            break;
        default:
            step.err = Error("getDeviceState() unhandled case: " + std::to_string(step.status.Status));
    }
    return step;
}

DeviceModeStep setIoModulationDeviceMode(const GatewayContext& ctx) {
    DeviceModeStep step{{}, getPortStatus(ctx.client)};
    switch (step.status.Status) {
        case DEVICE_STATUS_IO_MODULATION:
            ctx.state.workingHubCommunicationMode.store(HUB_MODE_REST);
            break;
        case DEVICE_STATUS_IOLINK_HANDSHAKE_LOCKED:
        case DEVICE_STATUS_IOLINK_HANDSHAKE_WAIT:
        case DEVICE_STATUS_IOLINK_RUN:
            step.err = setIOModulationMode(ctx.client);
            break;
        default:
            step.err = Error("setIoModulationDeviceMode() unhandled case: " + std::to_string(step.status.Status));
    }
    return step;
}

void resetIolProcessData(const GatewayContext& ctx) {
    (void)writeIOLinkProcessDataOut(ctx, IolProcessDataOutStruct{});  // the device may be gone already
    printStoreFailure(withIolDataStorage(ctx.store(), [](IolDataStorageStruct& s) {
        // Back to what a new store holds, but for the fields that are not the device's.
        const IolDataStorageStruct fresh;
        forEachField<IolDataStorageStruct>([&](const auto& row) {
            if (!row.has(kKeptByReset)) s.*row.member = fresh.*row.member;
        });
    }));
}

void readIOLinkDeviceInfo(const GatewayContext& ctx) {
    DebugLog& log = ctx.state.debugLogK;
    log.log(" readIOLinkDeviceInfo() ", makeTimestamp());
    printWords(" readIOLinkDeviceInfo() ", makeTimestamp());
    uint32_t deviceId = 0;
    if (ctx.client) {
        auto read = gripper::extendedClientReadInputRegisters(DEVICE1_INFO_ADDR, DEVICE1_INFO_LENGTH, *ctx.client,
                                                              ctx.state.HubRegistersLastData);
        const modbus::Bytes received = read.ok() ? read.value : modbus::Bytes{};
        log.log(" readIOLinkDeviceInfo() results = ", bracketedDecimals(received), makeTimestamp());
        // A block short of its 100 bytes is logged as it came, and counts as no
        // block: its device id would be made of whatever happened to arrive.
        if (received.size() >= DEVICE_INFO_BYTES) {
            const modbus::Bytes& b = received;
            deviceId = uint32_t{getBe16(b, 34)} << 16 | getBe16(b, 32);  // two registers, low word first
            log.log(" readIOLinkDeviceInfo() deviceInfo_ProductId = ", textAt(b, 0, 31));
            log.log(" readIOLinkDeviceInfo() deviceInfo_DeviceId = ", deviceId);
            log.log(" readIOLinkDeviceInfo() deviceInfo_ProductName = ", textAt(b, 36, 32));
            log.log(" readIOLinkDeviceInfo() deviceInfo_ApplicationSpecificTag = ", textAt(b, 68, 32));
        }
    }
    printStoreFailure(setDevicePortDeviceId(ctx.store(), deviceId));
}

}  // namespace gripperd::iolink
