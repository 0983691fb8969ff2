/*
 * Runs one request against the module's registers, after first bringing DevicePorts and
 * IolinkGateway up to `now`. Function 3 reads holding registers, 4 reads input registers and 16
 * writes multiple registers; any other code gets exception 1. Each register goes to the ports when
 * they serve it and to the gateway otherwise. A write checks every register before it changes any,
 * then commits both sides at `now`. A reply holds either an exception code with no data, or the
 * bytes that follow the function code.
 */
#include "modbus_slave.h"

#include <optional>

#include "util/big_endian.h"

namespace gripperd::sim {

namespace {

constexpr uint8_t kIllegalFunction = 1, kIllegalAddress = 2, kIllegalValue = 3;

SlaveReply exception(uint8_t code) { return {code, {}}; }

SlaveReply readRegisters(const DevicePorts& ports, const IolinkGateway& gateway, bool input,
                         std::span<const uint8_t> data) {
    if (data.size() != 4) return exception(kIllegalValue);
    const uint16_t address = getBe16(data, 0);
    const uint16_t count = getBe16(data, 2);
    // The cap of 125 keeps the byte count within one byte: 125 registers give 250.
    if (count < 1 || count > 125) return exception(kIllegalValue);

    SlaveReply reply;
    reply.data.push_back(static_cast<uint8_t>(2 * count));
    // The counter is 32 bits so that a range running past 0xFFFF stops rather than wrapping. For
    // example, address 0xFFFF with count 2 reaches a = 0x10000 and returns exception 2.
    for (uint32_t a = address; a < uint32_t{address} + count; ++a) {
        if (a > 0xFFFF) return exception(kIllegalAddress);
        const auto reg = static_cast<uint16_t>(a);
        std::optional<uint16_t> value = input ? ports.readInput(reg) : ports.readHolding(reg);
        if (!value) value = input ? gateway.readInput(reg) : gateway.readHolding(reg);
        // A register that neither side serves fails the whole read, and the bytes gathered so far
        // are dropped.
        if (!value) return exception(kIllegalAddress);
        appendBe16(reply.data, *value);
    }
    return reply;
}

SlaveReply writeRegisters(DevicePorts& ports, IolinkGateway& gateway, std::span<const uint8_t> data, TimePoint now) {
    if (data.size() < 5) return exception(kIllegalValue);
    const uint16_t address = getBe16(data, 0);
    const uint16_t count = getBe16(data, 2);
    const uint8_t byteCount = data[4];
    // For count 2 the byte count must be 4 and the data 9 bytes long. With 123 registers the byte
    // count is 246.
    if (count < 1 || count > 123 || byteCount != 2 * count || data.size() != size_t{5} + byteCount) {
        return exception(kIllegalValue);
    }
    // Address 0xFFFF with count 1 ends exactly at 0x10000 and passes. With count 2 it fails.
    if (uint32_t{address} + count > 0x10000) return exception(kIllegalAddress);

    // An illegal address returns at once. Any other nonzero code is kept, the last one winning,
    // and it is reported only after every register has been checked, so an address fault anywhere
    // outranks a value fault.
    uint8_t worst = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const auto reg = static_cast<uint16_t>(address + i);
        // Registers the ports serve get no check here.
        if (ports.servesHolding(reg)) continue;
        const uint8_t code = gateway.checkWrite(reg, getBe16(data, 5 + 2 * size_t{i}));
        if (code == kIllegalAddress) return exception(kIllegalAddress);
        if (code != 0) worst = code;
    }
    if (worst != 0) return exception(worst);

    for (uint16_t i = 0; i < count; ++i) {
        const auto reg = static_cast<uint16_t>(address + i);
        const uint16_t value = getBe16(data, 5 + 2 * size_t{i});
        if (ports.servesHolding(reg)) {
            ports.writeHolding(reg, value);
        } else {
            gateway.writeHolding(reg, value);
        }
    }
    // Both sides commit only after every register has been written.
    ports.commit(now);
    gateway.commit(now);

    SlaveReply reply;
    appendBe16(reply.data, address);
    appendBe16(reply.data, count);
    return reply;
}

}  // namespace

SlaveReply executeRequest(DevicePorts& ports, IolinkGateway& gateway, uint8_t function, std::span<const uint8_t> data,
                          TimePoint now) {
    // The jaws where they are now, so that a read sees them between two of their events.
    ports.advance(now);
    gateway.advance(now);
    switch (function) {
        case 3:
            return readRegisters(ports, gateway, false, data);
        case 4:
            return readRegisters(ports, gateway, true, data);
        case 16:
            return writeRegisters(ports, gateway, data, now);
        default:
            return exception(kIllegalFunction);
    }
}

}  // namespace gripperd::sim
