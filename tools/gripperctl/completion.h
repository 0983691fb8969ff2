#pragma once
// Texts made from the command line's own definition, so that they cannot drift
// from it: the shells' completion scripts and the manual page's lists of
// options and commands.
#include <string>

// Declared, not included: see invocation.h.
namespace CLI {
class App;
}

namespace gripperd::ctl {

// A script that, sourced, completes gripperctl's commands, their options and
// the values an option takes from a fixed set.
std::string bashCompletion(CLI::App& app);
std::string zshCompletion(CLI::App& app);

// The OPTIONS and COMMANDS sections of the manual page, in scdoc's syntax.
std::string manualSections(CLI::App& app);

}  // namespace gripperd::ctl
