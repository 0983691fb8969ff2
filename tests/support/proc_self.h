#pragma once
// What this process (or another one) holds, read from /proc: for tests that
// check that descriptors are closed and threads are joined again by comparing a
// count before and after, and for the soak's samples of the daemon.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace gripperd::testing {

inline size_t countDirectoryEntries(const char* dir) {
    size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

inline size_t openDescriptorCount() { return countDirectoryEntries("/proc/self/fd"); }
inline size_t threadCount() { return countDirectoryEntries("/proc/self/task"); }

// Entries of /proc/<pid>/<what>: "fd" for descriptors, "task" for threads.
inline size_t entriesOf(pid_t pid, const char* what) {
    return countDirectoryEntries(("/proc/" + std::to_string(pid) + "/" + what).c_str());
}

// User and system time the process has used so far; -1 ms when it is gone.
inline std::chrono::milliseconds cpuTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return std::chrono::milliseconds(-1);
    // After the name in parentheses come the state (field 3) ... utime (14), stime (15).
    std::istringstream rest(stat.substr(nameEnd + 1));
    const std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
    if (fields.size() < 13) return std::chrono::milliseconds(-1);
    const long ticks = std::stol(fields[11]) + std::stol(fields[12]);
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// Resident memory (VmRSS) in KiB; -1 when the process is gone.
inline long residentKiBOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = -1;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        in.ignore(4096, '\n');
    }
    return -1;
}

}  // namespace gripperd::testing
