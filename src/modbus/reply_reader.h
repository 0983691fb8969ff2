#pragma once
// Reading one reply off the line, the steps every exchange of a link takes after
// its wait: at least the minimum frame, then, by what byte 1 says, a normal reply
// completed to its expected length with any surplus cut off, an exception reply
// completed to its five bytes, or anything else handed on as it came.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "modbus/frame.h"
#include "modbus/line_reader.h"
#include "modbus/serial_port.h"
#include "util/error.h"

namespace gripperd::modbus {

// Expected reply length from the request's function code (byte 1) and quantity
// (bytes 4 and 5). Function codes it cannot tell, 24 included, give the minimum.
size_t calculateResponseLength(std::span<const uint8_t> request);
// The length a normal reply to `request` should have once its header (the
// first bytes that came) is in: the function-code table above, except for a
// FIFO reply, which announces its own length in its header.
size_t expectedReplyLength(std::span<const uint8_t> request, std::span<const uint8_t> header);

// The diagnostic lines of one exchange, kept out of its steps. Only a standard
// exchange on a link with a Logger prints: the K1 exchange runs continuously in
// the IO-Link cycle. Nothing is formatted when nothing prints.
class ExchangeLog {
public:
    ExchangeLog(const LogSink& sink, bool chatty) : sink_(chatty && sink ? &sink : nullptr) {}

    void sleeping(std::chrono::microseconds wait) const;
    void slept() const;
    // A normal reply before its surplus is cut.
    void uncut(std::span<const uint8_t> received, size_t expected) const;
    void received(std::span<const uint8_t> reply, size_t expected) const;

private:
    void print(std::string_view line) const { (*sink_)(line); }

    const LogSink* sink_;
};

// Reads the reply to `request` (a standard frame: a K1 request without its
// prefix) from `line`. A failed read ends it with that read's error and no reply.
Result<Bytes> readReply(LineReader& line, std::span<const uint8_t> request, const ExchangeLog& log);

// Reads and drops whatever is still arriving, until a receive buffer's worth has
// come or a read fails (with a read time-out: the line has been quiet that long).
void drainLine(LineReader& line);

}  // namespace gripperd::modbus
