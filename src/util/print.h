#pragma once
// Standard output for every thread of the daemon. Each call is one write(2), so
// lines printed by different threads never mix within a line.
#include <fmt/format.h>

#include <string>
#include <string_view>

namespace gripperd {

// Writes `text` exactly as given (no line end added).
void printRaw(std::string_view text);
// Writes `line` followed by one line feed, in one write.
void printLine(std::string_view line);
// Writes `lastText` as the process's last output: every print after it, from
// any thread, is dropped. For a process about to end while threads it could not
// stop still run.
void endOutput(std::string_view lastText = {});

// Operands joined by single spaces, the way every printed or logged line is built.
template <class... Args>
std::string joinWords(const Args&... args) {
    std::string out;
    bool first = true;
    ((out += (first ? "" : " "), out += fmt::format("{}", args), first = false), ...);
    return out;
}

template <class... Args>
void printWords(const Args&... args) {
    printLine(joinWords(args...));
}

}  // namespace gripperd
