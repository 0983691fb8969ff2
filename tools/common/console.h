#pragma once
// The text consoles of the simulators: a command is one line of words, answered by
// lines of output and then "ok" or "error: TEXT". A console's commands are a table of
// handlers by name; bytes read from a stream become command lines here.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gripperd::console {

// The words of `line`, split at blanks and tabs.
std::vector<std::string_view> splitWords(std::string_view line);

// The first line of `text`, without its newline, taken off the front of `text`.
std::string_view takeLine(std::string_view& text);

// A command as typed, and its words: the first one names the command.
struct CommandLine {
    explicit CommandLine(std::string_view typed) : text(typed), words(splitWords(typed)) {}

    std::string_view text;
    std::vector<std::string_view> words;
};

struct Reply {
    bool ok = true;
    std::vector<std::string> lines;  // output before the final "ok"; when not ok, the last one is the error
    bool quit = false;               // the command asked the program to end
};

Reply failure(std::string text);

// `text` cut at its line feeds, one entry per line: a help text as reply lines.
std::vector<std::string> textLines(std::string_view text);

// The reply as sent back: its lines, then "ok" or "error: TEXT", each ended by "\n".
std::string formatReply(const Reply& reply);

template <class Target>
using CommandHandler = Reply (*)(Target&, const CommandLine&);

// A console's commands by name.
template <class Target>
using CommandTable = std::map<std::string, CommandHandler<Target>, std::less<>>;

// Collects the bytes of one stream into command lines and runs each complete one. A
// "\r" before the line feed is dropped and blank lines are skipped, so a terminal's or
// a script's line ends both work.
class LineCollector {
public:
    using Run = std::function<Reply(std::string_view line)>;
    struct Replies {
        std::string text;  // the formatted replies, in order
        bool quit = false;
    };

    explicit LineCollector(Run run) : run_(std::move(run)) {}

    // Runs the lines that `bytes` completes. A line that asks to quit is the last one
    // run; whatever follows it stays unrun.
    Replies feed(std::string_view bytes);
    // The end of the stream: a last line without its line end still counts.
    Replies finish();

private:
    Run run_;
    std::string pending_;
};

}  // namespace gripperd::console
