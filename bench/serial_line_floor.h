#pragma once
// The line's floor for one exchange, worked out from what the simulator logged of
// the request: the wait the daemon's own transporter computes for that request
// (it sleeps that long after writing before it reads), plus the request's and the
// reply's bytes on the wire at 115200 bit/s, ten bits a byte. Whatever a command
// takes above the sum of its exchanges' floors is the daemon's.
#include <cstddef>
#include <string>
#include <vector>

#include "request_log.h"

namespace gripperd::bench {

inline constexpr double kLineBitsPerSecond = 115200;
inline constexpr double kBitsPerByte = 10;

struct ExchangeFloor {
    double waitMicros = 0;  // the transporter's own computed wait
    size_t requestBytes = 0;
    size_t replyBytes = 0;
    double wireMicros() const { return (requestBytes + replyBytes) * kBitsPerByte * 1e6 / kLineBitsPerSecond; }
    double micros() const { return waitMicros + wireMicros(); }
};

// The floor of the logged request, rebuilt as the daemon framed it (K1 or
// standard) and timed with the daemon's own transporter.
ExchangeFloor exchangeFloor(const sim::RequestLogEntry& entry);

// "K1 fc3 4096x2": what the exchange was, without its data.
std::string exchangeName(const sim::RequestLogEntry& entry);

}  // namespace gripperd::bench
