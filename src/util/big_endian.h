#pragma once
// Big-endian fields in byte buffers: the Modbus registers, the IO-Link blocks,
// the state record and the robot-state message all put the most significant
// byte first. Code that turns numbers into such bytes, or back, uses these
// rather than shifting bytes by hand.
//
// A field is any integer or floating-point type of 1, 2, 4 or 8 bytes. Signed
// integers travel as their two's complement bits, floats and doubles as their
// IEEE bits (bit_cast to the unsigned integer of the same size).
//
// The free functions read and write at an offset the caller has already checked
// (`at + sizeof(T) <= bytes.size()`), as a decoder does once for a whole block.
// Where the length is not known up front, BeReader and BeWriter check each field.
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gripperd {

namespace be_detail {
template <size_t N>
struct UnsignedOfSize;
template <>
struct UnsignedOfSize<1> {
    using type = uint8_t;
};
template <>
struct UnsignedOfSize<2> {
    using type = uint16_t;
};
template <>
struct UnsignedOfSize<4> {
    using type = uint32_t;
};
template <>
struct UnsignedOfSize<8> {
    using type = uint64_t;
};
}  // namespace be_detail

template <class T>
concept BeField = (std::integral<T> || std::floating_point<T>)&&!std::same_as<T, bool> &&
                  (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

template <BeField T>
constexpr T getBe(std::span<const uint8_t> bytes, size_t at = 0) {
    using Bits = typename be_detail::UnsignedOfSize<sizeof(T)>::type;
    uint64_t bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) bits = bits << 8 | bytes[at + i];
    return std::bit_cast<T>(static_cast<Bits>(bits));
}

template <BeField T>
constexpr void putBe(std::span<uint8_t> bytes, size_t at, T value) {
    using Bits = typename be_detail::UnsignedOfSize<sizeof(T)>::type;
    const uint64_t bits = std::bit_cast<Bits>(value);
    for (size_t i = 0; i < sizeof(T); ++i) bytes[at + i] = static_cast<uint8_t>(bits >> (8 * (sizeof(T) - 1 - i)));
}

template <BeField T>
void appendBe(std::vector<uint8_t>& out, T value) {
    out.resize(out.size() + sizeof(T));
    putBe(out, out.size() - sizeof(T), value);
}

constexpr uint16_t getBe16(std::span<const uint8_t> bytes, size_t at = 0) { return getBe<uint16_t>(bytes, at); }
constexpr uint32_t getBe32(std::span<const uint8_t> bytes, size_t at = 0) { return getBe<uint32_t>(bytes, at); }
constexpr uint64_t getBe64(std::span<const uint8_t> bytes, size_t at = 0) { return getBe<uint64_t>(bytes, at); }
constexpr void putBe16(std::span<uint8_t> bytes, size_t at, uint16_t value) { putBe(bytes, at, value); }
constexpr void putBe32(std::span<uint8_t> bytes, size_t at, uint32_t value) { putBe(bytes, at, value); }
constexpr void putBe64(std::span<uint8_t> bytes, size_t at, uint64_t value) { putBe(bytes, at, value); }
inline void appendBe16(std::vector<uint8_t>& out, uint16_t value) { appendBe(out, value); }
inline void appendBe32(std::vector<uint8_t>& out, uint32_t value) { appendBe(out, value); }

// Takes fields one after another from the front of a span. A field that would
// run past the end is not read: take() gives zero and leaves the position where
// it was, and from then on ok() is false and every take() gives zero, so a
// decoder can take a whole record and check once at the end.
class BeReader {
public:
    explicit constexpr BeReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    template <BeField T>
    constexpr T take() {
        if (!ok_ || bytes_.size() - pos_ < sizeof(T)) {
            ok_ = false;
            return T{};
        }
        const T value = getBe<T>(bytes_, pos_);
        pos_ += sizeof(T);
        return value;
    }

    constexpr bool ok() const { return ok_; }
    constexpr size_t position() const { return pos_; }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Puts fields one after another into a fixed buffer. A field that would not fit
// is not written, not even in part; from then on ok() is false and nothing more
// is written.
class BeWriter {
public:
    explicit constexpr BeWriter(std::span<uint8_t> bytes) : bytes_(bytes) {}

    template <BeField T>
    constexpr BeWriter& put(T value) {
        if (!ok_ || bytes_.size() - pos_ < sizeof(T)) {
            ok_ = false;
            return *this;
        }
        putBe(bytes_, pos_, value);
        pos_ += sizeof(T);
        return *this;
    }

    constexpr bool ok() const { return ok_; }
    constexpr size_t position() const { return pos_; }

private:
    std::span<uint8_t> bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace gripperd
