#pragma once
// The log of every request the simulator framed (good CRC), whoever it was for.
// Kept as a ring of the latest entries so a long run does not grow without bound.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "rtu_frames.h"
#include "sim_types.h"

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
    bool answered = false;  // a reply was queued
    // The reply was queued behind noise the line still carried: its master reads the
    // noise first, takes it for a bad reply and gives up, as it should, so it is not
    // waiting for this reply (no collision, no lateness).
    bool heldBehindNoise = false;
    uint8_t exceptionCode = 0;  // of the reply, 0 for a normal reply
    std::string faults;         // the faults that shaped this request's reply

    // How the exchange went in time, as this simulator saw it: what tells a late
    // simulator from a master that gave up too early.
    TimePoint receivedAt{};  // the request's last byte was read off the line
    // How long the request's bytes may have waited unread for this simulator (busy
    // with other work, waiting for its own lock, or for a processor): the request
    // may have ended that much earlier.
    Clock::duration receiveLag{};
    bool replyStarted = false;   // the reply's first byte was written
    bool replyFinished = false;  // and its last
    TimePoint replyStartedAt{};
    TimePoint replyFinishedAt{};
    // How long the request or its reply may have been held up in the kernel's
    // terminal layer, as the probes through that layer showed at the time: the
    // request's part and the reply's, which both keep the master waiting.
    Clock::duration requestTransit{};
    Clock::duration replyTransit{};
    Clock::duration transitLag{};  // the two together
    // The longest the master had to wait for the next reply byte: from the
    // request's end (receiveLag included) to the reply's first byte, or between two
    // pieces of a split reply. Noise after the reply does not count, nor does
    // transitLag, which comes on top.
    Clock::duration longestReplyWait{};

    // The chatter behind the reply (a Noise fault): what it was to be, what went
    // out, and the longest the line fell quiet within it as this simulator wrote
    // it: from the reply's last byte to the first noise byte, or between two noise
    // bytes. A master draining the chatter ends its drain, as it should, once the
    // line is quiet for its read limit, so a gap that long is this simulator's
    // lateness, not the master's. The time the kernel's terminal layer may add on
    // its way to the master is not in it.
    int noisePlanned = 0;
    Millis noisePause{0};
    int noiseWritten = 0;
    Clock::duration longestNoiseGap{};
    TimePoint longestNoiseGapEndedAt{};  // the noise byte that ended it went out
};

// The earliest the request's last byte may have left its master: the simulator
// read it at `receivedAt`, but the bytes may have waited that long unread, and the
// kernel's terminal layer may have held them before that. A request the master
// wrote just before it gave up can so reach this log only after the master's
// client had its answer.
inline TimePoint mayHaveLeftMasterAt(const RequestLogEntry& entry) {
    return entry.receivedAt - entry.receiveLag - entry.requestTransit;
}

// How long a request may have sat in the kernel's terminal layer on top of what
// its receive lag already counts, when it came right behind a probe written into
// the line at `probeSent` that the layer held up with it. The request went after
// the probe, so it waited no longer than the probe did; the part of that wait in
// which this simulator was itself held off the processor is in the receive lag
// already and must not count twice.
inline Clock::duration heldBehindProbe(const RequestLogEntry& entry, TimePoint probeSent) {
    return std::max(Clock::duration::zero(), entry.receivedAt - entry.receiveLag - probeSent);
}

// One readable line: "#12 10:04:05.123 K1 slave=1 fc=16 addr=4096 count=2 data=00020000 -> ok".
std::string formatLogEntry(const RequestLogEntry& entry);

class RequestLog {
public:
    explicit RequestLog(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    const RequestLogEntry& add(RequestLogEntry entry);
    std::vector<RequestLogEntry> entries() const { return {entries_.begin(), entries_.end()}; }
    uint64_t total() const { return total_; }
    // The entry of request `sequence`, or none when it has left the ring.
    RequestLogEntry* find(uint64_t sequence);
    std::deque<RequestLogEntry>::reverse_iterator rbegin() { return entries_.rbegin(); }
    std::deque<RequestLogEntry>::reverse_iterator rend() { return entries_.rend(); }
    void clear() { entries_.clear(); }

private:
    size_t capacity_;
    uint64_t total_ = 0;
    std::deque<RequestLogEntry> entries_;
};

// Whether the simulator kept a master waiting longer than the master's read limit:
// a master that gives up on a reply that late is right to, so a failed exchange
// then says nothing about the master. Looks at the requests received in
// [from, to] that this simulator answered; a reply not yet out counts as waiting
// until `now`.
// Beside the replies, the chatter behind them (RequestLogEntry::longestNoiseGap):
// a chattering line that fell quiet for the master's limit or longer let the
// master's drain of it end there, as it should. That excuses only an outcome
// that needs the drain to hold, so it is counted apart from `late`.
struct Punctuality {
    size_t answered = 0;
    size_t late = 0;                // replies that kept the master waiting past the limit
    Clock::duration longestWait{};  // over all answered requests in the window
    std::string lateRequests;       // "#12 (83 ms), #40 (61 ms)", the first few
    size_t chatters = 0;            // replies in the window with noise written behind them
    size_t lateChatters = 0;        // of them, those that fell quiet for the limit or longer
    Clock::duration longestNoiseGap{};
    std::string lateChatter;      // "#7 (73 ms quiet, 112 of 1000 bytes out)", the first few
    std::string summary() const;  // one line for a failure message
};
Punctuality punctuality(const std::vector<RequestLogEntry>& entries, TimePoint from, TimePoint to,
                        Clock::duration limit, TimePoint now = Clock::now());

}  // namespace gripperd::sim
