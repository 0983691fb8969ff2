/*
 * Checks that localDateTimeText prints a time point as local date and time, trimmed to its
 * significant microsecond digits. TZ is forced to UTC so that the expected texts hold on any host.
 */
#include "util/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

using namespace gripperd;

namespace {

TEST(LocalDateTimeText, DropsTrailingZeroDecimalsAndThePointOnAWholeSecond) {
    setenv("TZ", "UTC", 1);
    // tzset makes the C library reread TZ; without it, the zone read earlier could stay in effect.
    tzset();
    struct Case {
        int64_t micros;
        const char* text;
    };
    // The -1 case checks that a time before the epoch falls to the earlier second, giving .999999
    // rather than a negative fraction.
    const Case cases[] = {
        {1797457544000000, "2026-12-16 21:45:44"},
        {1797457544704298, "2026-12-16 21:45:44.704298"},
        {1797457544704000, "2026-12-16 21:45:44.704"},
        {1797457544000001, "2026-12-16 21:45:44.000001"},
        {-1, "1969-12-31 23:59:59.999999"},
        // Past the largest 32-bit second count: a 32-bit time_t wraps this to 1901.
        {2147483648000000, "2038-01-19 03:14:08"},
        {4102444800500000, "2100-01-01 00:00:00.5"},
    };
    for (const Case& c : cases) {
        const std::chrono::system_clock::time_point t{std::chrono::microseconds(c.micros)};
        EXPECT_EQ(localDateTimeText(t), c.text) << c.micros;
    }
}

}  // namespace
