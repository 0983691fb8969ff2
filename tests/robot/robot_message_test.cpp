/*
 * Checks decodeMessage, the robot-state frame decoder, by building frames byte by byte. A frame is
 * a 5-byte header (a big-endian 32-bit length covering the whole frame, then a type byte) followed
 * by sub-packages with the same header layout. Builders produce each sub-package kind with known
 * field bytes. The tests compare the decoder's returned message text and the fields it filled,
 * including what it set before a failure. A conversion test checks the big-endian signed and float
 * readers directly.
 */
#include "robot/robot_message.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <vector>

#include "returns_within.h"

using namespace gripperd::robot;
using krelioTypes::RobotModeDataType;
using Bytes = std::vector<uint8_t>;

// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace robot_message_test {
namespace {

// Writes v most significant byte first. For example, 115200 (0x0001C200) becomes 00 01 C2 00.
void putInt32(Bytes& b, size_t pos, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[pos + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A sub-package of `length` bytes (header included) with `fields` set at their offsets.
Bytes sub(uint8_t type, size_t length, std::initializer_list<std::pair<size_t, uint8_t>> fields = {}) {
    // Unset bytes stay zero, and the length field counts the header. For example, sub(12, 8) is 8
    // bytes in total, with its length field equal to 8.
    Bytes b(length, 0);
    putInt32(b, 0, static_cast<uint32_t>(length));
    b[4] = type;
    for (auto [at, value] : fields) b[at] = value;
    return b;
}

Bytes robotMode(uint8_t powerOn, uint8_t programRunning) {
    return sub(0, 47, {{13, 1}, {14, 1}, {15, powerOn}, {18, programRunning}, {19, 0}, {20, 7}, {21, 2}});
}
Bytes toolData(uint8_t voltage) {
    // The float is stored as its IEEE bit pattern, big-endian, through bit_cast. The decoder must
    // read it back as exactly 0.25.
    Bytes b = sub(2, 37, {{5, 1}, {6, 2}, {27, voltage}});
    putInt32(b, 28, std::bit_cast<uint32_t>(0.25f));
    return b;
}
Bytes toolCommunication(uint8_t enabled) {
    Bytes b = sub(11, 26, {{5, enabled}});
    putInt32(b, 6, 115200);
    putInt32(b, 10, 2);
    putInt32(b, 14, 1);
    putInt32(b, 18, std::bit_cast<uint32_t>(1.5f));
    putInt32(b, 22, std::bit_cast<uint32_t>(3.5f));
    return b;
}
// The tool mode fields set here are those the full-message test expects in ToolOutputMode and the
// two ToolModeDigitalOutput values.
Bytes toolMode() { return sub(12, 8, {{5, 1}, {6, 2}, {7, 3}}); }

// The frame length is computed after all sub-packages are appended. For example,
// message({toolMode()}) is 5 + 8 = 13 bytes.
Bytes message(std::initializer_list<Bytes> subs, uint8_t type = 16) {
    Bytes b(5, 0);
    for (const Bytes& s : subs) b.insert(b.end(), s.begin(), s.end());
    putInt32(b, 0, static_cast<uint32_t>(b.size()));
    b[4] = type;
    return b;
}

// Passes the whole buffer as received, with timestamp 42. The call runs through returnsWithin with
// a five-second bound.
std::string decode(const Bytes& m, RobotModeDataType& r) {
    return gripperd::testing::returnsWithin(std::chrono::seconds(5), "decodeMessage",
                                            [&] { return decodeMessage(m, m.size(), r, 42); });
}

TEST(DecodeMessage, FullMessageFillsEveryFieldItReads) {
    RobotModeDataType r;
    // Sub-packages of types 3 and 4 are placed between the known ones and must be skipped by their
    // lengths. The expected SubPackageLength 8 and PackageType 12 are those of the last
    // sub-package, the tool mode.
    const Bytes m = message({robotMode(1, 1), sub(3, 10), toolData(24), sub(4, 5), toolCommunication(1), toolMode()});
    EXPECT_EQ(decode(m, r), "Successfully updated robot data in pointer struct");
    EXPECT_EQ(r.PhysicalRobotConnected, 1);
    EXPECT_EQ(r.RealRobotEnabled, 1);
    EXPECT_EQ(r.RobotPowerOn, 1);
    EXPECT_EQ(r.ProgramRunning, 1);
    EXPECT_EQ(r.RobotMode, 7);
    EXPECT_EQ(r.ControlMode, 2);
    EXPECT_EQ(r.AnalogInputRange0, 1);
    EXPECT_EQ(r.AnalogInputRange1, 2);
    EXPECT_EQ(r.ToolOutputVoltage, 24);
    EXPECT_EQ(r.ToolCurrent, 0.25f);
    EXPECT_EQ(r.ToolCommunicationIsEnabled, 1);
    EXPECT_EQ(r.BaudRate, 115200);
    EXPECT_EQ(r.Parity, 2);
    EXPECT_EQ(r.StopBits, 1);
    EXPECT_EQ(r.RxIdleChars, 1.5f);
    EXPECT_EQ(r.TxIdleChars, 3.5f);
    EXPECT_EQ(r.ToolOutputMode, 1);
    EXPECT_EQ(r.ToolModeDigitalOutput0, 2);
    EXPECT_EQ(r.ToolModeDigitalOutput1, 3);
    EXPECT_EQ(r.SubPackageLength, 8);
    EXPECT_EQ(r.PackageType, 12);
    EXPECT_EQ(r.TimeStamp, 42);
}

TEST(DecodeMessage, FailuresSayWhyAndKeepWhatWasTakenBefore) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string expected;
        bool powerTaken;  // the robot mode data came before the failure
    };
    // 5 + 47 is the offset of the tool mode's length field. Setting it to 9 makes it claim one
    // byte more than the frame holds.
    Bytes longSub = message({robotMode(1, 0), toolMode()});
    putInt32(longSub, 5 + 47, 9);  // the tool mode claims one byte more than came
    Bytes cutHeader = message({robotMode(1, 0)});
    // The frame grows from 52 to 55 bytes. The length is then rewritten to match, so the frame
    // passes the length check and fails only on the cut-off header.
    cutHeader.insert(cutHeader.end(), {0, 0, 0});  // three bytes of a next header
    putInt32(cutHeader, 0, static_cast<uint32_t>(cutHeader.size()));
    const Case cases[] = {
        {"other type", message({robotMode(1, 0), toolMode()}, 20), "Frame Type is different from 16: Type = 20", false},
        {"length differs",
         [] {
             Bytes b = message({robotMode(1, 0), toolMode()});
             b.push_back(0);
             return b;
         }(),
         "CHECK 4: FAILED !!! Frame length not matching received package", false},
        {"negative length",
         [] {
             Bytes b = message({toolMode()});
             putInt32(b, 0, 0xFFFFFFF0);
             return b;
         }(),
         "CHECK 4: FAILED !!! Frame length not matching received package", false},
        {"fewer bytes than a header", Bytes{0, 0, 0, 4},
         "CHECK 4: FAILED !!! Frame length not matching received package", false},
        {"sub-package past the end", longSub,
         "CHECK 5: FAILED !!! Subpackage length longer than end of received data. Subpackage Type: 12", true},
        {"no tool mode", message({robotMode(1, 0), toolData(24), toolCommunication(1)}), "Mode Data not found", true},
        {"zero-length sub-package", message({robotMode(1, 0), sub(5, 5), Bytes{0, 0, 0, 0, 9, 0, 0, 0}, toolMode()}),
         "CHECK 7: FAILED !!! Subpackage too short for its content. Subpackage Type: 9, length 0", true},
        {"length below the header", message({robotMode(1, 0), Bytes{0, 0, 0, 3, 12, 0, 0, 0}}),
         "CHECK 7: FAILED !!! Subpackage too short for its content. Subpackage Type: 12, length 3", true},
        {"negative sub-package length", message({robotMode(1, 0), Bytes{0xFF, 0xFF, 0xFF, 0xFB, 12, 0, 0, 0}}),
         "CHECK 7: FAILED !!! Subpackage too short for its content. Subpackage Type: 12, length -5", true},
        {"tool mode too short for its fields", message({robotMode(1, 0), sub(12, 7)}),
         "CHECK 7: FAILED !!! Subpackage too short for its content. Subpackage Type: 12, length 7", true},
        {"robot mode too short", message({sub(0, 21), toolMode()}),
         "CHECK 7: FAILED !!! Subpackage too short for its content. Subpackage Type: 0, length 21", false},
        {"header cut off", cutHeader, "CHECK 6: FAILED !!! Subpackage header cut off by the end of the received data",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RobotModeDataType r;
        // Reset before each case, so RobotPowerOn ends as 1 only if the robot mode sub-package was
        // decoded before the failure.
        r.RobotPowerOn = 0;
        EXPECT_EQ(decode(c.bytes, r), c.expected);
        EXPECT_EQ(r.RobotPowerOn, c.powerTaken ? 1 : 0);
    }
}

TEST(DecodeMessage, ReadsOnlyTheBytesReceived) {
    // The buffer holds a whole good message, but only its first part was received.
    const Bytes m = message({robotMode(1, 1), toolMode()});
    RobotModeDataType r;
    // Only 20 bytes count as received, while the frame says it is 5 + 47 + 8 = 60. Receiving more
    // than the frame length (m.size() + 100) still succeeds.
    EXPECT_EQ(decodeMessage(m, 20, r, 0), "CHECK 4: FAILED !!! Frame length not matching received package");
    EXPECT_EQ(decodeMessage(m, m.size() + 100, r, 0), "Successfully updated robot data in pointer struct");
}

TEST(Conversions, BigEndianSignedAndFloat) {
    // The first four bytes are the two's-complement pattern of -2. The last four are the bit
    // pattern the test expects to read as 1.5f.
    const Bytes b = {0xFF, 0xFF, 0xFF, 0xFE, 0x3F, 0xC0, 0x00, 0x00};
    EXPECT_EQ(int32frombytes(b, 0), -2);
    // packageLength reads the same bytes as a signed value, so a length field can come out
    // negative.
    EXPECT_EQ(packageLength(b, 0), -2);
    EXPECT_EQ(float32frombytes(b, 4), 1.5f);
}

}  // namespace
}  // namespace robot_message_test
