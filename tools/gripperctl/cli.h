#pragma once
// gripperctl as a function: the arguments (without the program name) and the
// three standard streams in, the exit status out. main() only hands it its own.
#include <iosfwd>
#include <string>
#include <vector>

namespace gripperd::ctl {

// `interactive`: the input is a terminal, so a session shows a prompt.
int runGripperctl(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                  bool interactive = false);

}  // namespace gripperd::ctl
