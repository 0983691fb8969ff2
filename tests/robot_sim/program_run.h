#pragma once
// Running a program to its end (or to a deadline) with its standard output and error
// apart, in an environment of the test's choosing.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace gripperd::robotsim::testing {

struct ProgramRun {
    std::string out;
    std::string err;
    std::optional<int> status;  // exit status, 128 + signal; nothing: killed at the deadline
    std::chrono::milliseconds elapsed{0};
};

// Runs `path` with `argv` (argv[0] included) and exactly the variables `env`.
ProgramRun runProgram(const std::string& path, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env, std::chrono::milliseconds deadline);

}  // namespace gripperd::robotsim::testing
