#include "rtu_frames.h"

#include <algorithm>

#include "modbus/crc.h"

namespace gripperd::sim {

namespace {

constexpr uint8_t kK1Prefix = 0xFF;
constexpr size_t kMinFrame = 4;  // slave id, function code, CRC

enum class Shape { Known, NeedsMoreBytes, Unknown };

struct Length {
    Shape shape;
    size_t bytes = 0;  // whole standard frame, CRC included (Shape::Known)
};

// Length of a standard request frame (without a K1 prefix) from its function code.
// Codes with a byte count look at that count, so they need the bytes up to it.
Length requestLength(std::span<const uint8_t> frame) {
    switch (frame[1]) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
            return {Shape::Known, 8};  // slave, function, two 16-bit values, CRC
        case 15:
        case 16:
            if (frame.size() < 7) return {Shape::NeedsMoreBytes};
            return {Shape::Known, size_t{9} + frame[6]};
        case 22:
            return {Shape::Known, 10};
        case 23:
            if (frame.size() < 11) return {Shape::NeedsMoreBytes};
            return {Shape::Known, size_t{13} + frame[10]};
        default:
            return {Shape::Unknown};
    }
}

bool crcMatches(std::span<const uint8_t> frame) {
    const uint16_t crc = modbus::crc16(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

ScanResult needMoreOrSkip(bool lineQuiet) {
    if (lineQuiet) return {ScanResult::Kind::Skip, 1, {}};
    return {ScanResult::Kind::NeedMore, 0, {}};
}

ScanResult frameAt(std::span<const uint8_t> bytes, size_t prefix, size_t frameBytes) {
    const auto frame = bytes.subspan(prefix, frameBytes);
    if (!crcMatches(frame)) return {ScanResult::Kind::Skip, 1, {}};
    ScanResult result{ScanResult::Kind::Frame, prefix + frameBytes, {}};
    result.frame.framing = prefix == 0 ? Framing::Standard : Framing::K1;
    result.frame.slaveId = frame[0];
    result.frame.function = frame[1];
    result.frame.data.assign(frame.begin() + 2, frame.end() - 2);
    return result;
}

}  // namespace

const char* framingName(Framing framing) { return framing == Framing::K1 ? "K1" : "standard"; }

ScanResult scanRequest(std::span<const uint8_t> bytes, bool lineQuiet) {
    if (bytes.empty()) return {ScanResult::Kind::NeedMore, 0, {}};
    // A lone 0xFF may be the first half of a K1 prefix.
    if (bytes.size() == 1 && bytes[0] == kK1Prefix) return needMoreOrSkip(lineQuiet);

    // 0xFF 0xFF cannot open a standard frame (0xFF is no function code), so it is K1.
    const size_t prefix = (bytes[0] == kK1Prefix && bytes[1] == kK1Prefix) ? 2 : 0;
    const auto frame = bytes.subspan(prefix);
    if (frame.size() < 2) return needMoreOrSkip(lineQuiet);

    const Length length = requestLength(frame);
    switch (length.shape) {
        case Shape::NeedsMoreBytes:
            return needMoreOrSkip(lineQuiet);
        case Shape::Known:
            if (frame.size() < length.bytes) return needMoreOrSkip(lineQuiet);
            return frameAt(bytes, prefix, length.bytes);
        case Shape::Unknown:
            if (!lineQuiet) return {ScanResult::Kind::NeedMore, 0, {}};
            if (frame.size() < kMinFrame) return {ScanResult::Kind::Skip, 1, {}};
            return frameAt(bytes, prefix, frame.size());
    }
    return {ScanResult::Kind::Skip, 1, {}};
}

void appendCrc(std::vector<uint8_t>& frame) {
    const uint16_t crc = modbus::crc16(frame);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
}

std::vector<uint8_t> buildReply(uint8_t slaveId, uint8_t function, std::span<const uint8_t> data) {
    std::vector<uint8_t> frame(2 + data.size());
    frame[0] = slaveId;
    frame[1] = function;
    std::copy(data.begin(), data.end(), frame.begin() + 2);
    appendCrc(frame);
    return frame;
}

std::vector<uint8_t> buildExceptionReply(uint8_t slaveId, uint8_t function, uint8_t exceptionCode) {
    std::vector<uint8_t> frame{slaveId, static_cast<uint8_t>(function | 0x80), exceptionCode};
    appendCrc(frame);
    return frame;
}

}  // namespace gripperd::sim
