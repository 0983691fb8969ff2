/*
 * Reads a running process's figures from Linux /proc files: status lines give resident memory and
 * threads, stat lines give processor ticks for the process and for each of its threads,
 * smaps_rollup gives the proportional set size, and smaps shows where resident pages lie. Each
 * reader opens its file afresh on every call, and the readers share no state. The stat readers go
 * through statFields, which drops everything up to the last ')' so that a command name holding
 * spaces cannot shift the field positions. readResidentMap collects every mapping first and
 * classifies them in a second pass, because telling a thread stack apart needs the mapping just
 * before it.
 */
#include "footprint_proc.h"

#include "proc_self.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <fmt/format.h>

namespace gripperd::bench {

namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path);
    // The extra parentheses around the first iterator keep this from parsing as a function
    // declaration; a file that does not open yields an empty string, which statFields turns into
    // no fields.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fields of a stat line after the command name, which may hold spaces and
// parentheses of its own: field 3 (state) is the first of them.
std::vector<std::string> statFields(const std::string& line) {
    std::vector<std::string> fields;
    const size_t close = line.rfind(')');
    // An empty or malformed line gives no fields, and every caller rejects that by its size check.
    if (close == std::string::npos) return fields;
    std::istringstream rest(line.substr(close + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// utime, stime, cutime and cstime are fields 14 to 17 of the stat line.
constexpr size_t kUtime = 14 - 3;
// Field n of the stat line sits at index n - 3 here: kUtime and kUtime + 1 are utime and stime,
// kCutime and kCutime + 1 are cutime and cstime.
constexpr size_t kCutime = 16 - 3;

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        // Skips "." and ".." and any other name starting with a dot.
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

}  // namespace

std::optional<ProcStatus> readProcStatus(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    // A missing /proc entry, for example a process that has already been reaped, gives nullopt.
    if (!in) return std::nullopt;
    ProcStatus status;
    bool sawRss = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name == "VmRSS:") {
            fields >> status.rssKiB;
            sawRss = true;
        } else if (name == "VmHWM:") {
            fields >> status.hwmKiB;
        } else if (name == "Threads:") {
            fields >> status.threads;
        }
    }
    if (!sawRss) return std::nullopt;  // a zombie has no memory lines
    return status;
}

std::optional<CpuTicks> readCpuTicks(pid_t pid) {
    const auto fields = statFields(readWhole(fmt::format("/proc/{}/stat", pid)));
    // Index kCutime + 1 is 14, so at least 15 fields are needed; a shorter or empty line gives
    // nullopt instead of an out-of-range read.
    if (fields.size() <= kCutime + 1) return std::nullopt;
    CpuTicks ticks;
    ticks.self = std::stol(fields[kUtime]) + std::stol(fields[kUtime + 1]);
    ticks.children = std::stol(fields[kCutime]) + std::stol(fields[kCutime + 1]);
    return ticks;
}

long ticksPerSecond() { return ::sysconf(_SC_CLK_TCK); }

std::map<pid_t, long> threadTicks(pid_t pid) {
    std::map<pid_t, long> out;
    const std::string dir = fmt::format("/proc/{}/task", pid);
    for (const std::string& tid : entries(dir)) {
        const auto fields = statFields(readWhole(dir + "/" + tid + "/stat"));
        if (fields.size() <= kUtime + 1) continue;  // the thread ended meanwhile
        out[std::stoi(tid)] = std::stol(fields[kUtime]) + std::stol(fields[kUtime + 1]);
    }
    return out;
}

int openDescriptors(pid_t pid) { return static_cast<int>(testing::entriesOf(pid, "fd")); }

long readPssKiB(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 is a prefix test; stol skips the spaces after "Pss:" and stops at
        // " kB". If the file cannot be opened, the loop reads nothing and 0 is returned.
        if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
    }
    return 0;
}

