#pragma once
// One debug log file per start, in the log directory; files older than five days
// are removed at start.
#include <chrono>
#include <cstdint>
#include <string>

#include "util/debug_log.h"

namespace gripperd {

// "<dir>/debugK_<ms>.klog": the directory and the name joined by one slash.
std::string kLogFilePath(const std::string& directory, int64_t timestampMs);

// Opens (appending, 0666) the file for this start, points a logger at it, logs
// and prints "Start Logging session ...", then prunes the directory. When the file
// cannot be opened, prints one error line and returns a logger that drops lines.
DebugLog createNewKLogFile(const std::string& directory);

// Removes every entry of `directory` (files and directories alike) whose
// modification time lies strictly more than KDEBUGLOGCUTOFF before `now`.
// Entries that cannot be removed are left; a directory that cannot be listed is
// left alone.
void pruneOldLogFiles(const std::string& directory, std::chrono::system_clock::time_point now);

}  // namespace gripperd
