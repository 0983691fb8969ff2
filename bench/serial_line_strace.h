#pragma once
// The private link's open and close as the daemon's own system calls show them:
// strace attached to the daemon while a few first-generation grips run. Tracing
// slows every system call, so these times are upper bounds, kept out of the
// section's figures.
#include <sys/types.h>

#include <functional>
#include <string>

namespace gripperd::bench {

struct StraceFigures {
    std::string text;        // Markdown: what the open and the close cost, or why nothing was traced
    double openMicros = 0;   // median system-call time of an open (openat and its ioctls)
    double closeMicros = 0;  // median system-call time of a close (its ioctls and close)
};

// Traces `daemon` while `command` runs `commands` times; the trace is kept in
// `workdir`.
StraceFigures straceOpenClose(pid_t daemon, const std::string& workdir, int commands,
                              const std::function<void()>& command);

}  // namespace gripperd::bench
