/*
 * Implements the Modbus client's operations on top of one private send routine. Each public
 * operation checks its arguments, then hands a request to send, which holds the transporter's line
 * for the whole exchange, encodes, verifies and decodes the reply, and turns an exception reply or
 * empty data into an error. Back in the operation, the reply data are checked against the request:
 * a leading count byte for reads, or an echo of the address and the value or quantity for writes.
 * Only the bytes that follow the checked header are returned.
 */
#include "modbus/client.h"

#include <fmt/format.h>

#include "util/big_endian.h"

namespace gripperd::modbus {

namespace {

// Per-request quantity limits of the Modbus application protocol; the write half of
// read/write-multiple allows fewer registers than a plain multiple write because its request
// header is longer.
constexpr uint16_t maxReadBits = 2000;
constexpr uint16_t maxReadRegisters = 125;
constexpr uint16_t maxWriteCoils = 1968;
constexpr uint16_t maxWriteRegisters = 123;
constexpr uint16_t maxReadWriteWriteRegisters = 121;
constexpr uint16_t maxFifoCount = 31;
// The only two values a single-coil write may carry; any other value is refused before anything is
// sent.
constexpr uint16_t coilOn = 0xFF00;
constexpr uint16_t coilOff = 0x0000;

Error quantityError(uint16_t quantity, uint16_t max) {
    return Error(fmt::format("modbus: quantity '{}' must be between '{}' and '{}',", quantity, 1, max));
}

// Quantity 0 is refused as well, so each read or write covers at least one item.
bool inRange(uint16_t quantity, uint16_t max) { return quantity >= 1 && quantity <= max; }

// The first data byte counts the bytes behind it.
Error countError(const Bytes& data) {
    // send never returns empty data, so data[0] exists here; for example, data {4, a, b, c, d}
    // passes because 4 bytes follow the count.
    const size_t following = data.size() - 1;
    if (following == data[0]) return {};
    return Error(fmt::format("modbus: response data size '{}' does not match count '{}'", following, data[0]));
}

Error sizeError(const Bytes& data, size_t expected) {
    return Error(fmt::format("modbus: response data size '{}' does not match expected '{}'", data.size(), expected));
}

Error mismatch(std::string_view what, uint16_t echoed, uint16_t requested) {
    return Error(fmt::format("modbus: response {} '{}' does not match request '{}'", what, echoed, requested));
}

// Write replies echo the address and then the value (single writes) or the
// quantity (multiple writes); the echoed second half is the result.
Result<Bytes> echoCheck(const Bytes& data, uint16_t address, std::string_view what, uint16_t requested) {
    // Example: address 0x0010 and quantity 2 expect {0x00,0x10,0x00,0x02}; the result is
    // {0x00,0x02}. A wrong address returns no bytes, while a wrong value or quantity returns the
    // echoed two bytes together with the error.
    if (data.size() != 4) return {Bytes{}, sizeError(data, 4)};
    const uint16_t echoedAddress = getBe16(data, 0);
    if (echoedAddress != address) return {Bytes{}, mismatch("address", echoedAddress, address)};
    Bytes echoed(data.begin() + 2, data.end());
    const uint16_t echoedValue = getBe16(data, 2);
    if (echoedValue != requested) return {std::move(echoed), mismatch(what, echoedValue, requested)};
    return {std::move(echoed), {}};
}

}  // namespace

Bytes dataBlock(std::initializer_list<uint16_t> values) {
    Bytes out;
    out.reserve(values.size() * 2);
    // Example: dataBlock({0x0010, 3}) gives {0x00,0x10,0x00,0x03}.
    for (uint16_t v : values) appendBe16(out, v);
    return out;
}

Bytes dataBlockSuffix(std::initializer_list<uint16_t> values, std::span<const uint8_t> suffix) {
    Bytes out = dataBlock(values);
    // Only the low 8 bits of the length go into the count byte; a 4-byte suffix gives 4.
    out.push_back(static_cast<uint8_t>(suffix.size() & 0xFF));
    out.insert(out.end(), suffix.begin(), suffix.end());
    return out;
}

Result<ProtocolDataUnit> client::send(const ProtocolDataUnit& request, Framing framing) {
    // The framing chooses the encoder, the exchange and the verifier, and decides whether a
    // failure drains the line.
    const bool k1 = framing == Framing::k1;
    Result<Bytes> frame = k1 ? packager_.Encode_K1(request) : packager_.Encode(request);
    if (!frame.ok()) return {ProtocolDataUnit{}, frame.error};

    ProtocolDataUnit reply;
    {
        // One hold from the write to the end of the read and, on the K1 path,
        // through the drain of a failed exchange.
        LineHold line = transporter_.holdLine();
        // Every failure while the line is held goes through here, so on the K1 path the drain
        // happens before the hold is released and no other exchange can read the leftover bytes.
        auto failed = [&](Error error) -> Result<ProtocolDataUnit> {
            if (k1) transporter_.DummyRead_K1(line);
            return {ProtocolDataUnit{}, std::move(error)};
        };

        Result<Bytes> answer = k1 ? transporter_.Send_K1(line, frame.value) : transporter_.Send(line, frame.value);
        if (!answer.ok()) return failed(answer.error);
        Error verified =
            k1 ? packager_.Verify_K1(frame.value, answer.value) : packager_.Verify(frame.value, answer.value);
        if (verified) return failed(verified);
        Result<ProtocolDataUnit> decoded = packager_.Decode(answer.value);
        if (!decoded.ok()) return failed(decoded.error);
        // A different function code means an exception reply, whose first data byte is the
        // exception code; 0 stands in when the reply has no data.
        if (decoded.value.FunctionCode != request.FunctionCode) {
            const uint8_t exceptionCode = decoded.value.Data.empty() ? 0 : decoded.value.Data[0];
            return failed(ModbusError{decoded.value.FunctionCode, exceptionCode}.toError());
        }
        reply = std::move(decoded.value);
    }
    // A well-formed reply without data leaves nothing on the line to drain.
    if (reply.Data.empty()) return {ProtocolDataUnit{}, Error("modbus: response data is empty")};
    return {std::move(reply), {}};
}

// Shared by coils and discrete inputs; the result is the packed bits without the leading count
// byte.
Result<Bytes> client::readBits(uint8_t functionCode, uint16_t address, uint16_t quantity) {
    if (!inRange(quantity, maxReadBits)) return {Bytes{}, quantityError(quantity, maxReadBits)};
    Result<ProtocolDataUnit> reply = send({functionCode, dataBlock({address, quantity})});
    if (!reply.ok()) return {Bytes{}, reply.error};
    const Bytes& data = reply.value.Data;
    if (Error e = countError(data)) return {Bytes{}, e};
    return {Bytes(data.begin() + 1, data.end()), {}};
}

Result<Bytes> client::readRegisters(Framing framing, uint8_t functionCode, uint16_t address, uint16_t quantity) {
    if (!inRange(quantity, maxReadRegisters)) return {Bytes{}, quantityError(quantity, maxReadRegisters)};
    Result<ProtocolDataUnit> reply = send({functionCode, dataBlock({address, quantity})}, framing);
    if (!reply.ok()) return {Bytes{}, reply.error};
    Bytes& data = reply.value.Data;
    // Only holding-register reads return the reply data, count byte included, together with the
    // error.
    if (Error e = countError(data)) {
        // Holding-register readers get the reply data to look at; input-register
        // readers get nothing.
        if (functionCode == FuncCodeReadHoldingRegisters) return {std::move(data), e};
        return {Bytes{}, e};
    }
    return {Bytes(data.begin() + 1, data.end()), {}};
}

Result<Bytes> client::writeMultiple(Framing framing, uint8_t functionCode, uint16_t address, uint16_t quantity,
                                    uint16_t maxQuantity, std::span<const uint8_t> value) {
    // maxQuantity is supplied by the caller (1968 for coils, 123 for registers), so one path
    // serves both kinds of multiple write.
    if (!inRange(quantity, maxQuantity)) return {Bytes{}, quantityError(quantity, maxQuantity)};
    // The byte count is the length of the bytes given; it is not compared with
    // the quantity, so callers may send what the device wants.
    Result<ProtocolDataUnit> reply = send({functionCode, dataBlockSuffix({address, quantity}, value)}, framing);
    if (!reply.ok()) return {Bytes{}, reply.error};
    return echoCheck(reply.value.Data, address, "quantity", quantity);
}

Result<Bytes> client::writeSingle(uint8_t functionCode, uint16_t address, uint16_t value) {
    // Used for both coil and register single writes; WriteSingleCoil validates the value before it
    // gets here.
    Result<ProtocolDataUnit> reply = send({functionCode, dataBlock({address, value})});
    if (!reply.ok()) return {Bytes{}, reply.error};
    return echoCheck(reply.value.Data, address, "value", value);
}

Result<Bytes> client::ReadCoils(uint16_t address, uint16_t quantity) {
    return readBits(FuncCodeReadCoils, address, quantity);
}

Result<Bytes> client::ReadDiscreteInputs(uint16_t address, uint16_t quantity) {
    return readBits(FuncCodeReadDiscreteInputs, address, quantity);
}

Result<Bytes> client::ReadHoldingRegisters(uint16_t address, uint16_t quantity) {
    return readRegisters(Framing::standard, FuncCodeReadHoldingRegisters, address, quantity);
}

Result<Bytes> client::ReadHoldingRegisters_K1(uint16_t address, uint16_t quantity) {
    return readRegisters(Framing::k1, FuncCodeReadHoldingRegisters, address, quantity);
}

Result<Bytes> client::ReadInputRegisters(uint16_t address, uint16_t quantity) {
    return readRegisters(Framing::standard, FuncCodeReadInputRegisters, address, quantity);
}

Result<Bytes> client::ReadInputRegisters_K1(uint16_t address, uint16_t quantity) {
    return readRegisters(Framing::k1, FuncCodeReadInputRegisters, address, quantity);
}

Result<Bytes> client::WriteMultipleCoils(uint16_t address, uint16_t quantity, std::span<const uint8_t> value) {
    return writeMultiple(Framing::standard, FuncCodeWriteMultipleCoils, address, quantity, maxWriteCoils, value);
}

Result<Bytes> client::WriteMultipleRegisters(uint16_t address, uint16_t quantity, std::span<const uint8_t> value) {
    return writeMultiple(Framing::standard, FuncCodeWriteMultipleRegisters, address, quantity, maxWriteRegisters,
                         value);
}

Result<Bytes> client::WriteMultipleRegisters_K1(uint16_t address, uint16_t quantity, std::span<const uint8_t> value) {
    return writeMultiple(Framing::k1, FuncCodeWriteMultipleRegisters, address, quantity, maxWriteRegisters, value);
}

Result<Bytes> client::WriteSingleCoil(uint16_t address, uint16_t value) {
    if (value != coilOn && value != coilOff) {
        return fail<Bytes>(fmt::format("modbus: state '{}' must be either 0xFF00 (ON) or 0x0000 (OFF)", value));
    }
    return writeSingle(FuncCodeWriteSingleCoil, address, value);
}

Result<Bytes> client::WriteSingleRegister(uint16_t address, uint16_t value) {
    return writeSingle(FuncCodeWriteSingleRegister, address, value);
}

Result<Bytes> client::MaskWriteRegister(uint16_t address, uint16_t andMask, uint16_t orMask) {
    Result<ProtocolDataUnit> reply = send({FuncCodeMaskWriteRegister, dataBlock({address, andMask, orMask})});
    if (!reply.ok()) return {Bytes{}, reply.error};
    const Bytes& data = reply.value.Data;
    // The reply echoes address, AND mask and OR mask, two bytes each; the result drops the address
    // and keeps the two masks.
    if (data.size() != 6) return {Bytes{}, sizeError(data, 6)};
    if (uint16_t echoed = getBe16(data, 0); echoed != address) return {Bytes{}, mismatch("address", echoed, address)};
    if (uint16_t echoed = getBe16(data, 2); echoed != andMask) return {Bytes{}, mismatch("AND-mask", echoed, andMask)};
    if (uint16_t echoed = getBe16(data, 4); echoed != orMask) return {Bytes{}, mismatch("OR-mask", echoed, orMask)};
    return {Bytes(data.begin() + 2, data.end()), {}};
}

Result<Bytes> client::ReadWriteMultipleRegisters(uint16_t readAddress, uint16_t readQuantity, uint16_t writeAddress,
                                                 uint16_t writeQuantity, std::span<const uint8_t> value) {
    // Both quantities are checked before anything is sent, so a bad write quantity never reaches
    // the line.
    if (!inRange(readQuantity, maxReadRegisters)) {
        return fail<Bytes>(fmt::format("modbus: quantity to read '{}' must be between '{}' and '{}',", readQuantity, 1,
                                       maxReadRegisters));
    }
    if (!inRange(writeQuantity, maxReadWriteWriteRegisters)) {
        return fail<Bytes>(fmt::format("modbus: quantity to write '{}' must be between '{}' and '{}',", writeQuantity,
                                       1, maxReadWriteWriteRegisters));
    }
    Result<ProtocolDataUnit> reply =
        send({FuncCodeReadWriteMultipleRegisters,
              dataBlockSuffix({readAddress, readQuantity, writeAddress, writeQuantity}, value)});
    if (!reply.ok()) return {Bytes{}, reply.error};
    const Bytes& data = reply.value.Data;
    // The reply carries only the registers read, behind a one-byte count, as plain reads do.
    if (Error e = countError(data)) return {Bytes{}, e};
    return {Bytes(data.begin() + 1, data.end()), {}};
}

Result<Bytes> client::ReadFIFOQueue(uint16_t address) {
    Result<ProtocolDataUnit> reply = send({FuncCodeReadFIFOQueue, dataBlock({address})});
    if (!reply.ok()) return {Bytes{}, reply.error};
    const Bytes& data = reply.value.Data;
    // Four bytes is the smallest valid reply: a two-byte byte count followed by a two-byte FIFO
    // count, with no registers.
    if (data.size() < 4) {
        return fail<Bytes>(fmt::format("modbus: response data size '{}' is less than expected '{}'", data.size(), 4));
    }
    // The byte count covers what follows it: the FIFO count and the registers.
    const uint16_t count = getBe16(data, 0);
    if (count != data.size() - 2) {
        return fail<Bytes>(
            fmt::format("modbus: response data size '{}' does not match count '{}'", data.size() - 1, count));
    }
    const uint16_t fifoCount = getBe16(data, 2);
    // A reply that reports more than 31 queued registers is refused even when its byte count
    // agrees.
    if (fifoCount > maxFifoCount) {
        return fail<Bytes>(
            fmt::format("modbus: fifo count '{}' is greater than expected '{}'", fifoCount, maxFifoCount));
    }
    // Only the register bytes behind the two 16-bit counts are returned.
    return {Bytes(data.begin() + 4, data.end()), {}};
}

}  // namespace gripperd::modbus
