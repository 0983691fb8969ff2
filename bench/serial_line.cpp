// The serial line's section: gripper commands and the IO-Link cycle against the
// line's floor, on a simulator that answers at once, so that every microsecond
// above the floor is the daemon's (or, where its log says so, the simulator's).
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cell.h"
#include "krelioTypes/constants.h"
#include "modbus/rtu_client_handler.h"
#include "sections.h"
#include "serial_line_floor.h"
#include "serial_line_strace.h"
#include "tcp_client.h"

namespace gripperd::bench {

namespace {

using namespace std::chrono_literals;
using Clock = sim::Clock;  // the simulator's log and the client share one clock
using Entries = std::vector<sim::RequestLogEntry>;

constexpr auto kReplyPatience = 5000ms;

const std::string kGripV2 = R"({"Command":"serialHub_K_Grip_v2","CommandParam1":1})";
const std::string kGripV1 = R"({"Command":"serialHub_S_Grip","CommandParam1":1})";
// Four reads: both devices' status words and command words.
const std::string kBatch = R"({"Command":"mbCommands","Commands":[{"Command":"RIR_1"},{"Command":"RHR_1"},)"
                           R"({"Command":"RIR_2"},{"Command":"RHR_2"}]})";

double microsOf(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::string us(double micros) { return fmt::format("{:.0f}", micros); }

// "41 (91)": the median and, in brackets, the largest.
std::string medianAndMax(const std::vector<double>& values) {
    if (values.empty()) return "";
    return us(median(values)) + " (" + us(*std::max_element(values.begin(), values.end())) + ")";
}

constexpr const char* kBreakdownColumns =
    " | median µs | designed wait µs | above it µs | simulator: read lag, median (max) µs | simulator: reply "
    "written, median (max) µs |\n|---|---|---|---|---|---|\n";

// The IO-Link thread's port-status read: in serial mode it may fall among a
// command's exchanges (by design, until the gateway reports IO modulation).
bool isPortStatusRead(const sim::RequestLogEntry& e) {
    return e.function == 4 && e.address == krelioTypes::DEVICE1_STATUS_ADDR && e.count == 1;
}

std::string signature(const Entries& entries) {
    std::string out;
    for (const auto& e : entries) out += (out.empty() ? "" : ", ") + exchangeName(e);
    return out;
}

double floorOf(const Entries& entries) {
    double sum = 0;
    for (const auto& e : entries) sum += exchangeFloor(e).micros();
    return sum;
}

double waitsOf(const Entries& entries) {
    double sum = 0;
    for (const auto& e : entries) sum += exchangeFloor(e).waitMicros;
    return sum;
}

// One command as the client saw it.
struct Sample {
    Clock::time_point sent;
    Clock::time_point done;
    bool ok = false;
    std::string reply;  // kept when it was not the answer expected
    double micros() const { return microsOf(done - sent); }
};

Sample oneShot(const std::string& request, const std::function<bool(const std::string&)>& good) {
    Sample s;
    std::string reply;
    s.sent = Clock::now();
    UniqueFd fd = testing::connectLoopback(kOneShotPort);
    const bool read =
        fd.valid() && testing::sendAll(fd.get(), request) && testing::readUntilClosed(fd.get(), reply, kReplyPatience);
    s.done = Clock::now();
    s.ok = read && good(reply);
    if (!s.ok) s.reply = read ? reply : "(no reply within " + std::to_string(kReplyPatience.count()) + " ms)";
    return s;
}

bool goodPacket(const std::string& reply) { return reply.size() == 16 && reply[0] == 0x01; }

bool goodBatch(const std::string& reply) {
    return reply.rfind(R"({"Command":"mbCommands",)", 0) == 0 &&
           reply.find(R"("SetOfResponses":[{"Command":"RIR",)") != std::string::npos;
}

class LongLivedClient {
public:
    bool connect() {
        fd_ = testing::connectLoopback(kLongLivePort);
        return fd_.valid();
    }
    Sample send(const std::string& request) {
        Sample s;
        std::string reply;
        s.sent = Clock::now();
        const bool read =
            testing::sendAll(fd_.get(), request) && testing::readAtLeast(fd_.get(), reply, 16, kReplyPatience);
        s.done = Clock::now();
        s.ok = read && goodPacket(reply);
        if (!s.ok) s.reply = read ? reply : "(no reply within " + std::to_string(kReplyPatience.count()) + " ms)";
        return s;
    }

private:
    UniqueFd fd_;
};

// A command's sample with the exchanges the simulator logged for it.
struct Analysed {
    Clock::time_point sent;
    Clock::time_point done;
    double micros = 0;
    double frontMicros = 0;   // sent -> the first exchange's request on the line
    Entries own;              // the command's own exchanges
    int foreign = 0;          // the IO-Link thread's status reads in or just before its window
    bool modeSwitch = false;  // its front holds the dispatcher's settle sleep
    bool ok = false;
};

Analysed analyse(const Sample& s, const Entries& log) {
    Analysed a;
    a.sent = s.sent;
    a.done = s.done;
    a.micros = s.micros();
    a.ok = s.ok;
    for (const auto& e : log) {
        if (e.receivedAt > s.done) continue;
        if (isPortStatusRead(e)) {
            // It shares the line with the command when it still held it (its
            // wait, from its request on) after the command was sent.
            const auto held = std::chrono::microseconds(static_cast<int64_t>(exchangeFloor(e).waitMicros));
            if (e.receivedAt + held >= s.sent) ++a.foreign;
        } else if (e.receivedAt >= s.sent) {
            a.own.push_back(e);
        }
    }
    if (!a.own.empty()) a.frontMicros = microsOf(a.own.front().receivedAt - s.sent);
    a.modeSwitch = a.frontMicros >= 0.9 * microsOf(krelioTypes::MODE_SWITCH_SETTLE_TIME);
    return a;
}

// The command alone on the line: no mode switch before it, no exchange of the
// IO-Link thread beside it.
bool alone(const Analysed& a) { return a.ok && !a.modeSwitch && a.foreign == 0; }

// One kind of command measured round by round.
struct Measured {
    std::string name;
    std::string port;
    std::vector<Analysed> samples;
    std::vector<double> roundMedians;  // of the samples alone on the line
    int failures = 0;
    std::string firstFailure;
};

// The most common exchange pattern among the samples: the command's own.
std::string modalSignature(const std::vector<Analysed>& samples) {
    std::map<std::string, int> counts;
    for (const auto& a : samples) ++counts[signature(a.own)];
    std::string best;
    int most = 0;
    for (const auto& [sig, n] : counts) {
        if (n > most) best = sig, most = n;
    }
    return best;
}

// Where a command's time goes, over its clean samples (no mode switch, no
// status read of the IO-Link thread near it, its own exchanges only).
struct Breakdown {
    std::string text;
    double floorMicros = 0;
    double waitsMicros = 0;
    double cleanMedian = 0;
    size_t clean = 0;
    double simShareMedian = 0;  // the simulator's reply time, summed over the command's exchanges
    size_t repliesPastWait = 0;
    double longestReply = 0;  // the simulator's, request read to reply written
};

Breakdown breakdown(const Measured& m) {
    Breakdown b;
    const std::string modal = modalSignature(m.samples);
    std::vector<const Analysed*> clean;
    for (const auto& a : m.samples) {
        if (alone(a) && signature(a.own) == modal) clean.push_back(&a);
    }
    b.clean = clean.size();
    if (clean.empty()) {
        b.text = "No clean sample to break down.\n";
        return b;
    }
    const Entries& pattern = clean.front()->own;
    b.floorMicros = floorOf(pattern);
    b.waitsMicros = waitsOf(pattern);
    const size_t n = pattern.size();
    std::vector<double> front, tail, total, simShare;
    std::vector<std::vector<double>> steps(n), reaction(n), lag(n);
    for (const Analysed* a : clean) {
        front.push_back(a->frontMicros);
        total.push_back(a->micros);
        double share = 0;
        for (size_t i = 0; i < n; ++i) {
            const auto& e = a->own[i];
            const double react = microsOf(e.replyFinishedAt - e.receivedAt);
            reaction[i].push_back(react);
            lag[i].push_back(microsOf(e.receiveLag));
            share += react;
            if (react + microsOf(e.receiveLag) > exchangeFloor(e).waitMicros) ++b.repliesPastWait;
            b.longestReply = std::max(b.longestReply, react);
            if (i + 1 < n) steps[i].push_back(microsOf(a->own[i + 1].receivedAt - e.receivedAt));
        }
        simShare.push_back(share);
        tail.push_back(microsOf(a->done - a->own.back().receivedAt));
    }
    b.cleanMedian = median(total);
    b.simShareMedian = median(simShare);
    std::string& t = b.text;
    t += fmt::format("| {} ({} samples alone on the line of {})", m.name, clean.size(), m.samples.size());
    t += kBreakdownColumns;
    t += fmt::format("| client sends → first request read by the simulator | {} | 0 | {} | | |\n", us(median(front)),
                     us(median(front)));
    for (size_t i = 0; i < n; ++i) {
        const ExchangeFloor f = exchangeFloor(pattern[i]);
        const double step = i + 1 < n ? median(steps[i]) : median(tail);
        const std::string what = i + 1 < n ? "request → next request" : "request → reply complete at the client";
        t += fmt::format("| {} ({}+{} bytes): {} | {} | {} | {} | {} | {} |\n", exchangeName(pattern[i]),
                         f.requestBytes, f.replyBytes, what, us(step), us(f.waitMicros), us(step - f.waitMicros),
                         medianAndMax(lag[i]), medianAndMax(reaction[i]));
    }
    t += fmt::format("| total | {} | {} | {} | | {} (sum) |\n", us(b.cleanMedian), us(b.waitsMicros),
                     us(b.cleanMedian - b.waitsMicros), us(b.simShareMedian));
    t += fmt::format(
        "| floor: waits + {} bytes on the wire | {} | | | | |\n\n",
        [&] {
            size_t bytes = 0;
            for (const auto& e : pattern) bytes += exchangeFloor(e).requestBytes + exchangeFloor(e).replyBytes;
            return bytes;
        }(),
        us(b.floorMicros));
    return b;
}

// The IO-Link thread's exchanges while no client talks.
struct CycleWindow {
    double exchangesPerSecond = 0;
    Entries entries;
};

CycleWindow cycleWindow(Cell& cell, std::chrono::milliseconds length) {
    cell.sim().clearRequestLog();
    std::this_thread::sleep_for(length);
    CycleWindow w;
    w.entries = cell.sim().requestLog();
    if (w.entries.size() >= 2) {
        const double span = microsOf(w.entries.back().receivedAt - w.entries.front().receivedAt) / 1e6;
        if (span > 0) w.exchangesPerSecond = static_cast<double>(w.entries.size() - 1) / span;
    }
    return w;
}

// The cycles, each from one port-status read to the next, by pattern; the most
// common one is the cycle.
struct Cycles {
    Entries pattern;
    std::string signature;
    std::map<std::string, int> counts;  // every pattern seen
    std::vector<double> lengths;        // of every whole cycle, in µs
};

Cycles findCycles(const std::vector<CycleWindow>& windows) {
    Cycles out;
    std::map<std::string, Entries> examples;
    for (const auto& w : windows) {
        const Entries& e = w.entries;
        for (size_t i = 0; i < e.size(); ++i) {
            if (!isPortStatusRead(e[i])) continue;
            size_t j = i + 1;
            while (j < e.size() && !isPortStatusRead(e[j])) ++j;
            if (j == e.size()) break;  // the window's last, unfinished cycle
            const Entries cycle(e.begin() + static_cast<std::ptrdiff_t>(i), e.begin() + static_cast<std::ptrdiff_t>(j));
            const std::string sig = signature(cycle);
            ++out.counts[sig];
            examples[sig] = cycle;
            out.lengths.push_back(microsOf(e[j].receivedAt - e[i].receivedAt));
        }
    }
    int most = 0;
    for (const auto& [sig, n] : out.counts) {
        if (n > most) most = n, out.signature = sig, out.pattern = examples[sig];
    }
    return out;
}

std::string cycleBreakdown(const std::vector<CycleWindow>& windows, const Entries& pattern) {
    const std::string patternSig = signature(pattern);
    const size_t n = pattern.size();
    std::vector<std::vector<double>> steps(n), reaction(n), lag(n);
    size_t cycles = 0;
    for (const auto& w : windows) {
        const Entries& e = w.entries;
        for (size_t i = 0; i + n < e.size(); ++i) {
            if (!isPortStatusRead(e[i]) || !isPortStatusRead(e[i + n])) continue;
            const Entries cycle(e.begin() + static_cast<std::ptrdiff_t>(i),
                                e.begin() + static_cast<std::ptrdiff_t>(i + n));
            if (signature(cycle) != patternSig) continue;
            ++cycles;
            for (size_t k = 0; k < n; ++k) {
                steps[k].push_back(microsOf(e[i + k + 1].receivedAt - e[i + k].receivedAt));
                reaction[k].push_back(microsOf(e[i + k].replyFinishedAt - e[i + k].receivedAt));
                lag[k].push_back(microsOf(e[i + k].receiveLag));
            }
        }
    }
    if (cycles == 0) return "No whole cycle to break down.\n";
    std::string t = fmt::format("| IO-Link cycle ({} whole cycles): request → next request", cycles);
    t += kBreakdownColumns;
    double total = 0, waits = 0;
    for (size_t k = 0; k < n; ++k) {
        const ExchangeFloor f = exchangeFloor(pattern[k]);
        const double step = median(steps[k]);
        total += step;
        waits += f.waitMicros;
        t += fmt::format("| {} ({}+{} bytes) | {} | {} | {} | {} | {} |\n", exchangeName(pattern[k]), f.requestBytes,
                         f.replyBytes, us(step), us(f.waitMicros), us(step - f.waitMicros), medianAndMax(lag[k]),
                         medianAndMax(reaction[k]));
    }
    t += fmt::format("| cycle | {} | {} | {} | | |\n", us(total), us(waits), us(total - waits));
    t += fmt::format("| floor: waits + wire | {} | | | | |\n\n", us(floorOf(pattern)));
    return t;
}

// How late a sleep of `wait` ends for a thread of this process: what the
// daemon's own sleep of its computed wait is likely to add, on the same machine
// under the same load.
std::vector<double> sleepOvershoot(std::chrono::microseconds wait, int count) {
    std::vector<double> late;
    for (int i = 0; i < count; ++i) {
        const auto from = Clock::now();
        std::this_thread::sleep_for(wait);
        late.push_back(microsOf(Clock::now() - from - wait));
    }
    return late;
}

// The daemon's timer slack ("50 µs"): its main thread's, which the threads it
// starts inherit.
std::string timerSlack(pid_t daemon) {
    std::ifstream in(fmt::format("/proc/{}/timerslack_ns", daemon));
    long ns = 0;
    if (!(in >> ns)) return "unknown";
    return fmt::format("{:.0f} µs", static_cast<double>(ns) / 1000.0);
}

// Why the daemon is gone, "" while it runs; looks without reaping it, so the
// cell still can.
std::string daemonGone(pid_t daemon) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(daemon), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return "";
    if (info.si_pid == 0) return "";
    if (info.si_code == CLD_EXITED) return fmt::format("it exited with status {}", info.si_status);
    return fmt::format("it was ended by signal {} ({})", info.si_status, strsignal(info.si_status));
}

// A reply for a line of text: JSON as it is, binary packets in hex.
std::string printable(const std::string& reply) {
    const bool text = std::all_of(reply.begin(), reply.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (text) return reply.size() > 200 ? reply.substr(0, 200) + "..." : reply;
    std::string hex;
    for (unsigned char c : reply) hex += fmt::format("{:02x}", c);
    return hex;
}

}  // namespace

Section runSerialLine(const BenchEnv& env) {
    Section section{"Serial line", {}, "", {}};
    const int perRound = env.quick ? 15 : 150;
    const auto cycleLength = env.quick ? 500ms : 3000ms;
    const int rounds = std::max(1, env.rounds);

    Cell cell;
    CellOptions options;
    options.simOptions = [](sim::SimOptions& o) {
        // The module answers at once and its own state changes are done before
        // the next request: nothing of the module's is in the way.
        o.timing.replyDelay = 0ms;
        o.timing.statusDelay = 0ms;
        o.timing.fullStroke = 0ms;
        o.timing.processDataDelay = 0ms;
        o.timing.portDelay = 1ms;
        o.timing.isduDelay = 1ms;
    };
    // A robot that is on with tool communication but runs no program, so that the
    // batch is served (a running program keeps it off the line).
    options.robotList = "[1, 24, 1, 0, 0.0, 0.0]\n";
    if (const std::string failed = cell.start(env.gripperd, env.workdir, options); !failed.empty()) {
        section.text = "The cell did not start: " + failed;
        return section;
    }

    // 4. The IO-Link cycle first, while no command has taken the line yet (the
    // first serial command moves the gateway to IO modulation for good).
    std::this_thread::sleep_for(env.quick ? 500ms : 1000ms);  // past the bring-up's identification reads
    std::vector<CycleWindow> windows;
    std::vector<double> cycleRates;
    for (int r = 0; r < rounds; ++r) {
        windows.push_back(cycleWindow(cell, cycleLength));
        cycleRates.push_back(windows.back().exchangesPerSecond);
    }
    const Cycles cycles = findCycles(windows);
    const Entries& cycle = cycles.pattern;
    const std::string& cycleSig = cycles.signature;
    const double cycleFloor = floorOf(cycle);
    const double cycleFloorRate = cycleFloor > 0 ? static_cast<double>(cycle.size()) * 1e6 / cycleFloor : 0;
    const double cycleRate = median(cycleRates);
    const double cycleWaitRate = cycle.empty() ? 0 : static_cast<double>(cycle.size()) * 1e6 / waitsOf(cycle);

    // The daemon's sleep for its commonest exchange, a K1 read of two registers,
    // slept here: how late such a sleep ends on this machine just now.
    sim::RequestLogEntry twoRegisters;
    twoRegisters.framing = sim::Framing::K1;
    twoRegisters.slaveId = 1;
    twoRegisters.function = 3;
    twoRegisters.address = krelioTypes::DEVICE1_OUTPUTS_ADDR;
    twoRegisters.count = 2;
    const auto sleptWait = std::chrono::microseconds(static_cast<int64_t>(exchangeFloor(twoRegisters).waitMicros));
    const std::vector<double> overshoot = sleepOvershoot(sleptWait, env.quick ? 40 : 300);

    // 1-3. The commands. Warm-up: the first serial command pays the mode switch
    // and the IO-Link thread's walk of the gateway to IO modulation.
    LongLivedClient longLived;
    if (!longLived.connect()) {
        section.text = "Cannot connect to the long-lived port.";
        return section;
    }
    Measured v2{"second-generation grip", "long-lived 22555", {}, {}, 0, ""};
    Measured v1{"first-generation grip", "one-shot 22446", {}, {}, 0, ""};
    Measured batch{"batch of 4 reads", "one-shot 22446", {}, {}, 0, ""};
    for (int i = 0; i < 5; ++i) {
        (void)longLived.send(kGripV2);
        (void)oneShot(kGripV1, goodPacket);
    }
    // The batch is served only once the settings poll has taken back the
    // "program running" that every gripper command sets: it polls every 2 s.
    auto waitForBatch = [&] {
        for (const auto deadline = Clock::now() + 6s; Clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
            if (oneShot(kBatch, goodBatch).ok) return true;
        }
        return false;
    };
    bool batchServed = true;
    auto runRound = [&](Measured& m, const std::function<Sample()>& once) {
        cell.sim().clearRequestLog();
        std::vector<Sample> samples;
        for (int i = 0; i < perRound; ++i) samples.push_back(once());
        const Entries log = cell.sim().requestLog();
        std::vector<double> round;
        for (const Sample& s : samples) {
            if (!s.ok) {
                // Whether the simulator kept the daemon waiting past its read limit
                // then: a daemon that gives up on so late a reply is right to.
                if (m.failures++ == 0) {
                    m.firstFailure =
                        printable(s.reply) + "; " +
                        sim::punctuality(log, s.sent, s.done, modbus::daemonLinkSettings().Timeout).summary();
                }
                continue;
            }
            Analysed a = analyse(s, log);
            if (alone(a)) round.push_back(a.micros);
            m.samples.push_back(std::move(a));
        }
        if (!round.empty()) m.roundMedians.push_back(median(round));
    };
    for (int r = 0; r < rounds; ++r) {
        // The three kinds take turns round by round; each round holds one kind only.
        if (waitForBatch()) {
            runRound(batch, [] { return oneShot(kBatch, goodBatch); });
        } else {
            batchServed = false;
        }
        (void)longLived.send(kGripV2);  // the batch's wait left the mode at rest: the switch falls here
        runRound(v2, [&] { return longLived.send(kGripV2); });
        runRound(v1, [] { return oneShot(kGripV1, goodPacket); });
    }
    const std::string gone = daemonGone(cell.daemonPid());

    // The private link's open and close, timed from the daemon's side, apart from
    // the figures (tracing slows every system call down).
    const StraceFigures traced = gone.empty() ? straceOpenClose(cell.daemonPid(), env.workdir, env.quick ? 5 : 30,
                                                                [] { (void)oneShot(kGripV1, goodPacket); })
                                              : StraceFigures{};

    // The rows.
    std::string text;
    const std::vector<std::pair<Measured*, std::string>> kinds = {
        {&v2,
         "`serialHub_K_Grip_v2` on a long-lived connection (the command word read, changed and written back on the "
         "daemon's shared link)"},
        {&v1,
         "`serialHub_S_Grip` on the one-shot port (a private link opened; the command word read, written and read "
         "back; the link closed)"},
        {&batch,
         "`mbCommands` with RIR_1, RHR_1, RIR_2, RHR_2 on the one-shot port (one exchange per sub-command on a "
         "private link)"}};
    std::string breakdowns;
    double longestReply = 0;
    size_t repliesPastWait = 0;
    for (const auto& [m, what] : kinds) {
        if (m->roundMedians.empty()) {
            text +=
                fmt::format("- {}: no sample alone on the line ({} samples, {} failed; the first failed reply: {}).\n",
                            what, m->samples.size(), m->failures, m->firstFailure);
            continue;
        }
        const Breakdown b = breakdown(*m);
        const std::string modal = modalSignature(m->samples);
        std::vector<double> all, lone, switched, shared;
        for (const auto& a : m->samples) {
            all.push_back(a.micros);
            (a.modeSwitch ? switched : a.foreign > 0 ? shared : lone).push_back(a.micros);
        }
        auto group = [&](const std::vector<double>& g) {
            return g.empty() ? std::string("0") : fmt::format("{} (median {} µs)", g.size(), us(median(g)));
        };
        double mean = 0;
        for (double v : all) mean += v / static_cast<double>(all.size());
        Row row;
        row.figure = m->name + " (" + m->port + "), median alone on the line";
        row.daemon = median(m->roundMedians);
        row.unit = "µs";
        row.referenceName = "floor";
        row.reference = b.floorMicros;
        row.better = Better::lower;
        row.target = 1.05;
        row.note =
            fmt::format("{} µs above the designed waits; all samples, mode switches included: median {} µs, mean {} µs",
                        us(b.cleanMedian - b.waitsMicros), us(median(all)), us(mean));
        section.rows.push_back(row);
        section.distributions.push_back({"serial line", m->name, all});
        text += fmt::format(
            "- {}, exchanges {}: {} samples in {} rounds, {} failed{}. Alone on the line: {}; after the "
            "dispatcher's 50 ms mode switch: {}; with the IO-Link thread's status read sharing the line: {}. All "
            "samples: median {} µs, mean {} µs, p90 {} µs, p99 {} µs.\n",
            what, modal, m->samples.size() + m->failures, m->roundMedians.size(), m->failures,
            m->failures > 0 ? " (the first failed reply: " + m->firstFailure + ")" : "", group(lone), group(switched),
            group(shared), us(median(all)), us(mean), us(percentile(all, 90)), us(percentile(all, 99)));
        breakdowns += b.text;
        longestReply = std::max(longestReply, b.longestReply);
        repliesPastWait += b.repliesPastWait;
    }
    if (!batchServed)
        text +=
            "- The batch was refused in at least one round (the settings poll did not clear the "
            "running program in time); that round has no batch samples.\n";

    Row cycleRow;
    cycleRow.figure = "IO-Link cycle in status 66, exchanges/s";
    cycleRow.daemon = cycleRate;
    cycleRow.unit = "1/s";
    cycleRow.referenceName = "floor";
    cycleRow.reference = cycleFloorRate;
    cycleRow.better = Better::higher;
    cycleRow.target = 0.95;
    cycleRow.note = fmt::format("cycle: {}; no designed sleep between cycles in IO-Link mode", cycleSig);
    section.rows.push_back(cycleRow);

    std::string& t = section.text;
    t += fmt::format(
        "Measured on one cell: gripper-sim answering at once (reply delay 0, status and process-data delays 0, "
        "port and ISDU steps 1 ms) on a pseudo-terminal, the real daemon, robot-sim reporting a robot that is on "
        "with no program running (so that the batch is served). Each command is timed by the client from just "
        "before it sends (on the one-shot port: before it connects) to the reply complete (16 bytes on the "
        "long-lived port; the daemon's close on the one-shot port). {} rounds; in every round the batch, then the "
        "second-generation grip, then the first-generation grip, {} commands each, back to back on one client; "
        "a round holds one kind of command only and follows a warm-up.\n\n",
        rounds, perRound);
    t += "The floor of an exchange is the daemon's own computed wait for that request (its transporter's "
         "`calculateDelay_K1`: every exchange here is K1 framed) plus the request's and the reply's bytes at "
         "115200 bit/s, 10 bits a byte; a command's floor is the sum over the exchanges the simulator's log shows "
         "for it. On a pseudo-terminal the bytes take no wire time, so the daemon's own overhead hides in the "
         "wire share of the floor: a ratio below 1 says the overhead is smaller than the wire time would be, and "
         "the breakdowns below give the overhead above the designed waits itself. Ratios are on the client's "
         "times as measured; nothing is subtracted.\n\n";
    t += "Mode switch: a serial command that finds the working mode not 2 sets it and sleeps 50 ms. The IO-Link "
         "thread, waking every 100 ms, then reads the port status once (an exchange that shares the line with "
         "whatever command runs), finds IO modulation and sets the mode to 0 (rest); so the next serial command "
         "switches again. By design, then, in a stream of serial commands about one command in every 100 to 150 "
         "ms pays the 50 ms and about one more has the status read among its exchanges, warm-up or not. The "
         "rows' figure keeps both out, as the mode switch belongs to neither command: it is the median, over the "
         "rounds, of each round's median of the samples alone on the line (no switch, no status read beside "
         "them); the note and the lines below give the medians of all samples.\n\n";
    t += text + "\n";
    t += fmt::format(
        "Where the time goes, over the samples alone on the line, from the simulator's log: when it read each "
        "request, how late it may have read it (its read lag: how long the bytes may have waited unread for it), "
        "and how long it took to have the reply written, its own reaction with a zero reply delay. The daemon "
        "sleeps its computed wait after writing a request whatever the reply does, so a simulator that answers "
        "within the wait adds nothing; what is above the wait per exchange is the daemon's sleep ending late, its "
        "reading, checking and framing the next request (and, on the first and last line, the client's socket, the "
        "one-shot accept and the private link's open and close). A command runs on its connection's own thread "
        "from request to reply, so no hand-off between threads lies inside it but the line lock, which the "
        "IO-Link thread's status read can hold (those samples are not in the breakdowns). For scale, a sleep of "
        "{} µs in this process on this machine ended {} µs late (median; p90 {} µs) over {} tries; the kernel may "
        "end a sleep up to the thread's timer slack late, {} for the daemon's threads.\n\n",
        sleptWait.count(), us(median(overshoot)), us(percentile(overshoot, 90)), overshoot.size(),
        timerSlack(cell.daemonPid()));
    t += fmt::format(
        "The simulator wrote every reply of these samples at most {} µs after it had read the request{} (it "
        "frames a request by its function code; its 5 ms silence gap only ends bursts of noise). {}\n\n",
        us(longestReply), longestReply < 5000 ? ", so the silence gap held no reply back" : "",
        repliesPastWait == 0
            ? "No reply, with the simulator's read lag added, ran past the daemon's wait: the simulator added no time "
              "to these samples, and its share is 0."
            : fmt::format("In {} exchange{} the reply, with the simulator's read lag added, ran past the daemon's "
                          "wait: there the simulator added time, which the figures keep.",
                          repliesPastWait, repliesPastWait == 1 ? "" : "s"));
    t += breakdowns;
    t += traced.text + "\n";
    t += fmt::format(
        "IO-Link cycle: {} windows of {} ms while no client talked, in status 66 before any serial command. "
        "Median rate {:.1f} exchanges/s ({:.1f} cycles/s); floor {:.1f} exchanges/s ({} exchanges per cycle, "
        "{} µs of floor); the designed waits alone would allow {:.1f} exchanges/s. In IO-Link mode the "
        "communication thread goes straight on to the next cycle, so no designed sleep is part of the floor.\n\n",
        windows.size(), cycleLength.count(), cycleRate, cycle.empty() ? 0.0 : cycleRate / cycle.size(), cycleFloorRate,
        cycle.size(), us(cycleFloor), cycleWaitRate);
    if (!cycles.lengths.empty()) {
        double mean = 0;
        for (double v : cycles.lengths) mean += v / static_cast<double>(cycles.lengths.size());
        std::string others;
        for (const auto& [sig, n] : cycles.counts) {
            if (sig != cycleSig) others += fmt::format("{}{} × ({})", others.empty() ? "" : "; ", n, sig);
        }
        t += fmt::format(
            "Per-window rates: {}. Whole cycles: {} (median {} µs, mean {} µs, p99 {} µs, longest {} µs); the rate "
            "follows the mean. {}\n\n",
            [&] {
                std::string list;
                for (double r : cycleRates) list += (list.empty() ? "" : ", ") + fmt::format("{:.1f}", r);
                return list;
            }(),
            cycles.lengths.size(), us(median(cycles.lengths)), us(mean), us(percentile(cycles.lengths, 99)),
            us(*std::max_element(cycles.lengths.begin(), cycles.lengths.end())),
            others.empty() ? "Every cycle had the same exchanges." : "Cycles of other exchanges: " + others + ".");
    }
    t += cycleBreakdown(windows, cycle);
    if (!gone.empty()) {
        t += "**The daemon was no longer running after the rounds**: " + gone + " (its output: " + cell.daemonLog() +
             ").\n";
    }
    if (!cell.collidedRequests().empty())
        t += fmt::format("The simulator saw {} collisions.\n", cell.collidedRequests().size());
    // The section's text beside the run's other scratch files, for a quick run too
    // (which writes no report).
    std::ofstream(env.workdir + "/serial_line.md") << t;
    return section;
}

}  // namespace gripperd::bench
