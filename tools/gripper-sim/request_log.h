#pragma once
// The log of every request the simulator framed (good CRC), whoever it was for.
// Kept as a ring of the latest entries so a long run does not grow without bound.
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "rtu_frames.h"

namespace gripperd::sim {

struct RequestLogEntry {
    uint64_t sequence = 0;  // counts every request since start, 1 for the first
    std::chrono::system_clock::time_point time;
    Framing framing = Framing::Standard;
    uint8_t slaveId = 0;
    uint8_t function = 0;
    uint16_t address = 0;  // start register (functions 3, 4, 16)
    uint16_t count = 0;    // register count (functions 3, 4, 16)
    // Function 16: the register bytes written. Other functions that are not served:
    // the request's data as it came. Reads: empty.
    std::vector<uint8_t> data;
    bool answered = false;      // a reply was queued
    uint8_t exceptionCode = 0;  // of the reply, 0 for a normal reply
    std::string faults;         // the faults that shaped this request's reply
};

// One readable line: "#12 10:04:05.123 K1 slave=1 fc=16 addr=4096 count=2 data=00020000 -> ok".
std::string formatLogEntry(const RequestLogEntry& entry);

class RequestLog {
public:
    explicit RequestLog(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    const RequestLogEntry& add(RequestLogEntry entry);
    std::vector<RequestLogEntry> entries() const { return {entries_.begin(), entries_.end()}; }
    uint64_t total() const { return total_; }
    void clear() { entries_.clear(); }

private:
    size_t capacity_;
    uint64_t total_ = 0;
    std::deque<RequestLogEntry> entries_;
};

}  // namespace gripperd::sim
