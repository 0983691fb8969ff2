#pragma once
// What this process holds, read from /proc/self: for tests that check that
// descriptors are closed and threads are joined again by comparing a count
// before and after.
#include <dirent.h>

#include <cstddef>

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

}  // namespace gripperd::testing
