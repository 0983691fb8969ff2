// The simulators' shared console: words, replies, and bytes read becoming command lines.
#include "common/console.h"

#include <gtest/gtest.h>

namespace gripperd::console {
namespace {

using Words = std::vector<std::string_view>;

// Only blanks and tabs separate words. A carriage return or a comma stays inside its word, and a
// line holding nothing but blanks and tabs yields no words at all.
TEST(SplitWords, SplitsAtBlanksAndTabsOnly) {
    EXPECT_EQ(splitWords("  fault\tsplit  2 \t"), (Words{"fault", "split", "2"}));
    EXPECT_EQ(splitWords("a=1,b\r"), (Words{"a=1,b\r"}));
    EXPECT_EQ(splitWords(" \t "), Words{});
}

// When a reply fails, its last line becomes the "error:" line and the lines before it print as
// plain output. With no lines the error reads "failed", and the quit flag never changes the text.
TEST(FormatReply, EndsWithOkOrTheErrorAfterTheLinesBeforeIt) {
    struct Case {
        Reply reply;
        const char* text;
    };
    const Case cases[] = {
        {Reply{}, "ok\n"},
        {Reply{true, {"one", "two"}, false}, "one\ntwo\nok\n"},
        {Reply{true, {"bye"}, true}, "bye\nok\n"},
        {failure("bad count 'x'"), "error: bad count 'x'\n"},
        {Reply{false, {"partial", "it broke"}, false}, "partial\nerror: it broke\n"},
        {Reply{false, {}, false}, "error: failed\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatReply(c.reply), c.text);
}

// A final line feed adds no empty last entry, but an empty line between two feeds is kept. Text
// without any feed comes back as a single line.
TEST(TextLines, CutsAtEachLineFeed) {
    EXPECT_EQ(textLines("a b\n\nc\n"), (std::vector<std::string>{"a b", "", "c"}));
    EXPECT_EQ(textLines("no end"), std::vector<std::string>{"no end"});
}

// Runs commands by echoing them back as the reply's one line; "quit" asks to end.
class Collecting : public ::testing::Test {
protected:
    // Every line that runs is recorded in `ran`, so the tests can check which lines ran and in
    // what order.
    LineCollector lines{[this](std::string_view line) {
        ran.emplace_back(line);
        return Reply{true, {"got " + std::string(line)}, line == "quit"};
    }};
    std::vector<std::string> ran;
};

// The unfinished "sta" waits inside the collector across feeds, and "\r\n" counts as a line end,
// as the run of "status" shows.
TEST_F(Collecting, RunsEachLineOnceItsLineEndArrives) {
    EXPECT_EQ(lines.feed("sta").text, "");
    EXPECT_EQ(lines.feed("tus\r\nlog 2\nco").text, "got status\nok\ngot log 2\nok\n");
    EXPECT_EQ(lines.feed("unters\n").text, "got counters\nok\n");
    EXPECT_EQ(ran, (std::vector<std::string>{"status", "log 2", "counters"}));
}

TEST_F(Collecting, SkipsBlankLines) {
    EXPECT_EQ(lines.feed("\n \t\r\n\r\nfaults\n").text, "got faults\nok\n");
    EXPECT_EQ(ran, std::vector<std::string>{"faults"});
}

// The second "status" arrives after quit in the same feed, and it is held rather than run.
TEST_F(Collecting, RunsNothingAfterQuit) {
    const LineCollector::Replies replies = lines.feed("status\nquit\nstatus\n");
    EXPECT_TRUE(replies.quit);
    EXPECT_EQ(replies.text, "got status\nok\ngot quit\nok\n");
    EXPECT_EQ(ran, (std::vector<std::string>{"status", "quit"}));
}

// finish supplies the line end that the pending "quit" lacks. A second finish has nothing pending
// and returns empty text.
TEST_F(Collecting, FinishRunsALastLineWithoutItsLineEnd) {
    EXPECT_EQ(lines.feed("status\nquit").text, "got status\nok\n");
    const LineCollector::Replies last = lines.finish();
    EXPECT_EQ(last.text, "got quit\nok\n");
    EXPECT_TRUE(last.quit);
    EXPECT_EQ(lines.finish().text, "") << "nothing is left to run";
}

}  // namespace
}  // namespace gripperd::console
