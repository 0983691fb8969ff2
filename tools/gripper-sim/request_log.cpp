#include "request_log.h"

#include <fmt/format.h>

#include <ctime>

#include "util/hex.h"

namespace gripperd::sim {

std::string formatLogEntry(const RequestLogEntry& entry) {
    const auto since = entry.time.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);

    std::string text =
        fmt::format("#{} {:02}:{:02}:{:02}.{:03} {} slave={} fc={}", entry.sequence, local.tm_hour, local.tm_min,
                    local.tm_sec, millis, framingName(entry.framing), entry.slaveId, entry.function);
    if (entry.function == 3 || entry.function == 4 || entry.function == 16) {
        text += fmt::format(" addr={} count={}", entry.address, entry.count);
    }
    if (!entry.data.empty()) {
        text += " data=";
        text += toHex(entry.data);
    }
    if (!entry.answered) {
        text += " -> no reply";
    } else if (entry.exceptionCode != 0) {
        text += fmt::format(" -> exception {}", entry.exceptionCode);
    } else {
        text += " -> ok";
    }
    if (!entry.faults.empty()) text += fmt::format(" [{}]", entry.faults);
    return text;
}

const RequestLogEntry& RequestLog::add(RequestLogEntry entry) {
    entry.sequence = ++total_;
    if (entries_.size() == capacity_) entries_.pop_front();
    entries_.push_back(std::move(entry));
    return entries_.back();
}

}  // namespace gripperd::sim
