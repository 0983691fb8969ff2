#pragma once
// Executes one request's protocol data unit against the module's registers.
// Served: 3 read holding registers, 4 read input registers, 16 write multiple
// registers. Exceptions, in the order they are checked:
//   1 any other function code
//   3 a quantity outside 1-125 (reads) or 1-123 (writes), or a byte count that does
//     not match the quantity
//   2 a register in the range that the module does not serve
//   3 a value that a register does not take (mode and handshake take 0 and 1)
// A write with an exception changes nothing.
#include <cstdint>
#include <span>
#include <vector>

#include "device_ports.h"
#include "iolink_gateway.h"
#include "sim_types.h"

namespace gripperd::sim {

struct SlaveReply {
    uint8_t exceptionCode = 0;  // 0: `data` is the normal reply data
    std::vector<uint8_t> data;  // the bytes behind the function code
};

SlaveReply executeRequest(DevicePorts& ports, IolinkGateway& gateway, uint8_t function, std::span<const uint8_t> data,
                          TimePoint now);

}  // namespace gripperd::sim
