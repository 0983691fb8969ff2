#pragma once
// A program started for an end-to-end test: its standard output and error are
// collected as they come, and its end can be awaited with a deadline.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bounded_output.h"

namespace gripperd::testing {

struct ChildOptions {
    // The program's limit of open descriptors (soft and hard); none: this
    // process's own. A low one lets a test run the program out of descriptors
    // with a few connections.
    std::optional<rlim_t> openFileLimit;
};

class ChildProcess {
public:
    // Starts `argv[0]` (a path) with `argv` in `workdir`.
    ChildProcess(const std::vector<std::string>& argv, const std::string& workdir, const ChildOptions& options = {});
    ~ChildProcess();  // kills the program if it still runs

    // Exit status, or nothing if the program did not end within `timeout`.
    // A program ended by a signal reports 128 + the signal number.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    std::string output() const;
    // Waits until the output contains `text`; false at once when the output ran
    // away (see BoundedOutput).
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::optional<int> status_;
    mutable std::mutex mu_;
    BoundedOutput output_;
    std::thread reader_;
};

// A new empty directory for a case's files (a daemon's working directory and
// its logs): under /tmp, or, inside a scratch sandbox (scripts/sandbox
// --scratch, as ctest runs the cases), under the sandbox's working directory,
// which goes when the case passed and stays for a look when it failed.
std::string makeTempDir();
// Removes a directory of makeTempDir's, unless a scratch sandbox keeps it for
// the case's outcome to decide: a case that failed keeps its files there
// (attempts on a simulator catch their failures, so a tear-down cannot tell).
void removeTempDir(const std::string& dir);

}  // namespace gripperd::testing
