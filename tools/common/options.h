#pragma once
// Command-line options of the simulators, parsed by CLI11.
//
// Defined here rather than in a file of its own: CLI11 is header-only and costs
// each file that includes it many seconds, so each simulator reads it once, in
// the file that parses its command line.
#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <utility>

namespace gripperd::console {

// An option whose value `take` checks and, when it is good, keeps. A value it refuses
// ends the parse with "bad option NAME VALUE", as the simulators have always worded it.
inline CLI::Option* addCheckedOption(CLI::App& app, const std::string& name,
                                     std::function<bool(const std::string& value)> take) {
    return app.add_option_function<std::string>(name, [name, take = std::move(take)](const std::string& value) {
        if (!take(value)) throw CLI::ValidationError("bad option " + name + " " + value);
    });
}

}  // namespace gripperd::console
