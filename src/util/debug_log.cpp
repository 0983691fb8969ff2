#include "util/debug_log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace gripperd {

namespace {

// Owns the file and writes each formatted line with a single write(2), so a line
// is never split and nothing waits in a stdio buffer when the process ends.
class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FdSink(UniqueFd fd) : fd_(std::move(fd)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        const char* p = buf.data();
        size_t left = buf.size();
        while (left > 0) {
            ssize_t n = ::write(fd_.get(), p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a failed write drops the line, silently
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    void flush_() override {}

private:
    UniqueFd fd_;
};

std::shared_ptr<spdlog::logger> makeLogger(std::shared_ptr<spdlog::sinks::sink> sink) {
    auto logger = std::make_shared<spdlog::logger>("debugK", std::move(sink));
    logger->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%Y/%m/%d %H:%M:%S %v", spdlog::pattern_time_type::local));
    logger->set_level(spdlog::level::trace);
    return logger;
}

}  // namespace

DebugLog::DebugLog() = default;

DebugLog::DebugLog(UniqueFd file) : logger_(makeLogger(std::make_shared<FdSink>(std::move(file)))), hasFile_(true) {}

DebugLog::~DebugLog() = default;
DebugLog::DebugLog(DebugLog&&) noexcept = default;
DebugLog& DebugLog::operator=(DebugLog&&) noexcept = default;

void DebugLog::line(std::string_view message) {
    if (logger_) logger_->info("{}", message);
}

}  // namespace gripperd
