/*
 * Tests the RTU packager's framing. It covers how a PDU is encoded as slave id, function code,
 * data and CRC, with or without a 0xFF 0xFF prefix, and the size limit both framings share. It
 * also covers the checks a reply must pass against its request, how a reply is decoded back into
 * function code and data, and the text of exception errors. Each test makes its own packager for
 * slave 1, so no state passes between tests.
 */
#include "modbus/frame.h"

#include <gtest/gtest.h>

#include <string>

#include "modbus/crc.h"

namespace gripperd::modbus {
namespace {

// Data whose bytes differ (byte i is i*7 mod 256, so byte 37 is 3), which keeps an encoding slip
// from hiding among equal bytes.
Bytes filled(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7);
    return b;
}

TEST(Crc, MatchesTheCheckValueAndTheWireExample) {
    const std::string check = "123456789";
    // The nine ASCII digits are the standard check input for CRC-16/MODBUS, whose published result
    // is 0x4B37.
    EXPECT_EQ(crc16(std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0x4B37);
    const Bytes request{0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(crc16(request), 0x0A84);  // sent as 84 0A
}

TEST(Encode, PutsSlaveFunctionDataAndCrcLowByteFirst) {
    const rtuPackager p(1);
    const ProtocolDataUnit pdu{FuncCodeReadHoldingRegisters, {0x00, 0x00, 0x00, 0x01}};

    Result<Bytes> standard = p.Encode(pdu);
    ASSERT_TRUE(standard.ok()) << standard.error.text();
    EXPECT_EQ(standard.value, (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));

    Result<Bytes> k1 = p.Encode_K1(pdu);
    ASSERT_TRUE(k1.ok()) << k1.error.text();
    // The K1 frame is the standard frame with two 0xFF bytes in front; the CRC bytes are
    // unchanged.
    EXPECT_EQ(k1.value, (Bytes{0xFF, 0xFF, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));

    EXPECT_EQ(p.Encode({FuncCodeReadHoldingRegisters, {0x10, 0x00, 0x00, 0x02}}).value,
              (Bytes{0x01, 0x03, 0x10, 0x00, 0x00, 0x02, 0xC0, 0xCB}));
    EXPECT_EQ(p.Encode({FuncCodeWriteMultipleRegisters, {0x10, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02}}).value,
              (Bytes{0x01, 0x10, 0x10, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02, 0xEE, 0x6E}));
}

// frameSize counts slave id, function code, data and two CRC bytes, plus two prefix bytes for K1.
struct SizeCase {
    size_t dataBytes;
    bool k1;
    size_t frameSize;  // 0: refused
};

class EncodeSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EncodeSize, RefusesFramesOverTheStandardLimitInBothFramings) {
    const SizeCase c = GetParam();
    const rtuPackager p(1);
    const ProtocolDataUnit pdu{FuncCodeWriteMultipleRegisters, filled(c.dataBytes)};
    Result<Bytes> frame = c.k1 ? p.Encode_K1(pdu) : p.Encode(pdu);
    if (c.frameSize == 0) {
        // The reported length is data plus 4 (slave, function, two CRC bytes), so 253 data bytes
        // give 257, one over the limit.
        EXPECT_EQ(frame.error.text(),
                  "modbus: length of data '" + std::to_string(c.dataBytes + 4) + "' must not be bigger than '256'");
        return;
    }
    ASSERT_TRUE(frame.ok()) << frame.error.text();
    ASSERT_EQ(frame.value.size(), c.frameSize);
    // The CRC is the same in both framings: the prefix stays outside it.
    const size_t start = c.k1 ? 2 : 0;
    // The CRC covers everything between the prefix (if any) and the last two bytes.
    const uint16_t crc = crc16(std::span(frame.value).subspan(start, frame.value.size() - start - 2));
    EXPECT_EQ(frame.value[frame.value.size() - 2], crc & 0xFF);
    EXPECT_EQ(frame.value[frame.value.size() - 1], crc >> 8);
}

// 0 data bytes give 4 (6 with prefix); 252 give exactly 256 (258) and pass; 253 are refused in
// both framings.
INSTANTIATE_TEST_SUITE_P(Limits, EncodeSize,
                         ::testing::Values(SizeCase{0, false, 4}, SizeCase{0, true, 6}, SizeCase{252, false, 256},
                                           SizeCase{252, true, 258}, SizeCase{253, false, 0}, SizeCase{253, true, 0}));

TEST(Verify, RefusesShortRepliesAndRepliesFromAnotherSlaveInBothFramings) {
    const rtuPackager p(1);
    const Bytes standard = p.Encode({3, {0, 0, 0, 1}}).value;
    const Bytes k1 = p.Encode_K1({3, {0, 0, 0, 1}}).value;

    // Four bytes is the smallest reply: slave id, function code and two CRC bytes.
    EXPECT_EQ(p.Verify(standard, Bytes{1, 3, 0}).text(), "modbus: response length '3' does not meet minimum '4'");
    EXPECT_EQ(p.Verify_K1(k1, Bytes{1, 3, 0}).text(), "modbus: response length '3' does not meet minimum '4'");
    EXPECT_FALSE(p.Verify(standard, Bytes{1, 3, 0, 0}).failed());
    // The K1 request keeps its slave id behind the prefix, not in byte 0 (0xFF).
    EXPECT_FALSE(p.Verify_K1(k1, Bytes{1, 3, 0, 0}).failed());

    // The reply's first byte is compared with the request's slave id, so a reply from slave 2 is
    // refused.
    EXPECT_EQ(p.Verify(standard, Bytes{2, 3, 0, 0}).text(), "modbus: response slave id '2' does not match request '1'");
    EXPECT_EQ(p.Verify_K1(k1, Bytes{2, 3, 0, 0}).text(), "modbus: response slave id '2' does not match request '1'");
}

TEST(Decode, CutsTheDataBetweenFunctionCodeAndCrc) {
    const rtuPackager p(1);
    Result<ProtocolDataUnit> pdu = p.Decode(Bytes{0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32});
    ASSERT_TRUE(pdu.ok()) << pdu.error.text();
    EXPECT_EQ(pdu.value.FunctionCode, 3);
    EXPECT_EQ(pdu.value.Data, (Bytes{0x04, 0x00, 0x01, 0x00, 0x02}));

    // Exactly the minimum: a PDU without data.
    Bytes bare{0x01, 0x03};
    // A 4-byte frame with a valid CRC, exactly the minimum Decode accepts.
    const uint16_t crc = crc16(bare);
    bare.push_back(static_cast<uint8_t>(crc & 0xFF));
    bare.push_back(static_cast<uint8_t>(crc >> 8));
    pdu = p.Decode(bare);
    ASSERT_TRUE(pdu.ok()) << pdu.error.text();
    EXPECT_EQ(pdu.value.FunctionCode, 3);
    EXPECT_TRUE(pdu.value.Data.empty());
}

TEST(Decode, RefusesSwappedCrcBytesShowingReceivedThenComputed) {
    const rtuPackager p(1);
    // Right CRC is 2A 32 (0x322A = 12842); swapped it reads 0x2A32 = 10802.
    Result<ProtocolDataUnit> pdu = p.Decode(Bytes{0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x32, 0x2A});
    // The CRC read from the frame is reported first, the computed one second, both in decimal.
    EXPECT_EQ(pdu.error.text(), "modbus: response crc '10802' does not match expected '12842'");
}

TEST(Decode, SurvivesFramesShorterThanTheMinimum) {
    const rtuPackager p(1);
    // Both the empty and the 3-byte input must come back as errors, not as a PDU.
    EXPECT_TRUE(p.Decode(Bytes{}).error.failed());
    EXPECT_TRUE(p.Decode(Bytes{0x01, 0x83, 0x02}).error.failed());
}

TEST(ModbusErrorText, NamesEveryExceptionCodeAndCallsTheRestUnknown) {
    // Codes 0, 7, 9 and anything from 12 up have no name; function 0x83 prints as 131.
    const std::pair<uint8_t, const char*> names[] = {
        {1, "illegal function"},
        {2, "illegal data address"},
        {3, "illegal data value"},
        {4, "server device failure"},
        {5, "acknowledge"},
        {6, "server device busy"},
        {8, "memory parity error"},
        {10, "gateway path unavailable"},
        {11, "gateway target device failed to respond"},
        {0, "unknown"},
        {7, "unknown"},
        {9, "unknown"},
        {12, "unknown"},
        {255, "unknown"},
    };
    for (const auto& [code, name] : names) {
        EXPECT_EQ(ModbusError({0x83, code}).text(),
                  "modbus: exception '" + std::to_string(code) + "' (" + name + "), function '131'");
    }
}

TEST(ModbusErrorText, ExceptionReplyDecodesIntoTheExceptionItCarries) {
    const rtuPackager p(1);
    const Bytes request = p.Encode({FuncCodeReadHoldingRegisters, {0x10, 0x00, 0x00, 0x02}}).value;
    // The reply to function 3 sets the function's high bit (0x83) and carries exception code 2.
    // Verify passes it because the slave id matches and 5 bytes meet the minimum. Decode returns
    // it as an ordinary PDU, and the caller builds the ModbusError from the function code and the
    // first data byte.
    const Bytes reply{0x01, 0x83, 0x02, 0xC0, 0xF1};
    ASSERT_FALSE(p.Verify(request, reply).failed());
    Result<ProtocolDataUnit> pdu = p.Decode(reply);
    ASSERT_TRUE(pdu.ok()) << pdu.error.text();
    EXPECT_EQ(ModbusError({pdu.value.FunctionCode, pdu.value.Data.at(0)}).text(),
              "modbus: exception '2' (illegal data address), function '131'");
}

}  // namespace
}  // namespace gripperd::modbus
