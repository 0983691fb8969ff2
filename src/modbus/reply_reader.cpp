#include "modbus/reply_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "util/big_endian.h"
#include "util/hex.h"

namespace gripperd::modbus {

namespace {

// Slave id, function code, the two-byte byte count and the CRC around a FIFO
// reply's counted bytes.
constexpr size_t fifoFrameOverhead = 6;

// The receive buffer of one exchange and how much of it has come.
struct ReplyBuffer {
    std::array<uint8_t, rtuMaxSize> bytes{};
    size_t count = 0;

    std::span<const uint8_t> received() const { return std::span(bytes).first(count); }
    // Drops whatever came behind the first `length` bytes.
    void cutTo(size_t length) { count = std::min(count, length); }
};

// The one read loop of the link: reads what is there, up to the buffer's end,
// until at least `atLeast` bytes are in. Asking for no more than the missing
// count would leave a byte that came with the last piece in the port, where it
// becomes byte 0 of the next reply. The count grows by what came even when a
// read fails.
Error readAtLeast(LineReader& line, ReplyBuffer& reply, size_t atLeast) {
    atLeast = std::min(atLeast, reply.bytes.size());
    while (reply.count < atLeast) {
        Result<size_t> got = line.read(std::span(reply.bytes).subspan(reply.count));
        if (!got.ok()) return got.error;
        reply.count += got.value;
    }
    return {};
}

enum class ReplyKind { normal, exception, foreign };

// What byte 1 of the reply says it is, against the request's function code.
ReplyKind replyKind(std::span<const uint8_t> request, std::span<const uint8_t> header) {
    const uint8_t function = request.size() > 1 ? request[1] : 0;
    if (header.size() < 2) return ReplyKind::foreign;
    if (header[1] == function) return ReplyKind::normal;
    if (header[1] == (function | 0x80)) return ReplyKind::exception;
    return ReplyKind::foreign;
}

}  // namespace

size_t calculateResponseLength(std::span<const uint8_t> request) {
    if (request.size() < 2) return rtuMinSize;
    const size_t count = request.size() >= 6 ? size_t{getBe16(request, 4)} : 0;
    switch (request[1]) {
        case FuncCodeReadCoils:
        case FuncCodeReadDiscreteInputs:
            return rtuExceptionSize + count / 8 + (count % 8 != 0 ? 1 : 0);
        case FuncCodeReadHoldingRegisters:
        case FuncCodeReadInputRegisters:
        case FuncCodeReadWriteMultipleRegisters:
            return rtuExceptionSize + 2 * count;
        case FuncCodeWriteSingleCoil:
        case FuncCodeWriteSingleRegister:
        case FuncCodeWriteMultipleCoils:
        case FuncCodeWriteMultipleRegisters:
            return 8;
        case FuncCodeMaskWriteRegister:
            return 10;
        default:
            return rtuMinSize;
    }
}

size_t expectedReplyLength(std::span<const uint8_t> request, std::span<const uint8_t> header) {
    // A FIFO reply says its own length in its header: byte count, then that many
    // bytes, then the CRC. The request cannot tell it; without this the reply
    // would always be cut short.
    const bool fifoReply = request.size() > 1 && request[1] == FuncCodeReadFIFOQueue && header.size() >= rtuMinSize &&
                           header[1] == FuncCodeReadFIFOQueue;
    if (fifoReply) return fifoFrameOverhead + getBe16(header, 2);
    return calculateResponseLength(request);
}

void ExchangeLog::sleeping(std::chrono::microseconds wait) const {
    if (sink_) print(fmt::format("modbus: sleep for {} ", std::chrono::nanoseconds(wait).count()));
}

void ExchangeLog::slept() const {
    if (sink_) print("modbus: sleep done ");
}

void ExchangeLog::uncut(std::span<const uint8_t> received, size_t expected) const {
    if (!sink_) return;
    print(fmt::format("modbus: uncut received {} bytes", received.size()));
    if (received.size() > expected) {
        print(fmt::format("modbus: uncut received {}  , expected bytesToRead = {}", toHex(received, " "), expected));
    }
}

void ExchangeLog::received(std::span<const uint8_t> reply, size_t expected) const {
    if (sink_) print(fmt::format("modbus: received {}  , expected bytesToRead = {}", toHex(reply, " "), expected));
}

Result<Bytes> readReply(LineReader& line, std::span<const uint8_t> request, const ExchangeLog& log) {
    ReplyBuffer reply;
    if (Error e = readAtLeast(line, reply, rtuMinSize)) return {Bytes{}, e};
    const size_t expected = expectedReplyLength(request, reply.received());

    Error held;  // a failed completion read, reported after the bookkeeping
    switch (replyKind(request, reply.received())) {
        case ReplyKind::normal:
            if (reply.count < expected && expected >= rtuExceptionSize && expected <= rtuMaxSize) {
                held = readAtLeast(line, reply, expected);
            }
            log.uncut(reply.received(), expected);
            reply.cutTo(expected);  // a stale or stray byte behind the reply
            break;
        case ReplyKind::exception:
            if (reply.count < rtuExceptionSize) {
                held = readAtLeast(line, reply, rtuExceptionSize);
                reply.cutTo(rtuExceptionSize);  // a stray byte that came with the last piece
            }
            break;
        case ReplyKind::foreign:  // handed on as it came, for the checks to refuse
            break;
    }
    if (held) return {Bytes{}, held};

    log.received(reply.received(), expected);
    return {Bytes(reply.received().begin(), reply.received().end()), {}};
}

void drainLine(LineReader& line) {
    ReplyBuffer swallowed;
    (void)readAtLeast(line, swallowed, swallowed.bytes.size());  // the time-out is how a drain ends
}

}  // namespace gripperd::modbus
