#include "util/big_endian.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using gripperd::BeReader;
using gripperd::BeWriter;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGuard = 0xAA;

// Writes `value` one byte into a guarded buffer and reads it back from there:
// the bytes must be exactly `wire`, the guards on both sides untouched, the
// value read equal to the one written, and appending gives the same bytes.
template <class T>
void expectWire(T value, const Bytes& wire) {
    SCOPED_TRACE(::testing::Message() << sizeof(T) << "-byte field " << +value);
    ASSERT_EQ(wire.size(), sizeof(T));
    Bytes buffer(sizeof(T) + 2, kGuard);
    gripperd::putBe(buffer, 1, value);
    EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.end() - 1), wire);
    EXPECT_EQ(buffer.front(), kGuard);
    EXPECT_EQ(buffer.back(), kGuard);
    EXPECT_EQ(gripperd::getBe<T>(buffer, 1), value);

    Bytes appended{kGuard};
    gripperd::appendBe(appended, value);
    EXPECT_EQ(Bytes(appended.begin() + 1, appended.end()), wire);
}

TEST(BigEndian, FieldsGoMostSignificantByteFirstAndComeBackUnchanged) {
    expectWire<uint8_t>(0x80, {0x80});
    expectWire<uint16_t>(0x0000, {0x00, 0x00});
    expectWire<uint16_t>(0x0102, {0x01, 0x02});
    expectWire<uint16_t>(0x8000, {0x80, 0x00});
    expectWire<uint16_t>(0x00FF, {0x00, 0xFF});
    expectWire<uint16_t>(0xFFFF, {0xFF, 0xFF});
    expectWire<uint32_t>(0x01020304, {0x01, 0x02, 0x03, 0x04});
    expectWire<uint32_t>(0x80000000, {0x80, 0x00, 0x00, 0x00});
    expectWire<uint32_t>(0x000080FF, {0x00, 0x00, 0x80, 0xFF});
    expectWire<uint32_t>(0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF});
    expectWire<uint64_t>(0x0102030405060708, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    expectWire<uint64_t>(0x8000000000000001, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01});
    // Signed fields travel as their two's complement bits and come back negative.
    expectWire<int8_t>(-1, {0xFF});
    expectWire<int16_t>(-2, {0xFF, 0xFE});
    expectWire<int16_t>(std::numeric_limits<int16_t>::min(), {0x80, 0x00});
    expectWire<int32_t>(-1, {0xFF, 0xFF, 0xFF, 0xFF});
    expectWire<int32_t>(-256, {0xFF, 0xFF, 0xFF, 0x00});
    expectWire<int32_t>(std::numeric_limits<int32_t>::min(), {0x80, 0x00, 0x00, 0x00});
    expectWire<int64_t>(-2, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});
    // Floats and doubles as their IEEE bits.
    expectWire<float>(1.5f, {0x3F, 0xC0, 0x00, 0x00});
    expectWire<float>(-0.25f, {0xBE, 0x80, 0x00, 0x00});
    expectWire<double>(1.0, {0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    expectWire<double>(-2.5, {0xC0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
}

TEST(BigEndian, NamedWidthsReadAndWriteTheSameBytes) {
    Bytes b(8, 0);
    gripperd::putBe16(b, 0, 0x8001);
    gripperd::putBe32(b, 2, 0xFEDCBA98);
    EXPECT_EQ(b, (Bytes{0x80, 0x01, 0xFE, 0xDC, 0xBA, 0x98, 0x00, 0x00}));
    EXPECT_EQ(gripperd::getBe16(b), 0x8001);  // not sign-extended
    EXPECT_EQ(gripperd::getBe32(b, 2), 0xFEDCBA98u);
    EXPECT_EQ(gripperd::getBe64(b), 0x8001FEDCBA980000u);
    gripperd::putBe64(b, 0, 0xFFFFFFFF00000001);
    EXPECT_EQ(b, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}));

    Bytes out;
    gripperd::appendBe16(out, 0xFFFF);
    gripperd::appendBe32(out, 0x80000000);
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00}));
}

TEST(BigEndian, ReaderTakesFieldsInOrderAndStopsAtTheEnd) {
    // The reader sees only the first five bytes; the sixth is there to show
    // that a field running over the end is not read from beyond it.
    const Bytes buffer{0x80, 0x00, 0xFF, 0xFE, 0x7F, 0x01};
    BeReader r{std::span(buffer).first(5)};
    EXPECT_EQ(r.take<uint16_t>(), 0x8000);
    EXPECT_EQ(r.take<int16_t>(), -2);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.position(), 4u);

    EXPECT_EQ(r.take<uint16_t>(), 0) << "one byte left: a short field reads as zero";
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.position(), 4u) << "and consumes nothing";
    EXPECT_EQ(r.take<uint8_t>(), 0) << "after a short field every later one is zero, even one that would fit";
    EXPECT_FALSE(r.ok());

    BeReader empty(std::span<const uint8_t>{});
    EXPECT_EQ(empty.take<uint8_t>(), 0);
    EXPECT_FALSE(empty.ok());

    BeReader exact(buffer);
    EXPECT_EQ(exact.take<uint32_t>(), 0x8000FFFEu);
    EXPECT_EQ(exact.take<uint16_t>(), 0x7F01);
    EXPECT_TRUE(exact.ok()) << "a field ending exactly at the end is whole";
}

TEST(BigEndian, WriterFillsItsBufferAndWritesNothingThatDoesNotFit) {
    Bytes buffer(6, kGuard);
    BeWriter w{std::span(buffer).first(5)};
    w.put(uint16_t{0x8000}).put(int8_t{-1});
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(w.position(), 3u);

    w.put(uint32_t{0x01020304});
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.position(), 3u);
    w.put(uint8_t{0x00});
    EXPECT_EQ(buffer, (Bytes{0x80, 0x00, 0xFF, kGuard, kGuard, kGuard}))
        << "neither the field that did not fit nor any after it is written, not even in part";
}

}  // namespace
