#pragma once
// What the footprint section reads about a running process from /proc: its
// resident memory, threads and descriptors, its processor time, and where its
// resident pages lie.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace gripperd::bench {

struct ProcStatus {
    long rssKiB = 0;  // VmRSS
    long hwmKiB = 0;  // VmHWM: the peak of VmRSS since the process started
    int threads = 0;
};
std::optional<ProcStatus> readProcStatus(pid_t pid);

// utime + stime of the process itself and of its children that it has waited
// for, in clock ticks (sysconf(_SC_CLK_TCK) per second).
struct CpuTicks {
    long self = 0;
    long children = 0;
};
std::optional<CpuTicks> readCpuTicks(pid_t pid);
long ticksPerSecond();

// utime + stime of each thread, by thread id.
std::map<pid_t, long> threadTicks(pid_t pid);

int openDescriptors(pid_t pid);

// The proportional set size (smaps_rollup): shared pages count by the share of
// the processes that map them. 0 when it cannot be read.
long readPssKiB(pid_t pid);

// The resident pages by what holds them, from /proc/<pid>/smaps.
struct ResidentMap {
    long filesKiB = 0;         // the program and its libraries (shared with other processes)
    long heapKiB = 0;          // [heap]: the main arena
    long mainStackKiB = 0;     // [stack]
    long threadStacksKiB = 0;  // anonymous mappings of a thread stack's size
    int threadStacks = 0;
    long otherAnonKiB = 0;                // the other arenas, large blocks, everything else anonymous
    std::map<std::string, long> fileKiB;  // by the file's name
};
std::optional<ResidentMap> readResidentMap(pid_t pid);
std::string describe(const ResidentMap& map);
// The files that hold the most resident pages, largest first.
std::string describeFiles(const ResidentMap& map, size_t count);

}  // namespace gripperd::bench
