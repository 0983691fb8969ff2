#pragma once
// One command as typed, parsed: the same parser reads the tool's own command
// line and each command of a session.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"

// Declared, not included: CLI11 is header-only and costs every file that
// reads it seconds of compiling, so only the files that parse include it.
namespace CLI {
class App;
}

namespace gripperd::ctl {

struct Invocation {
    const CommandSpec* spec = nullptr;  // nothing in raw mode
    CommandOptions options;
    std::string rawJson;
    std::string typed;  // the words as typed, for a session's headings
};

// What the parser fills in while it reads; resolve() makes the Invocation.
struct ParsedCommand {
    std::string group;    // first word: "iol-state"
    std::string variant;  // "--text", "--store", "open", "close", or empty
    bool text = false;
    bool store = false;
    CommandOptions options;
    std::string rawJson;
};

// Adds a subcommand for every command of the table, and "raw", writing into
// `parsed`. `inSession` leaves out the commands the long-lived port does not
// answer.
void addCommandSubcommands(CLI::App& app, ParsedCommand& parsed, bool inSession);

// The parsed command, after the parse; nothing when no command was given.
std::optional<Invocation> resolve(const ParsedCommand& parsed);

// The help text's groups of commands, in the order they are listed.
std::string_view groupOf(const CommandSpec& spec);

}  // namespace gripperd::ctl
