#pragma once
// The daemon's standard logger: whole lines "YYYY/MM/DD HH:MM:SS message", local
// time, one write(2) per line into the debug log file. A logger without a file
// drops every line silently.
#include <memory>
#include <string_view>

#include "util/print.h"
#include "util/unique_fd.h"

namespace spdlog {
class logger;
}

namespace gripperd {

class DebugLog {
public:
    DebugLog();  // no destination: lines are dropped
    explicit DebugLog(UniqueFd file);
    ~DebugLog();
    DebugLog(DebugLog&&) noexcept;
    DebugLog& operator=(DebugLog&&) noexcept;

    bool hasFile() const { return hasFile_; }
    void line(std::string_view message);

    template <class... Args>
    void log(const Args&... args) {
        line(joinWords(args...));
    }

private:
    std::shared_ptr<spdlog::logger> logger_;
    bool hasFile_ = false;
};

}  // namespace gripperd
