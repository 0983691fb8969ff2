/*
 * Builds request frames, checks replies against their requests and unpacks replies into a function
 * code and data, all over byte spans. Encode lays out slave id, function code, data and a
 * low-byte-first CRC. Encode_K1 puts two prefix bytes in front, which the CRC skips. Verify and
 * Verify_K1 share verifyReply, which checks only length and slave id. Decode then checks the CRC
 * and splits the frame. ModbusError turns a reply of the wrong function into an Error.
 */
#include "modbus/frame.h"

#include <fmt/format.h>

#include "modbus/crc.h"

namespace gripperd::modbus {

namespace {

Error lengthError(size_t length) {
    // The reported length includes the four framing bytes, not just the data.
    return Error(fmt::format("modbus: length of data '{}' must not be bigger than '{}'", length, rtuMaxSize));
}

// `from` skips bytes the CRC must not cover; the K1 encoder passes the prefix size here.
void appendCrc(Bytes& frame, size_t from) {
    const uint16_t crc = crc16(std::span<const uint8_t>(frame).subspan(from));
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));  // low byte first on the wire
    frame.push_back(static_cast<uint8_t>(crc >> 8));
}

// Both framings check the reply the same way; they differ only in where the
// request keeps its slave id.
Error verifyReply(std::span<const uint8_t> request, size_t slaveIdOffset, std::span<const uint8_t> reply) {
    if (reply.size() < rtuMinSize) {
        return Error(fmt::format("modbus: response length '{}' does not meet minimum '{}'", reply.size(), rtuMinSize));
    }
    // Requests come from Encode, so this only guards against a caller handing in
    // something else; reading past the end is not an option.
    if (request.size() <= slaveIdOffset) {
        return Error(fmt::format("modbus: request length '{}' does not meet minimum '{}'", request.size(),
                                 slaveIdOffset + rtuMinSize));
    }
    // Only the slave id is compared here; the CRC is left to Decode.
    if (reply[0] != request[slaveIdOffset]) {
        return Error(fmt::format("modbus: response slave id '{}' does not match request '{}'", reply[0],
                                 request[slaveIdOffset]));
    }
    return {};
}

}  // namespace

std::string_view exceptionName(uint8_t exceptionCode) {
    switch (exceptionCode) {
        case ExceptionCodeIllegalFunction:
            return "illegal function";
        case ExceptionCodeIllegalDataAddress:
            return "illegal data address";
        case ExceptionCodeIllegalDataValue:
            return "illegal data value";
        case ExceptionCodeServerDeviceFailure:
            return "server device failure";
        case ExceptionCodeAcknowledge:
            return "acknowledge";
        case ExceptionCodeServerDeviceBusy:
            return "server device busy";
        case ExceptionCodeMemoryParityError:
            return "memory parity error";
        case ExceptionCodeGatewayPathUnavailable:
            return "gateway path unavailable";
        case ExceptionCodeGatewayTargetDeviceFailedToRespond:
            return "gateway target device failed to respond";
        default:
            // Any code without a constant, such as 0, 7 or 9, lands here.
            return "unknown";
    }
}

std::string ModbusError::text() const {
    return fmt::format("modbus: exception '{}' ({}), function '{}'", ExceptionCode, exceptionName(ExceptionCode),
                       FunctionCode);
}

Error ModbusError::toError() const {
    // FunctionCode 0x83 with ExceptionCode 2 becomes a modbusException carrying 2; FunctionCode 4
    // gives a plain Error with the same text.
    if ((FunctionCode & 0x80) == 0) return Error(text());
    return Error::modbusException(ExceptionCode, text());
}

Result<Bytes> rtuPackager::Encode(const ProtocolDataUnit& pdu) const {
    // The length counts slave id, function code, data and CRC. 252 data bytes give 256, the
    // largest allowed; 253 give 257, which returns the error with an empty frame.
    const size_t length = pdu.Data.size() + rtuMinSize;
    if (length > rtuMaxSize) return {Bytes{}, lengthError(length)};
    Bytes frame;
    frame.reserve(length);
    frame.push_back(SlaveId);
    frame.push_back(pdu.FunctionCode);
    frame.insert(frame.end(), pdu.Data.begin(), pdu.Data.end());
    appendCrc(frame, 0);
    return {std::move(frame), {}};
}

Result<Bytes> rtuPackager::Encode_K1(const ProtocolDataUnit& pdu) const {
    // The prefix does not count against the limit: a K1 frame may be 258 bytes.
    const size_t length = pdu.Data.size() + rtuMinSize;
    if (length > rtuMaxSize) return {Bytes{}, lengthError(length)};
    Bytes frame;
    frame.reserve(length + k1PrefixSize);
    frame.push_back(k1PrefixByte);
    frame.push_back(k1PrefixByte);
    frame.push_back(SlaveId);
    frame.push_back(pdu.FunctionCode);
    frame.insert(frame.end(), pdu.Data.begin(), pdu.Data.end());
    appendCrc(frame, k1PrefixSize);  // the prefix is outside the CRC
    return {std::move(frame), {}};
}

Error rtuPackager::Verify(std::span<const uint8_t> request, std::span<const uint8_t> reply) const {
    return verifyReply(request, 0, reply);
}

Error rtuPackager::Verify_K1(std::span<const uint8_t> request, std::span<const uint8_t> reply) const {
    // In a K1 request the slave id sits at index 2, behind the two prefix bytes, while the reply
    // carries it at index 0.
    return verifyReply(request, k1PrefixSize, reply);
}

Result<ProtocolDataUnit> rtuPackager::Decode(std::span<const uint8_t> reply) const {
    // Verify runs first and refuses short replies; this keeps Decode safe when
    // it is handed arbitrary bytes all the same.
    if (reply.size() < rtuMinSize) {
        return {ProtocolDataUnit{}, Error(fmt::format("modbus: response length '{}' does not meet minimum '{}'",
                                                      reply.size(), rtuMinSize))};
    }
    const size_t n = reply.size();
    // The CRC covers everything but the last two bytes, which are read low byte first: a trailing
    // 0x34 0x12 gives 0x1234.
    const uint16_t computed = crc16(reply.first(n - 2));
    const uint16_t received = static_cast<uint16_t>(reply[n - 2] | (reply[n - 1] << 8));
    if (received != computed) {
        return {ProtocolDataUnit{},
                Error(fmt::format("modbus: response crc '{}' does not match expected '{}'", received, computed))};
    }
    ProtocolDataUnit pdu;
    // Byte 1 is taken as it is; an exception reply keeps bit 7 set here.
    pdu.FunctionCode = reply[1];
    // Data is what lies between the function code and the CRC; a four-byte reply gives empty data.
    pdu.Data.assign(reply.begin() + 2, reply.end() - 2);
    return {std::move(pdu), {}};
}

}  // namespace gripperd::modbus
