/*
 * Checks the bytes the HMI side sends: a 16-byte feedback packet, a fixed refusal packet, and a
 * state record of 17 big-endian 32-bit words. It also checks that a JSON reply goes out as one
 * write.
 */
#include "hmi/packets.h"
#include "krelioTypes/constants.h"

#include <gtest/gtest.h>

#include <vector>

#include "recording_connection.h"

using namespace gripperd::hmi;
using gripperd::testing::RecordingConnection;

namespace {

TEST(Packets, FeedbackAndRefusalLayout) {
    // The code goes in byte 0 and bytes 1-3 stay zero. The four data bytes follow unchanged in
    // bytes 4-7, and the rest is zero.
    EXPECT_EQ(makeFeedbackPacket(0x01, {0x78, 0x56, 0x34, 0x12}),
              (FeedbackPacket{0x01, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(refusalPacket(), (FeedbackPacket{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Packets, StateRecordIsSeventeenBigEndianWords) {
    krelioTypes::IolDataStorageIntegersResponseStruct r;
    r.FeedbackFlags = 0x01000A0F;
    r.DeviceId = 0x00ABCDEF;
    r.StatusWord = 0x1003;
    r.DevicePortDeviceId = 0x11223344;
    StateRecord bytes = encodeStateRecord(r);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{0x01, 0x00, 0x0A, 0x0F, 0x00, 0xAB, 0xCD, 0xEF}));
    // StatusWord is the fourth word, bytes 12-15, and DevicePortDeviceId is the last.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 16), (std::vector<uint8_t>{0, 0, 0x10, 0x03}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));

    krelioTypes::IolDataStorageIntegersResponseStruct unhandled;
    // A record holding only the unhandled flag must encode as 0x80 followed by zeros.
    unhandled.FeedbackFlags = krelioTypes::FEEDBACK_FLAG_UNHANDLED;
    StateRecord u = encodeStateRecord(unhandled);
    EXPECT_EQ(u[0], 0x80);
    for (size_t i = 1; i < u.size(); ++i) EXPECT_EQ(u[i], 0) << i;
}

TEST(Packets, JsonReplyIsOneWriteEndingInLineFeed) {
    RecordingConnection conn;
    sendJsonReply(conn, {std::string(R"({"a":1})"), {}});
    ASSERT_EQ(conn.writes().size(), 1u);
    EXPECT_EQ(conn.writes()[0], "{\"a\":1}\n");

    // The write count stays at one, so nothing is sent for a failed encoding.
    sendJsonReply(conn, {{}, gripperd::Error("json: unsupported value: NaN")});
    EXPECT_EQ(conn.writes().size(), 1u) << "a reply that failed to encode must not be written";
}

}  // namespace
