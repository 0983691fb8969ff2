#pragma once
// The programs of this build that tests start (the daemon, the simulators) are
// named by their path relative to the directory of the running test program, so
// that nothing compiled into a test names the checkout: ccache can then reuse
// the test's object in any clone.
#include <filesystem>
#include <string>

namespace gripperd::testing {

inline std::string builtProgram(const char* relativeToTestProgram) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path() / relativeToTestProgram).lexically_normal().string();
}

}  // namespace gripperd::testing
