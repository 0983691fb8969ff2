#pragma once
// Who sits on the port: the ISDU requests through the gateway and the device's
// identity (device id, vendor id, product id) in the store.
#include <string>

#include "iolink/gateway_context.h"

namespace gripperd::iolink {

// Writes one ISDU request (opcode, index, subindex, all else zero) to the
// gateway and polls the response header until its status is `statusToCheck`.
// False when the request could not be written, when the gateway answers a read
// or write with an ISDU error (128) or time-out (129), or when the status did
// not show within IOL_ISDU_POLL_TIME_LIMIT (a gateway that never finishes must
// not hold the thread); read errors and short headers are polled over. False
// without a request when the context's step budget is spent.
bool setIOLinkOverModbusIsduRequest(const GatewayContext& ctx, uint8_t isduOpcode, uint16_t isduIndex,
                                    uint8_t isduSubindex, uint8_t statusToCheck);

// Read the device and vendor id, the product id, or both (device id first), and
// store them: zero or empty when the gateway did not deliver them, so that the
// next cycle asks again. Errors only when there is no client.
Error setDeviceID(const GatewayContext& ctx);
Error setProductID(const GatewayContext& ctx);
Error setDeviceType(const GatewayContext& ctx);

struct DeviceType {
    uint32_t iolDeviceId = 0;
    std::string iolProductId;
};
// The store's identity; the store bracket's error when its lock was not had.
Result<DeviceType> getDeviceType(krelioTypes::IolDataStorageStruct& store);

}  // namespace gripperd::iolink
