// Finding requests in received bytes: framing, lengths by function code and recovery
// from noise, without a line.
#include "rtu_frames.h"

#include <gtest/gtest.h>

#include "sim_client.h"

namespace gripperd::sim {
namespace {

using testing::Bytes;
using testing::frame;

// Totals from one scan: the frames found, how many bytes were skipped, and how many remained
// unconsumed.
struct Scanned {
    std::vector<RequestFrame> frames;
    size_t dropped = 0;
    size_t leftOver = 0;
};

// The simulator's receive loop over one buffer.
Scanned scanAll(Bytes bytes, bool lineQuiet) {
    Scanned out;
    // NeedMore consumes nothing and ends the scan; every other result consumes `result.length`
    // bytes from the front, and those of a Skip are counted as dropped. For example, three noise
    // bytes before kReadK1 on a quiet line give dropped 3 and one K1 frame. On a busy line the
    // same bytes give leftOver 13, since kReadK1 is 10 bytes.
    for (;;) {
        const ScanResult result = scanRequest(bytes, lineQuiet);
        if (result.kind == ScanResult::Kind::NeedMore) break;
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(result.length));
        if (result.kind == ScanResult::Kind::Skip) out.dropped += result.length;
        if (result.kind == ScanResult::Kind::Frame) out.frames.push_back(result.frame);
        // Stopping at an empty buffer keeps scanRequest from being asked to look at no bytes at
        // all.
        if (bytes.empty()) break;
    }
    out.leftOver = bytes.size();
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes kReadK1 = testing::readRequest(3, 4096, 2, Framing::K1);
const Bytes kReadStd = testing::readRequest(4, 512, 2, Framing::Standard);
const Bytes kWriteK1 = testing::writeRequest(4096, {0x0002, 0x0000}, Framing::K1);
// Function 0x2B has no length the scanner can derive from its code, so its end is known only once
// the line falls quiet; as framed it is 7 bytes.
const Bytes kUnknownFunction = frame(Framing::Standard, {1, 0x2B, 0x0E, 0x01, 0x00});

Bytes withBadCrc(Bytes bytes) {
    // Flipping the lowest bit of the last byte spoils the trailing check, so the scan must drop
    // the whole frame, for example all 10 bytes of kReadK1.
    bytes.back() ^= 0x01;
    return bytes;
}

struct ScanCase {
    const char* name;
    Bytes bytes;
    bool lineQuiet;
    std::vector<std::pair<Framing, uint8_t>> frames;  // framing and function of each request found
    size_t dropped;
    size_t leftOver;
};

class ScanRequest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanRequest, FindsTheRequestsInTheBytes) {
    const ScanCase& c = GetParam();
    const Scanned scanned = scanAll(c.bytes, c.lineQuiet);
    // ASSERT, not EXPECT, so the loop below never indexes past the frames actually found.
    ASSERT_EQ(scanned.frames.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
        EXPECT_EQ(scanned.frames[i].framing, c.frames[i].first) << "request " << i;
        EXPECT_EQ(scanned.frames[i].function, c.frames[i].second) << "request " << i;
        // Every request built here is addressed to slave 1.
        EXPECT_EQ(scanned.frames[i].slaveId, 1);
    }
    EXPECT_EQ(scanned.dropped, c.dropped);
    EXPECT_EQ(scanned.leftOver, c.leftOver);
}

// The cases pair busy and quiet lines on the same bytes. For example, kWriteK1 cut by three bytes
// leaves 12 waiting while the line is busy, and once it falls quiet all 12 are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanRequest,
    ::testing::Values(
        ScanCase{"K1Read", kReadK1, false, {{Framing::K1, 3}}, 0, 0},
        ScanCase{"StandardRead", kReadStd, false, {{Framing::Standard, 4}}, 0, 0},
        ScanCase{"K1WriteEndsAfterItsByteCount", kWriteK1, false, {{Framing::K1, 16}}, 0, 0},
        ScanCase{"TwoRequestsBackToBack",
                 concat(kReadK1, kReadStd),
                 false,
                 {{Framing::K1, 3}, {Framing::Standard, 4}},
                 0,
                 0},
        ScanCase{"WriteWaitsForItsData", Bytes(kWriteK1.begin(), kWriteK1.end() - 3), false, {}, 0, 12},
        ScanCase{"LoneFirstPrefixByteWaits", Bytes{0xFF}, false, {}, 0, 1},
        ScanCase{"UnfinishedWriteIsDroppedWhenTheLineFallsQuiet",
                 Bytes(kWriteK1.begin(), kWriteK1.end() - 3),
                 true,
                 {},
                 12,
                 0},
        ScanCase{"BadCrcIsDropped", withBadCrc(kReadK1), true, {}, 10, 0},
        ScanCase{"UnknownFunctionWaitsForTheLineToFallQuiet", kUnknownFunction, false, {}, 0, 7},
        ScanCase{
            "UnknownFunctionEndsWhereTheLineFallsQuiet", kUnknownFunction, true, {{Framing::Standard, 0x2B}}, 0, 0},
        ScanCase{"NoiseInFrontOfARequestWaitsForTheLineToFallQuiet",
                 concat(Bytes{0x00, 0x13, 0x37}, kReadK1),
                 false,
                 {},
                 0,
                 13},
        ScanCase{"NoiseInFrontOfARequestIsSkipped",
                 concat(Bytes{0x00, 0x13, 0x37}, kReadK1),
                 true,
                 {{Framing::K1, 3}},
                 3,
                 0},
        ScanCase{"RequestBehindABadCrcIsFound", concat(withBadCrc(kReadStd), kReadK1), true, {{Framing::K1, 3}}, 8, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Expected bytes are whole fixed frames, so any change to reply building or to its trailing check
// shows up here.
TEST(RtuReplies, MatchTheKnownFrames) {
    // Replies as a master on the line knows them.
    EXPECT_EQ(buildReply(1, 3, Bytes{0x04, 0x00, 0x01, 0x00, 0x02}),
              (Bytes{0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32}));
    EXPECT_EQ(buildReply(1, 16, Bytes{0x10, 0x00, 0x00, 0x02}),
              (Bytes{0x01, 0x10, 0x10, 0x00, 0x00, 0x02, 0x45, 0x08}));
    // The exception reply carries function 3 with its top bit set (0x83), followed by exception
    // code 2.
    EXPECT_EQ(buildExceptionReply(1, 3, 2), (Bytes{0x01, 0x83, 0x02, 0xC0, 0xF1}));
}

}  // namespace
}  // namespace gripperd::sim
