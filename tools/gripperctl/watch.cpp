/*
 * Polls the gripper's state record over one long-lived connection and prints only what changed.
 * runWatch sends the iol-state request and checks that the reply is a whole record. It prints the
 * first record in full; after that it prints either time-stamped describeChanges lines or one
 * changesJson object per change, then pauses until the next poll. StopOnSignals and the
 * stopRequested flag let SIGINT or SIGTERM end the loop with status 0. A failed exchange or a
 * reply of the wrong length ends it with the unreachable status.
 */
#include "watch.h"

#include <poll.h>
#include <signal.h>

#include <ctime>
#include <ostream>

#include "bit_names.h"
#include "krelioTypes/constants.h"
#include "util/hex.h"

namespace gripperd::ctl {

using namespace krelioTypes;

namespace {

// Only the signal handler sets this flag, and each new StopOnSignals clears it; volatile
// sig_atomic_t lets the handler write it and the loop see the change.
volatile sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

// Ctrl-C ends the watch with status 0, as the way to end it; the handlers
// before are back when it ends.
class StopOnSignals {
public:
    StopOnSignals() {
        stopRequested = 0;
        struct sigaction sa {};
        sa.sa_handler = requestStop;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no restart: a pause between polls ends at once
        // The old handlers are saved so that the destructor can put them back.
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
    }
    ~StopOnSignals() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

constexpr size_t kChangeLabelWidth = 27;

// Names the bits newly set with + and the bits cleared with -. For example, before 0b0101 and
// after 0b0110 give + with the name of bit 1, then - with the name of bit 0.
std::string bitChanges(uint32_t before, uint32_t after, std::span<const NamedBits> table) {
    std::string out;
    for (const std::string& n : namesOf(after & ~before, table)) out += " +" + n;
    for (const std::string& n : namesOf(before & ~after, table)) out += " -" + n;
    return out;
}

std::string line(std::string_view field, std::string_view change) { return row(field, change, kChangeLabelWidth); }

template <class NameOf>
std::string partChange(std::string_view field, std::string_view part, uint32_t before, uint32_t after, NameOf name) {
    // An unchanged part gives an empty string, so callers can append every part without testing it
    // first.
    if (before == after) return "";
    return line(field, fmt::format("{} {} {} -> {} {}", part, before, name(before), after, name(after)));
}

std::string feedbackChanges(uint32_t b, uint32_t a) {
    const std::string_view f = "FeedbackFlags";
    auto yesNo = [](uint32_t v) { return v ? "yes" : "no"; };
    std::string out;
    // XOR marks the bits that differ; only the new state of the bit is printed.
    if ((b ^ a) & FEEDBACK_FLAG_FROM_STORE) {
        out += line(f, fmt::format("from store {}", yesNo(a & FEEDBACK_FLAG_FROM_STORE)));
    }
    if ((b ^ a) & FEEDBACK_FLAG_UNHANDLED) {
        out += line(f, fmt::format("not handled {}", yesNo(a & FEEDBACK_FLAG_UNHANDLED)));
    }
    out += partChange(f, "device-mode flag", byteOf(b, 1), byteOf(a, 1), deviceModeFlagName);
    if (byteOf(b, 0) != byteOf(a, 0)) {
        out += line(f, "permissions" + bitChanges(byteOf(b, 0), byteOf(a, 0), permissionBits()));
    }
    const uint32_t rest = 0x7EFF0000;  // bits no part above covers
    // Shows only the uncovered bits of both values: b = 0x00010203 shows as 0x00010000.
    if ((b ^ a) & rest) out += line(f, fmt::format("other bits 0x{:08X} -> 0x{:08X}", b & rest, a & rest));
    return out;
}

std::string portChanges(uint32_t b, uint32_t a) {
    const std::string_view f = "IoLinkDaemonAndPortStatus";
    // The parts are listed from byte 2 down to byte 0, so the lines come out as daemon flag, error
    // code, then status.
    std::string out = partChange(f, "daemon flag", byteOf(b, 2), byteOf(a, 2), daemonFlagName);
    out += partChange(f, "port error code", byteOf(b, 1), byteOf(a, 1), portErrorName);
    out += partChange(f, "port status", byteOf(b, 0), byteOf(a, 0), portStatusName);
    // Byte 3 has no named part, so a change there prints both whole values.
    if (byteOf(b, 3) != byteOf(a, 3)) out += line(f, fmt::format("other bits 0x{:08X} -> 0x{:08X}", b, a));
    return out;
}

// Local wall-clock time with milliseconds, such as 14:03:07.042; the milliseconds are the epoch
// count modulo 1000.
std::string timeOfDay() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, ms);
}

// Each line with the time in front.
void printStamped(Io& io, const std::string& time, const std::string& lines) {
    // Each '\n'-ended line is written with its own newline, after the time and two spaces.
    size_t at = 0;
    while (at < lines.size()) {
        const size_t end = lines.find('\n', at);
        io.out << time << "  " << lines.substr(at, end - at + 1);
        at = end + 1;
    }
    io.out << std::flush;
}

// Sleeps `interval`, or less when a stop is asked for.
void pause(std::chrono::milliseconds interval) {
    // Uses a fixed deadline rather than one sleep, so a wake-up that was not a stop waits only for
    // the time that is left.
    const auto until = std::chrono::steady_clock::now() + interval;
    // Poll with no descriptors works as a sleep that a caught signal cuts short, because the
    // handler is set without SA_RESTART; the loop then sees the flag.
    while (!stopRequested) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        ::poll(nullptr, 0, static_cast<int>(left.count()));
    }
}

}  // namespace

