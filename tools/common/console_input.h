#pragma once
// A simulator's console on standard input, and the stop signals it ends on.
#include <functional>

#include "common/console.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace gripperd::console {

// Blocks SIGINT and SIGTERM, which are then read from the returned descriptor, and
// ignores SIGPIPE, so that a client gone away is a failed write rather than the end.
// Call it before any thread starts: threads inherit the mask.
Result<UniqueFd> takeStopSignals();

// Takes the signal that made `signalFd` readable.
void readStopSignal(int signalFd);

// Reads commands from standard input and prints each reply on standard output, until
// a stop signal arrives on `signalFd` or a command asks to quit. When the input ends
// (a last line without its line end still counts) it returns; given `onInputEnd`, it
// calls that instead and serves on until a signal.
void serveStandardInput(int signalFd, const LineCollector::Run& run, const std::function<void()>& onInputEnd = {});

}  // namespace gripperd::console
