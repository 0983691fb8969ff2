#pragma once
// The thin layer between the gripper logic and the Modbus client: reads and
// writes of the command and status words, their reply records, and the
// last-data cache of each device. It never opens or closes a link.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "krelioTypes/hmi_records.h"
#include "krelioTypes/last_data.h"
#include "modbus/client.h"

namespace gripperd::gripper {

using LastDataTable = std::array<krelioTypes::HubRegistersLastDataStruct, 3>;
using modbus::Bytes;

// One K1 read; reads of the four device words also update the cache: the bytes
// read, or four zero bytes after a failed read, so no stale word stays.
Result<Bytes> extendedClientReadInputRegisters(uint16_t modbusRegisterAddr, uint16_t modbusRegisterCount,
                                               modbus::Client& client, LastDataTable& cache);
Result<Bytes> extendedClientReadHoldingRegisters(uint16_t modbusRegisterAddr, uint16_t modbusRegisterCount,
                                                 modbus::Client& client, LastDataTable& cache);

// A reply's time fields: its command came in at `timeIn` (a makeTimestamp())
// and took until now.
void stampResponseTimes(krelioTypes::GripperResponseStruct& response, int64_t timeIn);

// The answer of a command whose link could not be used: why in the text, no
// register data, the result `code`, and the fail message such answers have
// always carried.
void setNoLinkAnswer(krelioTypes::GripperResponseStruct& response, const std::string& text, const std::string& code);

// Reply records "RIR", "RHR" and "WHR".
krelioTypes::GripperResponseStruct readInputRegisters(uint16_t modbusRegisterAddr, uint16_t modbusRegisterCount,
                                                      modbus::Client& client, LastDataTable& cache);
krelioTypes::GripperResponseStruct readHoldingRegisters(uint16_t modbusRegisterAddr, uint16_t modbusRegisterCount,
                                                        modbus::Client& client, LastDataTable& cache);
// `dataToSend` is standard Base64; its decoded bytes go out as they are.
krelioTypes::GripperResponseStruct writeHoldingRegisters(uint16_t modbusRegisterAddr, uint16_t modbusRegisterCount,
                                                         const std::string& dataToSend, modbus::Client& client);

struct ReadModifyWriteResult {
    krelioTypes::GripperResponseStruct response;
    Bytes results;
};

// new word = (old word AND commandResetMask) OR commandBits, written, then read
// back: results are the bytes read back.
ReadModifyWriteResult readModifyWriteHoldingRegisters(uint16_t modbusRegisterAddr, uint16_t modbusRegisterCount,
                                                      uint32_t commandResetMask, uint32_t commandBits,
                                                      modbus::Client& client, LastDataTable& cache);
// As above without the read-back: results are the word written, or the word
// read before a failed write.
ReadModifyWriteResult readModifyWriteHoldingRegisters_v2(uint16_t modbusRegisterAddr, uint16_t modbusRegisterCount,
                                                         uint32_t commandResetMask, uint32_t commandBits,
                                                         modbus::Client& client, LastDataTable& cache);

// Bytes 0..3 as a big-endian word, or nothing when fewer than four came.
std::optional<uint32_t> wordOf(const Bytes& bytes);
Bytes bytesOf(uint32_t word);

}  // namespace gripperd::gripper
