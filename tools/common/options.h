#pragma once
// Command-line options of the simulators, parsed by CLI11.
#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace gripperd::console {

// An option whose value `take` checks and, when it is good, keeps. A value it refuses
// ends the parse with "bad option NAME VALUE", as the simulators have always worded it.
CLI::Option* addCheckedOption(CLI::App& app, const std::string& name,
                              std::function<bool(const std::string& value)> take);

}  // namespace gripperd::console
