/*
 * Turns IO-Link process-data and ISDU blocks into big-endian bytes and back, using BeWriter and
 * BeReader. Each decoder first checks that the span holds a whole block and returns nullopt if
 * not; bytes beyond the block are ignored.
 */
#include "iolink/block_codec.h"

#include "util/big_endian.h"

namespace gripperd::iolink {

using namespace krelioTypes;

std::array<uint8_t, PD_OUT_BYTES> encodeProcessDataOut(const IolProcessDataOutStruct& b) {
    std::array<uint8_t, PD_OUT_BYTES> out{};
    BeWriter w(out);
    // The order of these puts is the wire layout, and it must match the order in which
    // decodeProcessDataOut reads the fields.
    w.put(b.ControlWord).put(b.DeviceMode).put(b.WorkpieceNr).put(b.Reserve).put(b.PositionTolerance);
    w.put(b.GripForce).put(b.DriveVelocity).put(b.BasePosition).put(b.ShiftPosition).put(b.TeachPosition);
    w.put(b.WorkPosition).put(b.Reserve1).put(b.Reserve2);
    return out;
}

std::optional<IolProcessDataOutStruct> decodeProcessDataOut(std::span<const uint8_t> bytes) {
    // The decode reads 2 + 6×1 + 4×2 + 2×8 = 32 bytes, which is exactly PD_OUT_BYTES, so this
    // check keeps every take inside the span.
    if (bytes.size() < PD_OUT_BYTES) return std::nullopt;
    BeReader r(bytes);
    IolProcessDataOutStruct b;
    b.ControlWord = r.take<uint16_t>();
    b.DeviceMode = r.take<uint8_t>();
    b.WorkpieceNr = r.take<uint8_t>();
    b.Reserve = r.take<uint8_t>();
    b.PositionTolerance = r.take<uint8_t>();
    b.GripForce = r.take<uint8_t>();
    b.DriveVelocity = r.take<uint8_t>();
    b.BasePosition = r.take<uint16_t>();
    b.ShiftPosition = r.take<uint16_t>();
    b.TeachPosition = r.take<uint16_t>();
    b.WorkPosition = r.take<uint16_t>();
    b.Reserve1 = r.take<uint64_t>();
    b.Reserve2 = r.take<uint64_t>();
    return b;
}

std::optional<IolProcessDataInStruct> decodeProcessDataIn(std::span<const uint8_t> bytes) {
    // The reads below take 5×2 + 3×8 = 34 bytes, which equals PD_IN_BYTES.
    if (bytes.size() < PD_IN_BYTES) return std::nullopt;
    BeReader r(bytes);
    IolProcessDataInStruct b;
    b.PdValidFlag = r.take<uint16_t>();
    b.StatusWord = r.take<uint16_t>();
    b.Diagnosis = r.take<uint16_t>();
    b.ActualPosition = r.take<uint16_t>();
    b.Reserve1 = r.take<uint16_t>();
    b.Reserve2 = r.take<uint64_t>();
    b.Reserve3 = r.take<uint64_t>();
    b.Reserve4 = r.take<uint64_t>();
    return b;
}

std::array<uint8_t, ISDU_REQUEST_BYTES> encodeIsduRequest(const IolIsduRequestStruct& request) {
    std::array<uint8_t, ISDU_REQUEST_BYTES> out{};
    BeWriter w(out);
    w.put(request.Opcode).put(request.Length).put(request.Index).put(request.Subindex).put(request.Reserve);
    // Each data word follows the header as a big-endian uint64. Bytes after the last word keep the
    // zeros from out{}.
    for (uint64_t word : request.Data) w.put(word);
    return out;
}

std::optional<IolIsduResponseHeaderStruct> decodeIsduResponseHeader(std::span<const uint8_t> bytes) {
    // The header reads 1+1+2+1+1+2 = 8 bytes. Any response data that follows the header is not
    // decoded here.
    if (bytes.size() < ISDU_RESPONSE_HEADER_BYTES) return std::nullopt;
    BeReader r(bytes);
    IolIsduResponseHeaderStruct h;
    h.Opcode = r.take<uint8_t>();
    h.Length = r.take<uint8_t>();
    h.Index = r.take<uint16_t>();
    h.Subindex = r.take<uint8_t>();
    h.Status = r.take<uint8_t>();
    h.IolErrorCode = r.take<uint16_t>();
    return h;
}

}  // namespace gripperd::iolink
