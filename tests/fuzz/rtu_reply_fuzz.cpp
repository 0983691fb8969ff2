// Whatever a slave answers, in whatever pieces the line delivers it: the link's
// real read steps (at least the minimum frame, the expected length, the cut)
// and then the client's checks must hand back a result or an error, never crash
// or read outside the reply.
//
// Input: the first byte picks the client operation; the rest are the pieces the
// line hands out, each a length byte and that many bytes (the last one may be
// cut short). A length of 0 is a read that times out; past the last piece every
// read times out. A piece longer than the space a read offers is handed out in
// parts, the rest staying on the line as it would in the port.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string_view>

#include "modbus/client.h"
#include "modbus/reply_reader.h"

namespace {

using gripperd::Error;
using gripperd::Result;
using gripperd::modbus::Bytes;

class PieceLine final : public gripperd::modbus::LineReader {
public:
    explicit PieceLine(std::span<const uint8_t> input) {
        while (!input.empty()) {
            const size_t length = std::min<size_t>(input[0], input.size() - 1);
            pieces_.emplace_back(input.begin() + 1, input.begin() + 1 + static_cast<std::ptrdiff_t>(length));
            input = input.subspan(1 + length);
        }
    }

    Result<size_t> read(std::span<uint8_t> buffer) override {
        if (buffer.empty()) __builtin_trap();  // the read steps never ask for nothing
        if (pieces_.empty() || pieces_.front().empty()) {
            if (!pieces_.empty()) pieces_.pop_front();
            return {0, Error::timeout("serial: timeout")};
        }
        Bytes& piece = pieces_.front();
        const size_t n = std::min(piece.size(), buffer.size());
        std::copy_n(piece.begin(), n, buffer.begin());
        piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        if (piece.empty()) pieces_.pop_front();
        return {n, {}};
    }

private:
    std::deque<Bytes> pieces_;
};

// The transport half of a link with its exchanges reading from the pieces. The
// standard exchange formats its diagnostics (into a sink that drops them), as a
// link with a Logger does.
class PieceTransporter final : public gripperd::modbus::Transporter {
public:
    explicit PieceTransporter(PieceLine& line) : line_(line) {}

    gripperd::modbus::LineHold holdLine() override { return {}; }
    void DummyRead_K1(const gripperd::modbus::LineHold&) override { gripperd::modbus::drainLine(line_); }
    Result<Bytes> Send(const gripperd::modbus::LineHold&, std::span<const uint8_t> request) override {
        return checked(request, gripperd::modbus::readReply(line_, request, chattyLog_));
    }
    Result<Bytes> Send_K1(const gripperd::modbus::LineHold&, std::span<const uint8_t> request) override {
        const auto frame = request.subspan(gripperd::modbus::k1PrefixSize);
        return checked(frame, gripperd::modbus::readReply(line_, frame, quietLog_));
    }

private:
    // What a reply handed on must be: never more than a frame; a normal reply
    // of a known length exactly that long; an exception reply at least whole.
    static Result<Bytes> checked(std::span<const uint8_t> request, Result<Bytes> reply) {
        if (!reply.ok()) {
            if (!reply.value.empty()) __builtin_trap();  // no bytes with an error
            return reply;
        }
        const Bytes& r = reply.value;
        if (r.size() < gripperd::modbus::rtuMinSize || r.size() > gripperd::modbus::rtuMaxSize) __builtin_trap();
        const size_t expected = gripperd::modbus::expectedReplyLength(request, r);
        if (r[1] == request[1] && expected <= gripperd::modbus::rtuMaxSize && r.size() != expected) __builtin_trap();
        if (r[1] == (request[1] | 0x80) && r.size() < gripperd::modbus::rtuExceptionSize) __builtin_trap();
        return reply;
    }

    PieceLine& line_;
    const gripperd::modbus::LogSink dropLines_ = [](std::string_view) {};
    const gripperd::modbus::ExchangeLog chattyLog_{dropLines_, true};
    const gripperd::modbus::ExchangeLog quietLog_{dropLines_, false};
};

// A successful operation's result has the size its request asked for.
void expectSize(const Result<Bytes>& result, size_t size) {
    if (result.ok() && result.value.size() != size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    PieceLine line({data + 1, size - 1});
    PieceTransporter transporter(line);
    gripperd::modbus::rtuPackager packager{1};
    gripperd::modbus::client client(packager, transporter);
    const uint8_t values[4] = {0, 1, 0, 2};
    switch (data[0] % 14) {
        case 0:
            expectSize(client.ReadHoldingRegisters_K1(4096, 2), 4);
            break;
        case 1:
            expectSize(client.ReadInputRegisters_K1(512, 2), 4);
            break;
        case 2:
            expectSize(client.WriteMultipleRegisters_K1(4096, 2, values), 2);
            break;
        case 3:
            expectSize(client.ReadHoldingRegisters(4096, 125), 250);
            break;
        case 4:
            expectSize(client.ReadInputRegisters(518, 17), 34);
            break;
        case 5:
            expectSize(client.WriteMultipleRegisters(4100, 2, values), 2);
            break;
        case 6:
            expectSize(client.ReadCoils(0, 2000), 250);
            break;
        case 7:
            expectSize(client.ReadDiscreteInputs(0, 9), 2);
            break;
        case 8:
            expectSize(client.WriteSingleCoil(1, 0xFF00), 2);
            break;
        case 9:
            expectSize(client.WriteSingleRegister(1, 7), 2);
            break;
        case 10:
            expectSize(client.WriteMultipleCoils(0, 16, values), 2);
            break;
        case 11:
            expectSize(client.MaskWriteRegister(1, 0xF0F0, 0x0F0F), 4);
            break;
        case 12:
            expectSize(client.ReadWriteMultipleRegisters(0, 2, 10, 2, values), 4);
            break;
        case 13: {
            // The FIFO reply says its own length: at most a frame less its
            // slave id, function code, two counts and CRC.
            const Result<Bytes> fifo = client.ReadFIFOQueue(5);
            if (fifo.ok() && fifo.value.size() > gripperd::modbus::rtuMaxSize - 8) __builtin_trap();
            break;
        }
    }
    return 0;
}
