#pragma once
// The Modbus client: one operation per function code. Each checks its arguments
// before anything is sent, builds the request, runs it through a link and checks
// the reply's data against the request.
//
// Results are the raw reply bytes (registers two bytes each, big-endian; coils
// and inputs packed as Modbus sends them); callers decode them. Some failed
// checks hand back reply bytes together with the error; those are named below.
//
// The K1 twins send the same request in the K1 framing and drain the line after
// a failed exchange, a failed reply check or CRC, or an exception reply.
#include <cstdint>
#include <initializer_list>
#include <span>

#include "modbus/frame.h"
#include "modbus/transporter.h"
#include "util/error.h"

namespace gripperd::modbus {

class Client {
public:
    virtual ~Client() = default;

    // Result: the echoed AND and OR masks (4 bytes).
    virtual Result<Bytes> MaskWriteRegister(uint16_t address, uint16_t andMask, uint16_t orMask) = 0;
    // Quantity 1 to 2000; result: the packed bits without the count byte.
    virtual Result<Bytes> ReadCoils(uint16_t address, uint16_t quantity) = 0;
    virtual Result<Bytes> ReadDiscreteInputs(uint16_t address, uint16_t quantity) = 0;
    // Result: the queued registers (reply data without its 4 header bytes).
    virtual Result<Bytes> ReadFIFOQueue(uint16_t address) = 0;
    // Quantity 1 to 125; result: the registers. On a count mismatch the whole
    // reply data, count byte included, comes back with the error.
    virtual Result<Bytes> ReadHoldingRegisters(uint16_t address, uint16_t quantity) = 0;
    virtual Result<Bytes> ReadHoldingRegisters_K1(uint16_t address, uint16_t quantity) = 0;
    // Quantity 1 to 125; result: the registers (none on a count mismatch).
    virtual Result<Bytes> ReadInputRegisters(uint16_t address, uint16_t quantity) = 0;
    virtual Result<Bytes> ReadInputRegisters_K1(uint16_t address, uint16_t quantity) = 0;
    // Read quantity 1 to 125, write quantity 1 to 121; result: the registers read.
    virtual Result<Bytes> ReadWriteMultipleRegisters(uint16_t readAddress, uint16_t readQuantity, uint16_t writeAddress,
                                                     uint16_t writeQuantity, std::span<const uint8_t> value) = 0;
    // Quantity 1 to 1968; result: the echoed quantity (2 bytes, also returned
    // with the error when it differs from the request).
    virtual Result<Bytes> WriteMultipleCoils(uint16_t address, uint16_t quantity, std::span<const uint8_t> value) = 0;
    // Quantity 1 to 123; result as WriteMultipleCoils.
    virtual Result<Bytes> WriteMultipleRegisters(uint16_t address, uint16_t quantity,
                                                 std::span<const uint8_t> value) = 0;
    virtual Result<Bytes> WriteMultipleRegisters_K1(uint16_t address, uint16_t quantity,
                                                    std::span<const uint8_t> value) = 0;
    // Value 0xFF00 (on) or 0x0000 (off); result: the echoed value (2 bytes, also
    // returned with the error when it differs from the request).
    virtual Result<Bytes> WriteSingleCoil(uint16_t address, uint16_t value) = 0;
    virtual Result<Bytes> WriteSingleRegister(uint16_t address, uint16_t value) = 0;
};

// A client over a packager and a transporter, normally both one link. It holds no
// state besides the two references, so users make one wherever they need it; the
// link must outlive it.
class client final : public Client {
public:
    explicit client(ClientHandler& handler) : packager_(handler), transporter_(handler) {}
    client(const Packager& packager, Transporter& transporter) : packager_(packager), transporter_(transporter) {}

    Result<Bytes> MaskWriteRegister(uint16_t address, uint16_t andMask, uint16_t orMask) override;
    Result<Bytes> ReadCoils(uint16_t address, uint16_t quantity) override;
    Result<Bytes> ReadDiscreteInputs(uint16_t address, uint16_t quantity) override;
    Result<Bytes> ReadFIFOQueue(uint16_t address) override;
    Result<Bytes> ReadHoldingRegisters(uint16_t address, uint16_t quantity) override;
    Result<Bytes> ReadHoldingRegisters_K1(uint16_t address, uint16_t quantity) override;
    Result<Bytes> ReadInputRegisters(uint16_t address, uint16_t quantity) override;
    Result<Bytes> ReadInputRegisters_K1(uint16_t address, uint16_t quantity) override;
    Result<Bytes> ReadWriteMultipleRegisters(uint16_t readAddress, uint16_t readQuantity, uint16_t writeAddress,
                                             uint16_t writeQuantity, std::span<const uint8_t> value) override;
    Result<Bytes> WriteMultipleCoils(uint16_t address, uint16_t quantity, std::span<const uint8_t> value) override;
    Result<Bytes> WriteMultipleRegisters(uint16_t address, uint16_t quantity, std::span<const uint8_t> value) override;
    Result<Bytes> WriteMultipleRegisters_K1(uint16_t address, uint16_t quantity,
                                            std::span<const uint8_t> value) override;
    Result<Bytes> WriteSingleCoil(uint16_t address, uint16_t value) override;
    Result<Bytes> WriteSingleRegister(uint16_t address, uint16_t value) override;

private:
    enum class Framing { standard, k1 };

    // Encode, exchange, verify, decode, refuse exception replies and empty data.
    // The K1 framing drains the line after every failure but the last two.
    Result<ProtocolDataUnit> send(const ProtocolDataUnit& request, Framing framing = Framing::standard);

    Result<Bytes> readBits(uint8_t functionCode, uint16_t address, uint16_t quantity);
    Result<Bytes> readRegisters(Framing framing, uint8_t functionCode, uint16_t address, uint16_t quantity);
    Result<Bytes> writeMultiple(Framing framing, uint8_t functionCode, uint16_t address, uint16_t quantity,
                                uint16_t maxQuantity, std::span<const uint8_t> value);
    Result<Bytes> writeSingle(uint8_t functionCode, uint16_t address, uint16_t value);

    const Packager& packager_;
    Transporter& transporter_;
};

// Request data: 16-bit values, high byte first.
Bytes dataBlock(std::initializer_list<uint16_t> values);
// As dataBlock, then the length of `suffix` (its low 8 bits) and `suffix` itself.
Bytes dataBlockSuffix(std::initializer_list<uint16_t> values, std::span<const uint8_t> suffix);

}  // namespace gripperd::modbus
