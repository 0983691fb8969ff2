#pragma once
// gripperctl's own version, the package's: kept behind a function so that a new
// commit recompiles version.cpp and nothing else of the tool.
#include <string_view>

namespace gripperd::ctl {

std::string_view gripperctlVersion();

}  // namespace gripperd::ctl
