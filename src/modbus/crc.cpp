/*
 * Computes a byte span's CRC-16 byte by byte through a 256-entry table that makeTable fills at
 * compile time.
 */
#include "modbus/crc.h"

#include <array>

namespace gripperd::modbus {

namespace {
constexpr std::array<uint16_t, 256> makeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}
constexpr auto kTable = makeTable();
}  // namespace

uint16_t crc16(std::span<const uint8_t> bytes) {
    uint16_t crc = 0xFFFF;
    // Each step indexes the table with the running value's low byte xor the input byte, then
    // shifts the rest down.
    for (uint8_t b : bytes) crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ b) & 0xFF]);
    return crc;
}

}  // namespace gripperd::modbus
