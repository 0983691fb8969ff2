#pragma once
// CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF, no final XOR).
// On the wire the low byte goes first.
#include <cstddef>
#include <cstdint>
#include <span>

namespace gripperd::modbus {

uint16_t crc16(std::span<const uint8_t> bytes);

}  // namespace gripperd::modbus
