/*
 * Decodes the robot controller's robot-state message from a received buffer into the shared
 * record. decodeMessage checks the message header against the buffer, then walks the sub-packages
 * one by one, checking each one's header and length before any field is read. bytesNeeded gives
 * the smallest length for each type whose fields are taken, and the take functions copy fixed
 * offsets into the record. Multi-byte fields are read big-endian through getBe. The walk ends with
 * success at tool mode (type 12), so sub-packages after it are never read.
 */
#include "robot/robot_message.h"

#include "krelioTypes/constants.h"
#include "util/big_endian.h"

namespace gripperd::robot {

using namespace krelioTypes;

namespace {

constexpr size_t HEADER_BYTES = 5;  // length (4) and type (1), of the message and of each sub-package

// Bytes a sub-package must have for the fields read from it.
size_t bytesNeeded(uint8_t type) {
    // Each count is one past the highest byte read: type 0 reads up to offset 21, so 22; type 2
    // reads a four-byte float at 28, so 32; type 11 reads one at 22, so 26; type 12 reads offset
    // 7, so 8.
    switch (type) {
        case 0:
            return 22;
        case 2:
            return 32;
        case 11:
            return 26;
        case 12:
            return 8;
        default:
            return HEADER_BYTES;
    }
}

void takeRobotModeData(std::span<const uint8_t> p, RobotModeDataType& r) {
    r.PhysicalRobotConnected.store(p[13]);
    r.RealRobotEnabled.store(p[14]);
    r.RobotPowerOn.store(p[15]);
    r.ProgramRunning.store(p[18]);
    r.ProgramPaused.store(p[19]);
    r.RobotMode.store(p[20]);
    r.ControlMode.store(p[21]);
}

void takeToolData(std::span<const uint8_t> p, RobotModeDataType& r) {
    r.AnalogInputRange0.store(p[5]);
    r.AnalogInputRange1.store(p[6]);
    r.ToolOutputVoltage.store(p[27]);
    r.ToolCurrent.store(float32frombytes(p, 28));
}

void takeToolCommunication(std::span<const uint8_t> p, RobotModeDataType& r) {
    r.ToolCommunicationIsEnabled.store(p[5]);
    r.BaudRate.store(int32frombytes(p, 6));
    r.Parity.store(int32frombytes(p, 10));
    r.StopBits.store(int32frombytes(p, 14));
    r.RxIdleChars.store(float32frombytes(p, 18));
    r.TxIdleChars.store(float32frombytes(p, 22));
}

void takeToolMode(std::span<const uint8_t> p, RobotModeDataType& r) {
    r.ToolOutputMode.store(p[5]);
    r.ToolModeDigitalOutput0.store(p[6]);
    r.ToolModeDigitalOutput1.store(p[7]);
}

}  // namespace

int32_t packageLength(std::span<const uint8_t> bytes, size_t pos) { return int32frombytes(bytes, pos); }

int32_t int32frombytes(std::span<const uint8_t> bytes, size_t pos) { return getBe<int32_t>(bytes, pos); }

float float32frombytes(std::span<const uint8_t> bytes, size_t pos) { return getBe<float>(bytes, pos); }

std::string decodeMessage(std::span<const uint8_t> receivedData, size_t n, RobotModeDataType& URrobotModeDataPtr,
                          int64_t nowNs) {
    RobotModeDataType& r = URrobotModeDataPtr;
    // An n larger than the buffer is clamped to the buffer's size, so the caller's count cannot
    // lead reads past its end.
    const std::span<const uint8_t> bytes = receivedData.first(std::min(n, receivedData.size()));
    if (bytes.size() < HEADER_BYTES) return "CHECK 4: FAILED !!! Frame length not matching received package";
    const int32_t messageLength = packageLength(bytes, 0);
    const uint8_t messageType = bytes[4];
    if (messageType != ROBOT_STATE_MESSAGE_TYPE) {
        return "Frame Type is different from 16: Type = " + std::to_string(messageType);
    }
    // The length field counts the whole message, header included: a 120-byte read must say 120. A
    // negative value is refused before the cast to size_t would turn it huge.
    if (messageLength < 0 || static_cast<size_t>(messageLength) != bytes.size()) {
        return "CHECK 4: FAILED !!! Frame length not matching received package";
    }

    r.SubPackageLength.store(0);
    for (size_t i = HEADER_BYTES; i < bytes.size();) {
        if (bytes.size() - i < HEADER_BYTES) {
            return "CHECK 6: FAILED !!! Subpackage header cut off by the end of the received data";
        }
        const int32_t length = packageLength(bytes, i);
        const uint8_t type = bytes[i + 4];
        r.SubPackageLength.store(length);
        r.PackageType.store(type);
        // Only positive lengths are compared here; zero and negative ones fail the next check.
        if (length > 0 && static_cast<size_t>(length) > bytes.size() - i) {
            return "CHECK 5: FAILED !!! Subpackage length longer than end of received data. Subpackage Type: " +
                   std::to_string(type);
        }
        // A length below the header would never move on (or move backwards); one
        // below the fields taken would read the next sub-package's bytes.
        if (length < 0 || static_cast<size_t>(length) < bytesNeeded(type)) {
            return "CHECK 7: FAILED !!! Subpackage too short for its content. Subpackage Type: " +
                   std::to_string(type) + ", length " + std::to_string(length);
        }
        const std::span<const uint8_t> sub = bytes.subspan(i, static_cast<size_t>(length));
        r.TimeStamp.store(nowNs);
        switch (type) {
            case 0:
                takeRobotModeData(sub, r);
                break;
            case 2:
                takeToolData(sub, r);
                break;
            case 11:
                takeToolCommunication(sub, r);
                break;
            case 12:
                takeToolMode(sub, r);
                // Success returns here, right after type 12; a message without it runs to the end
                // of the loop.
                return DECODE_SUCCESS;
            default:
                break;
        }
        // Every length is at least five bytes by the check above, so i always moves forward and
        // the loop ends.
        i += static_cast<size_t>(length);
    }
    return "Mode Data not found";
}

}  // namespace gripperd::robot
