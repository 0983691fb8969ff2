#include "serial_line_floor.h"

#include <fmt/format.h>

#include "modbus/frame.h"
#include "modbus/reply_reader.h"
#include "modbus/rtu_client_handler.h"

namespace gripperd::bench {

namespace {

void appendBe16(modbus::Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// The request's data as the daemon's client builds it for the functions the
// daemon uses; other functions are logged with their data as it came.
modbus::Bytes requestData(const sim::RequestLogEntry& entry) {
    modbus::Bytes data;
    switch (entry.function) {
        case modbus::FuncCodeReadHoldingRegisters:
        case modbus::FuncCodeReadInputRegisters:
            appendBe16(data, entry.address);
            appendBe16(data, entry.count);
            break;
        case modbus::FuncCodeWriteMultipleRegisters:
            appendBe16(data, entry.address);
            appendBe16(data, entry.count);
            data.push_back(static_cast<uint8_t>(entry.data.size()));
            data.insert(data.end(), entry.data.begin(), entry.data.end());
            break;
        default:
            data = entry.data;
    }
    return data;
}

}  // namespace

ExchangeFloor exchangeFloor(const sim::RequestLogEntry& entry) {
    // A link that is never opened: only its framing and its wait are wanted.
    const modbus::RTUClientHandler link(modbus::daemonLinkSettings("/dev/null"), nullptr);
    const modbus::ProtocolDataUnit pdu{entry.function, requestData(entry)};
    const bool k1 = entry.framing == sim::Framing::K1;
    const Result<modbus::Bytes> frame = k1 ? link.Encode_K1(pdu) : link.Encode(pdu);
    if (!frame.ok()) return {};
    ExchangeFloor floor;
    floor.requestBytes = frame.value.size();
    const std::span<const uint8_t> standard =
        std::span(frame.value).subspan(k1 ? std::min(frame.value.size(), modbus::k1PrefixSize) : 0);
    floor.replyBytes = modbus::calculateResponseLength(standard);
    floor.waitMicros =
        static_cast<double>((k1 ? link.calculateDelay_K1(frame.value) : link.calculateDelay(frame.value)).count());
    return floor;
}

std::string exchangeName(const sim::RequestLogEntry& entry) {
    return fmt::format("{} fc{} {}x{}", sim::framingName(entry.framing), entry.function, entry.address, entry.count);
}

}  // namespace gripperd::bench
