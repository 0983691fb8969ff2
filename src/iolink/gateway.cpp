/*
 * Single-register operations on the gateway's port over the Modbus client: one status read, and
 * four writes to the mode-selection and start-handshake registers, all made through
 * writeSingleRegister. Without a client, the read returns an all-zero status and each write
 * returns an error naming its operation. Modbus errors are passed back as the client reports them.
 */
#include "iolink/gateway.h"

#include "krelioTypes/constants.h"
#include "util/big_endian.h"
#include "util/print.h"

namespace gripperd::iolink {

using namespace krelioTypes;

namespace {
Error writeSingleRegister(modbus::Client* client, const char* operation, uint16_t address, uint16_t value) {
    if (!client) return Error(std::string("Error in ") + operation + "() modbus.Client = nil");
    uint8_t bytes[2];
    // The value goes out high byte first, so 0x0001 becomes the bytes 0x00, 0x01.
    putBe16(bytes, 0, value);
    return client->WriteMultipleRegisters_K1(address, 1, bytes).error;
}
}  // namespace

IolStatusRegisterStruct getPortStatus(modbus::Client* client) {
    if (!client) return {};
    auto read = client->ReadInputRegisters_K1(DEVICE1_STATUS_ADDR, 1);
    if (!read.ok()) {
        printWords("getPortStatus() err ", read.error.text());
        return {};
    }
    // A reply of fewer than two bytes cannot hold the register, so it is reported like a failed
    // read instead of being indexed past its end.
    if (read.value.size() < 2) {
        printWords("getPortStatus() err ", "short reply of " + std::to_string(read.value.size()) + " bytes");
        return {};
    }
    return IolStatusRegisterStruct{read.value[0], read.value[1]};
}

Error setIOModulationMode(modbus::Client* client) {
    return writeSingleRegister(client, "setIOModulationMode", DEVICE1_MODE_SELECTION_ADDR,
                               DEVICE_MODE_SELECT_IO_MODULATION);
}

Error setIOLinkOverModbusMode(modbus::Client* client) {
    return writeSingleRegister(client, "setIOLinkOverModbusMode", DEVICE1_MODE_SELECTION_ADDR,
                               DEVICE_MODE_SELECT_IOLINK_OVER_MODBUS);
}

Error setIOLinkOverModbusStartHandshake(modbus::Client* client) {
    return writeSingleRegister(client, "setIOLinkOverModbusStartHandshake", DEVICE1_IOL_START_HANDSHAKE_ADDR,
                               DEVICE_IOL_START_HANDSHAKE_SET);
}

Error setIOLinkOverModbusClearHandshake(modbus::Client* client) {
    return writeSingleRegister(client, "setIOLinkOverModbusClearHandshake", DEVICE1_IOL_START_HANDSHAKE_ADDR,
                               DEVICE_IOL_START_HANDSHAKE_CLEAR);
}

}  // namespace gripperd::iolink
