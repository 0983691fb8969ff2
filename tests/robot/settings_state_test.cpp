#include "robot/settings_state.h"

#include <gtest/gtest.h>

using namespace gripperd::robot;

namespace {

TEST(SettingsState, ValuesCountOnlyInTheirExactForm) {
    struct Case {
        const char* output;
        RobotSettingsReading expected;  // power, voltage, program, toolcom, permission
    };
    const Case cases[] = {
        {"[2, 24, 1, 0, 0.0, 0.0]\n", {1, 24, 1, 1, 15}},
        {"[1, 12, 0, 1, 0.0, 0.5]\n", {0, 0, 0, 0, 0}},
        {"[1, 24, 3, 0, 0.0, 0.0]\n", {1, 24, 0, 1, 13}},  // status 3: bit 0 set
        {"[1, 24, 2, 0, 0.0, 0.0]\n", {0, 24, 0, 1, 12}},  // status 2: bit 0 clear
        {"[2.0, 24.0, 1, 0, 0.0, 0.0]\n", {1, 0, 0, 1, 9}},
        {"[2, 24, x1, 0, 0.0, 0.0]\n", {0, 24, 1, 1, 14}},   // not a number: power off
        {"[2, 24, -1, 0, 0.0, 0.0]\n", {1, 24, 1, 1, 15}},   // all bits set
        {"[2, 24, +1, 0, 0.0, 0.0]\n", {1, 24, 1, 1, 15}},   // one sign of either kind
        {"[2, 24, +-1, 0, 0.0, 0.0]\n", {0, 24, 1, 1, 14}},  // two signs: not a number
        {"[2, 24, -+1, 0, 0.0, 0.0]\n", {0, 24, 1, 1, 14}},
        {"[2, 24, ++1, 0, 0.0, 0.0]\n", {0, 24, 1, 1, 14}},
        {"[2, 24, --1, 0, 0.0, 0.0]\n", {0, 24, 1, 1, 14}},
        {"[2, 24, 99999999999999999999, 0, 0.0, 0.0]\n", {0, 24, 1, 1, 14}},  // out of range: 0
        {"[2, 24, 1, 0, 0.0, 0.0]\r\n", {1, 24, 1, 0, 7}},                    // the last value keeps its "]"
        {"[2 , 24, 1, 0, 0.0, 0.0]\n", {1, 24, 0, 1, 13}},                    // no trimming
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const auto reading = parseSettingsState(c.output);
        ASSERT_TRUE(reading.has_value());
        EXPECT_EQ(*reading, c.expected);
    }
}

TEST(SettingsState, AnythingButSixValuesIsNoReading) {
    for (const char* output : {"[2, 24, 1, 0, 0.0]\n", "[2, 24, 1, 0, 0.0, 0.0, 0.0]\n", "", "[", "[]", "[]\n",
                               "Traceback\n", "[2,24,1,0,0.0,0.0]\n"}) {
        SCOPED_TRACE(output);
        EXPECT_FALSE(parseSettingsState(output).has_value());
    }
}

}  // namespace
