#include "hmi/packets.h"

#include "util/big_endian.h"
#include "util/print.h"

namespace gripperd::hmi {

FeedbackPacket makeFeedbackPacket(uint8_t fbkFlag, std::array<uint8_t, 4> data) {
    FeedbackPacket p{};
    p[0] = fbkFlag;
    for (size_t i = 0; i < 4; ++i) p[4 + i] = data[i];
    return p;
}

FeedbackPacket refusalPacket() { return makeFeedbackPacket(0x80); }

StateRecord encodeStateRecord(const krelioTypes::IolDataStorageIntegersResponseStruct& r) {
    const uint32_t fields[17] = {r.FeedbackFlags,     r.DeviceId,       r.VendorId,      r.StatusWord,
                                 r.Diagnosis,         r.ActualPosition, r.ControlWord,   r.DeviceMode,
                                 r.PositionTolerance, r.GripForce,      r.DriveVelocity, r.BasePosition,
                                 r.ShiftPosition,     r.TeachPosition,  r.WorkPosition,  r.IoLinkDaemonAndPortStatus,
                                 r.DevicePortDeviceId};
    StateRecord out{};
    for (size_t i = 0; i < 17; ++i) putBe32(out, 4 * i, fields[i]);
    return out;
}

void sendJsonReply(Connection& conn, const Result<std::string>& encoded) {
    if (!encoded.ok()) {
        printWords("Encoder error ", encoded.error.text());
        return;
    }
    std::string line = encoded.value;
    line.push_back('\n');
    if (Error err = conn.write(line)) printWords("Encoder error ", err.text());
}

}  // namespace gripperd::hmi