std::optional<ResidentMap> readResidentMap(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/smaps", pid));
    if (!in) return std::nullopt;
    ResidentMap map;
    struct Mapping {
        unsigned long begin = 0, end = 0;
        std::string perms, path;
        long rssKiB = 0;
    };
    std::vector<Mapping> mappings;
    for (std::string line; std::getline(in, line);) {
        // A mapping's header starts with its address range, its fields with a name and a colon.
        const size_t dash = line.find('-');
        const size_t space = line.find(' ');
        // A header such as "7f00-7f10 rw-p ..." has a '-' before its first space; a field line
        // such as "Rss:   12 kB" has no dash.
        if (dash != std::string::npos && space != std::string::npos && dash < space) {
            std::istringstream header(line);
            std::string range, offset, device, inode;
            Mapping m;
            header >> range >> m.perms >> offset >> device >> inode;
            // The path is the rest of the line after skipping whitespace, so a name with spaces
            // stays whole, and an anonymous mapping leaves it empty.
            std::getline(header >> std::ws, m.path);
            m.begin = std::stoul(range.substr(0, dash), nullptr, 16);
            m.end = std::stoul(range.substr(dash + 1), nullptr, 16);
            mappings.push_back(std::move(m));
        } else if (line.rfind("Rss:", 0) == 0 && !mappings.empty()) {
            // Each Rss line belongs to the most recent header; one that comes before any header is
            // ignored.
            mappings.back().rssKiB = std::stol(line.substr(4));
        }
    }
    for (size_t i = 0; i < mappings.size(); ++i) {
        const Mapping& m = mappings[i];
        if (m.path == "[heap]") {
            map.heapKiB += m.rssKiB;
        } else if (m.path == "[stack]") {
            map.mainStackKiB += m.rssKiB;
        } else if (!m.path.empty() && m.path[0] != '[') {
            map.filesKiB += m.rssKiB;
            // Keyed by the text after the last '/'; without a '/', npos + 1 wraps to 0 and the
            // whole path is kept. Libraries with the same base name add into one entry.
            map.fileKiB[m.path.substr(m.path.rfind('/') + 1)] += m.rssKiB;
        } else if (m.path.empty()) {
            // A thread's stack sits right above its guard page, an inaccessible
            // mapping of its own; an allocator arena is the other way round, its
            // used part below the reserved rest.
            const bool aboveGuard = i > 0 && mappings[i - 1].path.empty() && mappings[i - 1].perms.starts_with("---") &&
                                    mappings[i - 1].end == m.begin &&
                                    mappings[i - 1].end - mappings[i - 1].begin <= 65536;
            // For example, a 4096-byte "---p" anonymous mapping ending at 0x7f00, followed by an
            // "rw-p" anonymous mapping starting at 0x7f00, counts as one thread stack.
            if (aboveGuard && m.perms.starts_with("rw")) {
                map.threadStacksKiB += m.rssKiB;
                ++map.threadStacks;
            } else {
                map.otherAnonKiB += m.rssKiB;
            }
        } else {
            map.filesKiB += m.rssKiB;  // [vdso], [vvar] and the like: the kernel's pages
        }
    }
    return map;
}

std::string describe(const ResidentMap& map) {
    return fmt::format(
        "program and libraries {} KiB, heap {} KiB, main stack {} KiB, {} thread stacks {} KiB, other anonymous "
        "(arenas, large blocks) {} KiB",
        map.filesKiB, map.heapKiB, map.mainStackKiB, map.threadStacks, map.threadStacksKiB, map.otherAnonKiB);
}

std::string describeFiles(const ResidentMap& map, size_t count) {
    std::vector<std::pair<long, std::string>> files;
    for (const auto& [name, kib] : map.fileKiB) files.emplace_back(kib, name);
    // Sorting through reverse iterators orders the pairs descending: the most KiB first, with ties
    // ordered by name in reverse.
    std::sort(files.rbegin(), files.rend());
    std::string out;
    for (size_t i = 0; i < files.size() && i < count; ++i) {
        // The separator is added only once out already holds text; a count of 0 or an empty map
        // gives an empty string.
        out += fmt::format("{}{} {} KiB", out.empty() ? "" : ", ", files[i].second, files[i].first);
    }
    return out;
}

}  // namespace gripperd::bench
