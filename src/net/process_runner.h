#pragma once
// Runs a helper program (the robot's settings program, found on the search path)
// and hands back what it printed, without letting it hang the caller or leak
// into the daemon: a time limit, no shell, no inherited descriptors, and nothing
// left running or unreaped once the call returns.
#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace gripperd::net {

struct ProcessOutput {
    // Standard output and standard error together, in the order they were written,
    // cut after maxOutput bytes (none when they went to a sink).
    std::string output;
    bool truncated = false;  // more than maxOutput bytes came; the rest was read and dropped
    bool exitedZero = false;
    int status = -1;  // exit code, or 128 + the signal that ended the program
    // The time limit ended the run: the program's process group was killed and the
    // output may be incomplete, whatever `status` says. Success is exitedZero && !timedOut.
    bool timedOut = false;
};

// Starts `program` (looked up on PATH unless it contains a '/') with `args` as its
// arguments after argv[0], standard input from /dev/null. The run ends when the
// program has exited and its output has reached end-of-file (a background process
// still holding the output open keeps it going), or at the time limit.
//
// The error is set only when the program could not be started at all: a program
// that is not found or not executable is such an error ("exec python: No such file
// or directory"), never a status. Safe to call from several threads at once, as
// long as nothing else in the process reaps children it does not own.
// A stop request ends the run as the time limit does (the program is killed, and
// `timedOut` is set), within a few tens of milliseconds.
[[nodiscard]] Result<ProcessOutput> runProcess(const std::string& program, const std::vector<std::string>& args,
                                               std::chrono::milliseconds timeLimit, size_t maxOutput = 64 * 1024,
                                               const std::stop_token& stop = {});

// Receives the output as it is read, in pieces of any size, in order.
using OutputSink = std::function<void(std::string_view)>;

// The same run, with the whole output handed to `sink` as it comes, however
// long, rather than kept: `output` stays empty. For a caller that needs less
// than the whole text but must not take a cut text for the whole.
[[nodiscard]] Result<ProcessOutput> runProcess(const std::string& program, const std::vector<std::string>& args,
                                               std::chrono::milliseconds timeLimit, const OutputSink& sink,
                                               const std::stop_token& stop = {});

}  // namespace gripperd::net
