// Whatever a slave answers: every client operation must hand back a result or
// an error, never crash or read outside the reply. The first input byte picks
// the operation, the rest is the reply frame the line delivered.
#include <cstddef>
#include <cstdint>

#include "modbus/client.h"

namespace {

using gripperd::modbus::Bytes;

class ReplayTransporter final : public gripperd::modbus::Transporter {
public:
    Bytes reply;
    gripperd::modbus::LineHold holdLine() override { return {}; }
    void DummyRead_K1(const gripperd::modbus::LineHold&) override {}
    gripperd::Result<Bytes> Send(const gripperd::modbus::LineHold&, std::span<const uint8_t>) override {
        return {reply, {}};
    }
    gripperd::Result<Bytes> Send_K1(const gripperd::modbus::LineHold&, std::span<const uint8_t>) override {
        return {reply, {}};
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    gripperd::modbus::rtuPackager packager{1};
    ReplayTransporter transporter;
    transporter.reply.assign(data + 1, data + size);
    gripperd::modbus::client client(packager, transporter);
    const uint8_t values[4] = {0, 1, 0, 2};
    switch (data[0] % 14) {
        case 0:
            (void)client.ReadHoldingRegisters_K1(4096, 2);
            break;
        case 1:
            (void)client.ReadInputRegisters_K1(512, 2);
            break;
        case 2:
            (void)client.WriteMultipleRegisters_K1(4096, 2, values);
            break;
        case 3:
            (void)client.ReadHoldingRegisters(4096, 125);
            break;
        case 4:
            (void)client.ReadInputRegisters(518, 17);
            break;
        case 5:
            (void)client.WriteMultipleRegisters(4100, 2, values);
            break;
        case 6:
            (void)client.ReadCoils(0, 2000);
            break;
        case 7:
            (void)client.ReadDiscreteInputs(0, 9);
            break;
        case 8:
            (void)client.WriteSingleCoil(1, 0xFF00);
            break;
        case 9:
            (void)client.WriteSingleRegister(1, 7);
            break;
        case 10:
            (void)client.WriteMultipleCoils(0, 16, values);
            break;
        case 11:
            (void)client.MaskWriteRegister(1, 0xF0F0, 0x0F0F);
            break;
        case 12:
            (void)client.ReadWriteMultipleRegisters(0, 2, 10, 2, values);
            break;
        case 13:
            (void)client.ReadFIFOQueue(5);
            break;
    }
    return 0;
}
