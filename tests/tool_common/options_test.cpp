// Options checked by the simulator: a refused value is a usage error in its own words.
#include "common/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace gripperd::console {
namespace {

// Parses `args` with a --slave-id option that takes 1 to 247; the error text, or "".
std::string parse(std::vector<std::string> args, int& kept) {
    CLI::App app("test", "sim");
    addCheckedOption(app, "--slave-id", [&kept](const std::string& value) {
        const int n = std::atoi(value.c_str());
        if (n < 1 || n > 247) return false;
        kept = n;
        return true;
    });
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        return e.what();
    }
    return "";
}

TEST(CheckedOption, KeepsAGoodValueAndNamesARefusedOne) {
    int kept = 0;
    EXPECT_EQ(parse({"--slave-id", "16"}, kept), "");
    EXPECT_EQ(kept, 16);
    EXPECT_EQ(parse({"--slave-id", "248"}, kept), "bad option --slave-id 248");
    EXPECT_EQ(parse({"--slave-id", ""}, kept), "bad option --slave-id ");
    EXPECT_EQ(kept, 16) << "a refused value is not kept";
}

}  // namespace
}  // namespace gripperd::console
