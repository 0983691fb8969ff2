#pragma once
// Several commands on one long-lived connection: given on the command line
// between "--" separators, or typed line by line.
#include <string>
#include <vector>

#include "exchange.h"

namespace gripperd::ctl {

// The words after "session" cut at each "--" into commands; empty pieces are
// dropped.
std::vector<std::vector<std::string>> splitCommands(const std::vector<std::string>& words);

// With no words the commands are read from io.in, one per line, until its end
// or "quit"; `prompt` shows a prompt before each line. The exit status is the
// worst of the commands'.
int runSession(const std::vector<std::string>& words, const Settings& settings, Io& io, bool prompt);

}  // namespace gripperd::ctl
