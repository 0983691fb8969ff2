/*
 * Turns log entries into text lines, keeps a bounded ring of the latest entries, and judges from
 * their timing fields whether this simulator kept a master waiting. RequestLog::add numbers each
 * entry and drops the oldest when the ring is full, so the sequences held are consecutive, which
 * find relies on. punctuality walks the entries received within a window and checks their noise
 * gaps and reply waits against the master's limit. Punctuality::summary turns that result into one
 * line.
 */
#include "request_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "util/hex.h"

namespace gripperd::sim {

std::string formatLogEntry(const RequestLogEntry& entry) {
    const auto since = entry.time.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // This is the millisecond within the second: 12345 ms since the epoch gives 345.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);

    std::string text =
        fmt::format("#{} {:02}:{:02}:{:02}.{:03} {} slave={} fc={}", entry.sequence, local.tm_hour, local.tm_min,
                    local.tm_sec, millis, framingName(entry.framing), entry.slaveId, entry.function);
    // Only these functions fill in address and count.
    if (entry.function == 3 || entry.function == 4 || entry.function == 16) {
        text += fmt::format(" addr={} count={}", entry.address, entry.count);
    }
    if (!entry.data.empty()) {
        text += " data=";
        text += toHex(entry.data);
    }
    // A missing reply is reported before any exception code.
    if (!entry.answered) {
        text += " -> no reply";
    } else if (entry.exceptionCode != 0) {
        text += fmt::format(" -> exception {}", entry.exceptionCode);
    } else {
        text += " -> ok";
    }
    if (!entry.faults.empty()) text += fmt::format(" [{}]", entry.faults);
    if (entry.noisePlanned > 0) {
        text += fmt::format(" chatter {} of {} bytes {} ms apart, quiet {} ms at most", entry.noiseWritten,
                            entry.noisePlanned, entry.noisePause.count(),
                            std::chrono::duration_cast<std::chrono::milliseconds>(entry.longestNoiseGap).count());
    }
    return text;
}

const RequestLogEntry& RequestLog::add(RequestLogEntry entry) {
    // The counter is pre-incremented, so the first entry gets 1. total_ keeps counting after
    // entries leave the ring.
    entry.sequence = ++total_;
    // The constructor makes the capacity at least 1, so there is always room for the new entry.
    if (entries_.size() == capacity_) entries_.pop_front();
    entries_.push_back(std::move(entry));
    return entries_.back();
}

RequestLogEntry* RequestLog::find(uint64_t sequence) {
    // Sequences in the ring are consecutive. With the front at 41 and 10 entries, sequence 45
    // gives index 4, while 51 gives 10 and returns null.
    if (entries_.empty() || sequence < entries_.front().sequence) return nullptr;
    const uint64_t index = sequence - entries_.front().sequence;
    if (index >= entries_.size()) return nullptr;
    return &entries_[static_cast<size_t>(index)];
}

namespace {

long long millisOf(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// How long the master has waited for this reply so far; nothing for requests
// that get no reply or whose reply waits behind noise (the master is meant to give
// up on those).
std::optional<Clock::duration> waitOf(const RequestLogEntry& entry, TimePoint now) {
    if (!entry.answered || entry.heldBehindNoise) return std::nullopt;
    // A finished reply's wait is fixed and does not depend on `now`.
    if (entry.replyFinished) return entry.longestReplyWait + entry.transitLag;
    // A reply in progress is measured from its first byte. One not yet started is measured from
    // the earliest moment the request may have ended. For example, with longestReplyWait 20 ms, a
    // start 30 ms ago and a transitLag of 5 ms, the wait is 35 ms.
    const TimePoint since = entry.replyStarted ? entry.replyStartedAt : entry.receivedAt - entry.receiveLag;
    return std::max(entry.longestReplyWait, now - since) + entry.transitLag;
}

}  // namespace

std::string Punctuality::summary() const {
    std::string text;
    if (late == 0) {
        text = fmt::format("the simulator{} punctual: {} replies, the longest wait {} ms",
                           lateChatters == 0 ? " was" : "'s replies were", answered, millisOf(longestWait));
    } else {
        text = fmt::format("the simulator was late: {} of {} replies kept the master waiting past its limit: {}", late,
                           answered, lateRequests);
    }
    if (lateChatters > 0) {
        text += fmt::format("; {} of {} chattering lines fell quiet for the master's limit or longer: {}", lateChatters,
                            chatters, lateChatter);
    } else if (chatters > 0) {
        text += fmt::format("; {} chattering line{} quiet {} ms at most", chatters, chatters == 1 ? "" : "s",
                            millisOf(longestNoiseGap));
    }
    return text;
}

Punctuality punctuality(const std::vector<RequestLogEntry>& entries, TimePoint from, TimePoint to,
                        Clock::duration limit, TimePoint now) {
    Punctuality p;
    size_t lateReplies = 0;
    for (const RequestLogEntry& entry : entries) {
        // The window is inclusive at both ends and is judged by receivedAt.
        if (entry.receivedAt < from || entry.receivedAt > to) continue;
        // The chatter first: a reply that is out may still have its noise to come.
        if (entry.noiseWritten > 0) {
            ++p.chatters;
            p.longestNoiseGap = std::max(p.longestNoiseGap, entry.longestNoiseGap);
            // A gap of the limit itself already lets a read of that limit end.
            if (entry.longestNoiseGap >= limit && ++p.lateChatters <= 5) {
                p.lateChatter += fmt::format("{}#{} ({} ms quiet, {} of {} bytes out)", p.lateChatters == 1 ? "" : ", ",
                                             entry.sequence, millisOf(entry.longestNoiseGap), entry.noiseWritten,
                                             entry.noisePlanned);
            }
        }
        const auto wait = waitOf(entry, now);
        if (!wait) continue;
        ++p.answered;
        p.longestWait = std::max(p.longestWait, *wait);
        // A wait exactly equal to the limit is not late.
        if (*wait <= limit) continue;
        if (++lateReplies <= 5) {
            p.lateRequests +=
                fmt::format("{}#{} ({} ms)", lateReplies == 1 ? "" : ", ", entry.sequence, millisOf(*wait));
        }
    }
    // The ellipsis shows that more late entries were counted than listed.
    if (lateReplies > 5) p.lateRequests += ", ...";
    if (p.lateChatters > 5) p.lateChatter += ", ...";
    p.late = lateReplies;
    return p;
}

}  // namespace gripperd::sim