// Walks the fields in wire order and skips the unchanged ones; the packed fields and StatusWord
// get part or bit lines. For example, DeviceId going from 5 to 7 gives one row labelled DeviceId
// with the text 5 -> 7.
std::string describeChanges(const RecordFields& before, const RecordFields& after) {
    std::string out;
    for (size_t i = 0; i < kRecordFieldCount; ++i) {
        const uint32_t b = before[i];
        const uint32_t a = after[i];
        if (a == b) continue;
        const std::string_view name = recordFieldNames()[i];
        if (i == kFeedbackFlags) {
            out += feedbackChanges(b, a);
        } else if (i == kIoLinkDaemonAndPortStatus) {
            out += portChanges(b, a);
        } else if (i == kStatusWord) {
            // StatusWord shows as at least four hex digits, then the names of the bits set and
            // cleared.
            out += line(name, fmt::format("0x{:04X} -> 0x{:04X} {}", b, a, bitChanges(b, a, iolStatusWordBits())));
        } else {
            out += line(name, fmt::format("{} -> {}", b, a));
        }
    }
    return out;
}

// Lists only the changed fields, each with its new value; the old values are not included.
std::string changesJson(const RecordFields& before, const RecordFields& after, std::string_view time) {
    hmi::JsonWriter w;
    w.beginObject();
    w.key("time");
    w.string(time);
    w.key("changed");
    w.beginObject();
    for (size_t i = 0; i < kRecordFieldCount; ++i) {
        if (before[i] == after[i]) continue;
        w.key(recordFieldNames()[i]);
        w.unsignedInteger(after[i]);
    }
    w.endObject();
    w.endObject();
    return jsonText(w);
}

int runWatch(std::chrono::milliseconds interval, const Settings& settings, Io& io) {
    // The request is built once and sent again on every poll.
    const std::string request = buildRequest(*findCommand("iol-state"), {}).value;
    if (settings.dryRun) {
        io.out << request << "\n";
        return kExitOk;
    }
    auto conn = DaemonConnection::open({settings.host, settings.port.value_or(LONG_LIVE_PORT)}, settings.waits);
    if (!conn.ok()) {
        printError(io, conn.error.text());
        return kExitUnreachable;
    }
    // The handlers go in only after the connection has opened, so a Ctrl-C before that keeps its
    // earlier effect.
    StopOnSignals stopOnSignals;
    std::optional<RecordFields> last;
    while (!stopRequested) {
        Error sent = conn.value.send(request);
        // A send error becomes the reply's error, so the single check below handles both cases.
        auto reply = sent ? Result<std::string>{{}, sent} : conn.value.receive(ReplyForm::StateRecord);
        // A stop during the exchange ends with status 0, even if the reply failed.
        if (stopRequested) break;
        if (!reply.ok()) {
            printError(io, reply.error.text());
            return kExitUnreachable;
        }
        // Any other length, such as a single refusal packet, ends the watch, because parseRecord
        // needs a full record.
        if (reply.value.size() != kRecordSize) {
            printError(io, fmt::format("the state record came with {} bytes, not 68: {}", reply.value.size(),
                                       toHex(reply.value, " ")));
            return kExitUnreachable;
        }
        const RecordFields now = parseRecord(reply.value);
        const std::string time = timeOfDay();
        // The first record is printed whole as the baseline. Later polls print only the
        // differences, and an unchanged record prints nothing.
        if (!last) {
            if (settings.json) {
                io.out << decodeStateRecord(reply.value).json << "\n" << std::flush;
            } else {
                io.out << time << "\n" << decodeStateRecord(reply.value).text << std::flush;
            }
        } else if (*last != now) {
            if (settings.json) {
                io.out << changesJson(*last, now, time) << "\n" << std::flush;
            } else {
                printStamped(io, time, describeChanges(*last, now));
            }
        }
        last = now;
        // The pause follows every poll; a stop during it is seen at the loop's next check.
        pause(interval);
    }
    return kExitOk;
}

}  // namespace gripperd::ctl
