#include "robot/settings_state.h"

#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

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

// The reading of `output` fed to a reader `chunk` bytes at a time.
std::optional<RobotSettingsReading> readInChunks(const std::string& output, size_t chunk) {
    SettingsOutputReader reader;
    for (size_t at = 0; at < output.size(); at += chunk) reader.feed(std::string_view(output).substr(at, chunk));
    return reader.reading();
}

// Outputs far longer than what is kept of them read as the whole would: the
// separators are counted to the end, a long value is still no short form, a long
// zero-padded status is still its number, and the last two bytes are the whole
// output's, wherever the pieces fed end.
TEST(SettingsOutputReader, LongOutputReadsAsTheWhole) {
    const std::string zeros(100000, '0');
    const std::string text(100000, 'w');
    struct Case {
        const char* name;
        std::string output;
        std::optional<RobotSettingsReading> expected;
    };
    const Case cases[] = {
        {"seventh value far behind", "[2, 24, 1, 0, 0.0, 0.0" + zeros + ", 7]\n", std::nullopt},
        {"six values, then long text", "[2, 24, 1, 0, 0.0, 0.0]\n" + text + "\n", RobotSettingsReading{1, 24, 1, 0, 7}},
        {"long unused value", "[2, 24, 1, " + text + ", 0.0, 0.0]\n", RobotSettingsReading{1, 24, 1, 1, 15}},
        {"long value of commas", "[2, 24, 1, " + std::string(100000, ',') + ", 0.0, 0.0]\n",
         RobotSettingsReading{1, 24, 1, 1, 15}},
        {"long value after 0.0", "[2, 24, 1, 0, 0.0" + zeros + ", 0.0]\n", RobotSettingsReading{1, 24, 1, 0, 7}},
        {"status 1 behind zeros", "[2, 24, " + zeros + "1, 0, 0.0, 0.0]\n", RobotSettingsReading{1, 24, 1, 1, 15}},
        {"status -1 behind zeros", "[2, 24, -" + zeros + "1, 0, 0.0, 0.0]\n", RobotSettingsReading{1, 24, 1, 1, 15}},
        {"status +3 behind zeros", "[2, 24, +" + zeros + "3, 0, 0.0, 0.0]\n", RobotSettingsReading{1, 24, 1, 1, 15}},
        {"status 2 behind zeros", "[2, 24, " + zeros + "2, 0, 0.0, 0.0]\n", RobotSettingsReading{0, 24, 1, 1, 14}},
        {"status of zeros only", "[2, 24, " + zeros + ", 0, 0.0, 0.0]\n", RobotSettingsReading{0, 24, 1, 1, 14}},
        {"status too big", "[2, 24, 1" + zeros + ", 0, 0.0, 0.0]\n", RobotSettingsReading{0, 24, 1, 1, 14}},
        {"status not a number", "[2, 24, " + zeros + "x1, 0, 0.0, 0.0]\n", RobotSettingsReading{0, 24, 1, 1, 14}},
        {"two signs before zeros", "[2, 24, +-" + zeros + "1, 0, 0.0, 0.0]\n", RobotSettingsReading{0, 24, 1, 1, 14}},
        // The output's last two bytes are dropped, so a separator there is none.
        {"separator as the last two bytes", "[2, 24, 1, 0, 0.0, 0.0, ", RobotSettingsReading{1, 24, 1, 1, 15}},
        {"comma before the end", "[2, 24, 1, 0, 0.0, 0.0,]\n", RobotSettingsReading{1, 24, 1, 0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t chunk : {c.output.size(), size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{16384}}) {
            SCOPED_TRACE(chunk);
            EXPECT_EQ(readInChunks(c.output, chunk), c.expected);
        }
    }
}

// The parse done the obvious way, on the whole output at once: what the reader
// must agree with however the output comes and however long its values are.
std::optional<RobotSettingsReading> parsedWhole(const std::string& output) {
    if (output.size() < 3) return std::nullopt;
    std::string rest = output.substr(1, output.size() - 3);
    std::vector<std::string> values;
    for (size_t at; (at = rest.find(", ")) != std::string::npos; rest.erase(0, at + 2)) {
        values.push_back(rest.substr(0, at));
    }
    values.push_back(rest);
    if (values.size() != 6) return std::nullopt;
    std::string status = values[2];
    if (status.starts_with('+')) status = status.starts_with("+-") ? "x" : status.substr(1);
    int64_t number = 0;
    const auto [end, ec] = std::from_chars(status.data(), status.data() + status.size(), number);
    if (ec != std::errc() || end != status.data() + status.size()) number = 0;
    RobotSettingsReading r;
    r.RobotPowerOn = number & 1;
    r.ToolOutputVoltage = values[1] == "24" ? 24 : 0;
    r.ProgramRunning = values[0] == "2";
    r.ToolCommunicationIsEnabled = values[4] == "0.0" && values[5] == "0.0";
    r.permission = static_cast<uint8_t>(r.RobotPowerOn | (r.ProgramRunning << 1) | (r.ToolOutputVoltage ? 4 : 0) |
                                        (r.ToolCommunicationIsEnabled << 3));
    return r;
}

TEST(SettingsOutputReader, AgreesWithTheWholeOutputParsedAtOnce) {
    std::mt19937 random(20261217);
    const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    const std::string bytes = ", 0+-.24x]\n";
    const char* forms[] = {"2", "24", "0.0", "1", "-1", "+1", "24.0", "", ",", " ", ", "};
    // A value: a short form, a run of one byte around the kept length, a signed
    // zero-padded number, or random bytes that may hold separators of their own.
    const auto value = [&]() -> std::string {
        switch (pick(4)) {
            case 0:
                return forms[pick(std::size(forms))];
            case 1:
                return std::string(pick(80), bytes[pick(bytes.size())]);
            case 2:
                return std::string(pick(3) == 0 ? "-" : "") + std::string(pick(80), '0') + std::to_string(pick(100));
            default: {
                std::string v;
                for (size_t n = pick(60); n > 0; --n) v += bytes[pick(bytes.size())];
                return v;
            }
        }
    };
    for (int round = 0; round < 20000; ++round) {
        std::string output(1, bytes[pick(bytes.size())]);
        for (size_t i = 0, count = 4 + pick(4); i < count; ++i) output += (i ? ", " : "") + value();
        for (size_t n = pick(4); n > 0; --n) output += bytes[pick(bytes.size())];
        const size_t chunk = 1 + pick(40);
        ASSERT_EQ(readInChunks(output, chunk), parsedWhole(output)) << "'" << output << "' in pieces of " << chunk;
    }
}

}  // namespace
