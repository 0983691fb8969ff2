#pragma once
// The framing half of the RTU master: request frames in the standard and the K1
// framing, reply checks and decoding. Pure functions over bytes; nothing here
// touches a port, so every rule can be tested and fuzzed on its own.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace gripperd::modbus {

using Bytes = std::vector<uint8_t>;

// Slave id, function code and the two CRC bytes.
inline constexpr size_t rtuMinSize = 4;
// Largest standard frame; also the size of the receive buffer.
inline constexpr size_t rtuMaxSize = 256;
// Slave id, function code | 0x80, exception code, CRC.
inline constexpr size_t rtuExceptionSize = 5;

inline constexpr uint8_t FuncCodeReadCoils = 1;
inline constexpr uint8_t FuncCodeReadDiscreteInputs = 2;
inline constexpr uint8_t FuncCodeReadHoldingRegisters = 3;
inline constexpr uint8_t FuncCodeReadInputRegisters = 4;
inline constexpr uint8_t FuncCodeWriteSingleCoil = 5;
inline constexpr uint8_t FuncCodeWriteSingleRegister = 6;
inline constexpr uint8_t FuncCodeWriteMultipleCoils = 15;
inline constexpr uint8_t FuncCodeWriteMultipleRegisters = 16;
inline constexpr uint8_t FuncCodeMaskWriteRegister = 22;
inline constexpr uint8_t FuncCodeReadWriteMultipleRegisters = 23;
inline constexpr uint8_t FuncCodeReadFIFOQueue = 24;

inline constexpr uint8_t ExceptionCodeIllegalFunction = 1;
inline constexpr uint8_t ExceptionCodeIllegalDataAddress = 2;
inline constexpr uint8_t ExceptionCodeIllegalDataValue = 3;
inline constexpr uint8_t ExceptionCodeServerDeviceFailure = 4;
inline constexpr uint8_t ExceptionCodeAcknowledge = 5;
inline constexpr uint8_t ExceptionCodeServerDeviceBusy = 6;
inline constexpr uint8_t ExceptionCodeMemoryParityError = 8;
inline constexpr uint8_t ExceptionCodeGatewayPathUnavailable = 10;
inline constexpr uint8_t ExceptionCodeGatewayTargetDeviceFailedToRespond = 11;

// The K1 framing puts these two bytes in front of a standard request frame.
inline constexpr uint8_t k1PrefixByte = 0xFF;
inline constexpr size_t k1PrefixSize = 2;

struct ProtocolDataUnit {
    uint8_t FunctionCode = 0;
    Bytes Data;  // multi-byte values big-endian
};

// A reply whose function code is not the request's: normally an exception reply
// (function code | 0x80, then the exception code).
struct ModbusError {
    uint8_t FunctionCode = 0;   // as it came back, bit 7 set for an exception reply
    uint8_t ExceptionCode = 0;  // first reply data byte, 0 when there was none

    // "modbus: exception '2' (illegal data address), function '131'"
    std::string text() const;
    // Of kind modbusException, with ExceptionCode, for an exception reply (bit 7
    // set); a reply of another function is a plain error with the same wording.
    gripperd::Error toError() const;
};

// The name of an exception code as it appears in ModbusError's text; "unknown"
// for codes without a name.
std::string_view exceptionName(uint8_t exceptionCode);

// Framing operations as the client sees them. The link implements them through
// its rtuPackager; tests can put any packager beside a fake transporter.
class Packager {
public:
    virtual ~Packager() = default;
    virtual Result<ProtocolDataUnit> Decode(std::span<const uint8_t> reply) const = 0;
    virtual Result<Bytes> Encode(const ProtocolDataUnit& pdu) const = 0;
    virtual Result<Bytes> Encode_K1(const ProtocolDataUnit& pdu) const = 0;
    virtual gripperd::Error Verify(std::span<const uint8_t> request, std::span<const uint8_t> reply) const = 0;
    virtual gripperd::Error Verify_K1(std::span<const uint8_t> request, std::span<const uint8_t> reply) const = 0;
};

class rtuPackager final : public Packager {
public:
    rtuPackager() = default;
    explicit rtuPackager(uint8_t slaveId) : SlaveId(slaveId) {}

    uint8_t SlaveId = 0;

    Result<ProtocolDataUnit> Decode(std::span<const uint8_t> reply) const override;
    Result<Bytes> Encode(const ProtocolDataUnit& pdu) const override;
    Result<Bytes> Encode_K1(const ProtocolDataUnit& pdu) const override;
    gripperd::Error Verify(std::span<const uint8_t> request, std::span<const uint8_t> reply) const override;
    gripperd::Error Verify_K1(std::span<const uint8_t> request, std::span<const uint8_t> reply) const override;
};

}  // namespace gripperd::modbus
