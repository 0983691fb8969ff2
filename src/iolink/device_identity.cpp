#include "iolink/device_identity.h"

#include <optional>

#include "gripper/register_access.h"
#include "iolink/block_codec.h"
#include "iolink/data_store.h"
#include "util/big_endian.h"
#include "util/print.h"

namespace gripperd::iolink {

using namespace krelioTypes;

namespace {

// Bytes of the ISDU response block the identity is taken from.
constexpr size_t VENDOR_ID_BYTE = 15;
constexpr size_t DEVICE_ID_BYTE = 17;
constexpr size_t PRODUCT_ID_BYTE = 8;
constexpr size_t PRODUCT_ID_LENGTH = 17;

// Clears the gateway's ISDU response, runs the read of `index` and returns the
// whole response block; nothing when any step failed or the block came short of
// `needed` bytes (a short block is as good as none).
std::optional<modbus::Bytes> readIsduIndex(const GatewayContext& ctx, uint16_t index, size_t needed) {
    if (!setIOLinkOverModbusIsduRequest(ctx, ISDU_REQUEST_OPCODE_CLEAR, ISDU_REQUEST_INDEX_00, 0,
                                        ISDU_RESPONSE_STATUS_READY)) {
        return std::nullopt;
    }
    if (!setIOLinkOverModbusIsduRequest(ctx, ISDU_REQUEST_OPCODE_READ, index, 0, ISDU_RESPONSE_STATUS_DONE)) {
        return std::nullopt;
    }
    auto block = gripper::extendedClientReadInputRegisters(DEVICE1_ISDU_RESPONSE_HEADER_AND_DATA_ADDR,
                                                           DEVICE1_ISDU_RESPONSE_HEADER_AND_DATA_LENGTH, *ctx.client,
                                                           ctx.state.HubRegistersLastData);
    if (!block.ok() || block.value.size() < needed) return std::nullopt;
    return std::move(block.value);
}

// The gateway's final answer to a read or write that failed: an ISDU error of
// the device (it rejects the index, say) or no answer from it in time. Neither
// turns into the awaited status, so the poll ends there. A clear is exempt:
// until the gateway has taken it, the header may still show the outcome of the
// request before, error or not, and the poll reads on to the ready status.
bool isduRequestRefused(uint8_t opcode, uint8_t status) {
    return opcode != ISDU_REQUEST_OPCODE_CLEAR &&
           (status == ISDU_RESPONSE_STATUS_ISDU_ERROR || status == ISDU_RESPONSE_STATUS_TIMEOUT);
}

}  // namespace

bool setIOLinkOverModbusIsduRequest(const GatewayContext& ctx, uint8_t isduOpcode, uint16_t isduIndex,
                                    uint8_t isduSubindex, uint8_t statusToCheck) {
    if (!ctx.client) return false;
    if (ctx.stepBudgetSpent()) return false;  // no request whose answer would not be waited for
    IolIsduRequestStruct request;
    request.Opcode = isduOpcode;
    request.Index = isduIndex;
    request.Subindex = isduSubindex;
    const auto bytes = encodeIsduRequest(request);
    if (ctx.client->WriteMultipleRegisters_K1(DEVICE1_ISDU_REQUEST_ADDR, bytes.size() / 2, bytes).error) return false;

    const Clock::time_point start = ctx.clock.now();
    for (;;) {
        auto read = gripper::extendedClientReadInputRegisters(DEVICE1_ISDU_RESPONSE_HEADER_ADDR,
                                                              DEVICE1_ISDU_RESPONSE_HEADER_LENGTH, *ctx.client,
                                                              ctx.state.HubRegistersLastData);
        if (read.ok()) {
            auto header = decodeIsduResponseHeader(read.value);
            if (header && header->Status == statusToCheck) return true;
            if (header && isduRequestRefused(isduOpcode, header->Status)) return false;
        }
        if (ctx.waitIsOver(start, IOL_ISDU_POLL_TIME_LIMIT)) return false;
    }
}

Error setDeviceID(const GatewayContext& ctx) {
    uint32_t deviceId = 0;
    uint32_t vendorId = 0;
    Error err;
    if (!ctx.client) {
        err = Error("Error in setDeviceID() modbus.Client = nil");
        ctx.state.debugLogK.log(err.text(), makeTimestamp());
    } else if (auto block = readIsduIndex(ctx, ISDU_REQUEST_INDEX_00, DEVICE_ID_BYTE + 3)) {
        const modbus::Bytes& b = *block;
        deviceId = uint32_t{b[DEVICE_ID_BYTE]} << 16 | getBe16(b, DEVICE_ID_BYTE + 1);  // three bytes
        vendorId = getBe16(b, VENDOR_ID_BYTE);
    }
    printStoreFailure(withIolDataStorage(ctx.store(), [&](IolDataStorageStruct& s) {
        s.DeviceId = deviceId;
        s.VendorId = vendorId;
    }));
    ctx.state.debugLogK.log(" set iolDeviceId , iolVendorId ", deviceId, vendorId, makeTimestamp());
    printWords("setDeviceType() : ", deviceId, localDateTimeText());
    return err;
}

Error setProductID(const GatewayContext& ctx) {
    std::string productId;
    Error err;
    if (!ctx.client) {
        err = Error("Error in setProductID() modbus.Client = nil");
        ctx.state.debugLogK.log(err.text(), makeTimestamp());
    } else if (auto block = readIsduIndex(ctx, ISDU_REQUEST_INDEX_19, PRODUCT_ID_BYTE + PRODUCT_ID_LENGTH)) {
        // Kept as read, trailing zero bytes included.
        productId.assign(block->begin() + PRODUCT_ID_BYTE, block->begin() + PRODUCT_ID_BYTE + PRODUCT_ID_LENGTH);
    }
    printStoreFailure(withIolDataStorage(ctx.store(), [&](IolDataStorageStruct& s) { s.ProductId = productId; }));
    ctx.state.debugLogK.log(" set ProductId : ", productId, makeTimestamp());
    return err;
}

Error setDeviceType(const GatewayContext& ctx) {
    const Error deviceIdErr = setDeviceID(ctx);
    Error err = setProductID(ctx);
    if (err && deviceIdErr) err = Error(err.text() + "; Second error " + deviceIdErr.text());
    return err;
}

Result<DeviceType> getDeviceType(IolDataStorageStruct& store) {
    DeviceType type;
    if (Error err = withIolDataStorage(store, [&](IolDataStorageStruct& s) {
            type.iolDeviceId = s.DeviceId;
            type.iolProductId = s.ProductId;
        })) {
        return fail<DeviceType>(std::move(err));
    }
    return {std::move(type), {}};
}

}  // namespace gripperd::iolink
