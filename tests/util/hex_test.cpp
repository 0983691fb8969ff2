/*
 * Checks that toHex gives two lower-case digits per byte, puts the separator only between bytes,
 * and returns empty text for empty input.
 */
#include "util/hex.h"

#include <gtest/gtest.h>

namespace {

TEST(Hex, LowerCaseTwoDigitsPerByteWithOptionalSeparator) {
    // The explicit length keeps every byte, including the leading zero byte.
    const std::string bytes("\x00\x0f\xab\xff", 4);
    EXPECT_EQ(gripperd::toHex(bytes), "000fabff");
    EXPECT_EQ(gripperd::toHex(bytes, " "), "00 0f ab ff");
    EXPECT_EQ(gripperd::toHex(std::string_view(bytes).substr(0, 1), " "), "00") << "no separator after the last";
    EXPECT_EQ(gripperd::toHex(std::string(), " "), "");
}

}  // namespace
