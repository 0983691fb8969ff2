#pragma once
// The slave side of RTU framing: find where a request ends in the received bytes and
// build replies. Pure functions over bytes, no I/O.
//
// A request comes in one of two framings: the standard frame (slave id, function code,
// data, CRC low, CRC high) or the K1 frame, which is the same frame behind two 0xFF
// bytes. The CRC never covers the 0xFF prefix. Replies are always standard frames.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace gripperd::sim {

enum class Framing : uint8_t { Standard, K1 };

const char* framingName(Framing framing);

struct RequestFrame {
    Framing framing = Framing::Standard;
    uint8_t slaveId = 0;
    uint8_t function = 0;
    std::vector<uint8_t> data;  // the bytes between the function code and the CRC
};

struct ScanResult {
    enum class Kind {
        NeedMore,  // the front of the buffer may still become a request: wait for bytes
        Frame,     // a request with a good CRC fills the first `length` bytes
        Skip,      // the first `length` bytes cannot start a request: drop them
    };
    Kind kind = Kind::NeedMore;
    size_t length = 0;
    RequestFrame frame;
};

// Looks for one request at the front of `bytes`. The end of a request is worked out
// from its function code (read/write codes of known shape); for any other code the
// request ends where the line falls quiet, so such a request is only taken once
// `lineQuiet` is true. With `lineQuiet` true the result is never NeedMore: nothing more
// belongs to these bytes. A front that fails its CRC or cannot complete is skipped one
// byte at a time, so a request behind noise in the same burst is still found.
ScanResult scanRequest(std::span<const uint8_t> bytes, bool lineQuiet);

// Standard reply frame: slave id, function code, data, CRC.
std::vector<uint8_t> buildReply(uint8_t slaveId, uint8_t function, std::span<const uint8_t> data);
// Exception reply: slave id, function code | 0x80, exception code, CRC.
std::vector<uint8_t> buildExceptionReply(uint8_t slaveId, uint8_t function, uint8_t exceptionCode);

// CRC-16/MODBUS of the standard frame without its two CRC bytes, low byte first.
void appendCrc(std::vector<uint8_t>& frame);

}  // namespace gripperd::sim
