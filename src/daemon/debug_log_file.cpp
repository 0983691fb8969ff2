/*
 * Each start opens a new log file, named by kLogFilePath from the millisecond timestamp, and then
 * prunes the directory. Pruning collects every name before it removes anything. It then judges
 * each entry by its own lstat modification time in nanoseconds against KDEBUGLOGCUTOFF.
 */
#include "daemon/debug_log_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "krelioTypes/constants.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/print.h"

namespace gripperd {

std::string kLogFilePath(const std::string& directory, int64_t timestampMs) {
    std::string dir = directory;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir + "/debugK_" + std::to_string(timestampMs) + ".klog";
}

DebugLog createNewKLogFile(const std::string& directory) {
    const std::string path = kLogFilePath(directory, makeTimestamp());
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    DebugLog log;
    if (fd.valid()) {
        log = DebugLog(std::move(fd));
    } else {
        printWords("Failed to create debug log file", path + ":", errnoText(errno));
    }
    log.line("Start Logging session ...");
    printLine("Start Logging session ...");
    // This runs after the new file exists, and its modification time is now, so the new file is
    // never old enough to be removed.
    pruneOldLogFiles(directory, std::chrono::system_clock::now());
    return log;
}

void pruneOldLogFiles(const std::string& directory, std::chrono::system_clock::time_point now) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);

    std::string base = directory;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    for (const std::string& name : names) {
        const std::string path = base + "/" + name;
        struct stat st {};
        // lstat judges a symbolic link by itself, and remove then deletes the link, not its
        // target.
        if (::lstat(path.c_str(), &st) != 0) continue;
        const int64_t mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        // The test is strictly greater, so an entry exactly KDEBUGLOGCUTOFF old stays.
        if (nowNs - mtimeNs > krelioTypes::KDEBUGLOGCUTOFF.count()) {
            std::remove(path.c_str());  // a non-empty directory stays; that is fine
        }
    }
}

}  // namespace gripperd
