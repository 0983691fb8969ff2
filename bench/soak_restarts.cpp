// The soak's service manager, and the gateway's faults that call for it.
//
// The daemon ends with status 3 when its IO-Link thread stops beating, and its
// service unit starts it again on that status after a pause. The soak does the
// same, reading both from the unit, and counts what a restart costs the
// clients: requests in flight when the process ended are its end's and counted
// apart; connections refused while no process serves are not requests; any
// other request around a restart must be answered, and answered right. Each
// process started again must bring the IO-Link device up again by itself.
//
// The gateway's faults come in windows of their own, one kind at a time: an
// ISDU request that never completes, a handshake that is never acknowledged, a
// device that rejects one index, and now and then a module that babbles
// without end, which stops the heartbeat and so ends the daemon.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "eventually.h"
#include "soak.h"
#include "tcp_client.h"

namespace gripperd::bench {
namespace {

using namespace std::chrono_literals;

// The three gateway faults that leave the daemon running take turns, a window
// a minute, each armed for good for its window: long enough for the load's
// hand-overs between serial and IO-Link to take the port up several times
// through the handshake and the identification that meet them.
constexpr auto kGatewayFirstWindow = 30s;
constexpr auto kGatewayPeriod = 60s;
constexpr auto kGatewayWindowLength = 10s;
// The babble ends the daemon. It comes seldom, so that the processes between
// restarts live long enough for their holdings to be judged flat: every 15
// minutes, the first at half the run when that is sooner.
constexpr auto kBabblePeriod = 15min;
constexpr auto kBabbleFirstAtMost = 7min + 30s;
// A byte every 40 ms never gives the 50 ms of quiet that ends the daemon's
// drain of a spoilt reply: a drain reads on until it has a buffer's worth, some
// ten seconds, while the heartbeat stands still.
constexpr auto kBabblePause = 40ms;
// How long the babble goes on at most if the daemon outlives it.
constexpr auto kBabbleLimit = 60s;
// No window opens this close to the load's end, so that what it sets off is
// over before the last look.
constexpr auto kQuietEnd = 60s;
// A process started again must show the device up again within this.
constexpr auto kBringUpPatience = 30s;
constexpr auto kServicePoll = 20ms;
// A broken connection is its process's end's when the process had stopped
// serving by this much after the break was noticed (the output that says so
// is looked at every kServicePoll).
constexpr auto kEndMargin = 250ms;
// How long a client waits for the service manager to catch up with an end.
constexpr auto kCatchUp = 500ms;

// Where the shutdown sequence begins in the daemon's output.
const std::string kShutdownBegins = "prepare for exit demon";

// The number after `"key":` in a JSON reply.
std::optional<uint64_t> jsonNumber(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const size_t at = json.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const size_t from = at + marker.size();
    const size_t end = json.find_first_not_of("0123456789", from);
    if (end == from || end == std::string::npos) return std::nullopt;
    return std::stoull(json.substr(from, end - from));
}

// The text after `"key":"` as written, escapes and all.
std::string jsonText(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\":\"";
    const size_t at = json.find(marker);
    if (at == std::string::npos) return "";
    const size_t from = at + marker.size();
    size_t end = from;
    while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
    return json.substr(from, std::min(end, json.size()) - from);
}

struct GatewayKind {
    sim::FaultKind kind;
    const char* title;
};
const GatewayKind kGatewayKinds[] = {
    {sim::FaultKind::IsduStuck, "an ISDU request that never completes"},
    {sim::FaultKind::HandshakeStuck, "a handshake that is never acknowledged"},
    {sim::FaultKind::IsduRejected, "a device that rejects one index (19, the product id)"},
    {sim::FaultKind::Babble, "a device that babbles without end"},
};

}  // namespace

size_t Soak::currentRun() {
    std::lock_guard lock(mu_);
    return currentRunLocked();
}

// Watches the process of the moment; when it ends on a status the unit
// restarts on, starts it again after the unit's pause, and has its bring-up
// watched. A restart once begun is finished even when the load is over, so
// that the last look finds a daemon.
void Soak::serviceManager() {
    size_t offset = 0;
    std::string carry;
    std::vector<std::jthread> watches;
    for (;;) {
        std::this_thread::sleep_for(kServicePoll);
        watchOutput(offset, carry);
        const std::optional<int> status = cell_.daemonExitStatus();
        if (!status) {
            if (stopping()) return;
            continue;
        }
        const SimTime ended = SimClock::now();
        watchOutput(offset, carry);  // its last words
        {
            std::lock_guard lock(mu_);
            Run& run = runs_.back();
            run.ended = ended;
            run.exitStatus = *status;
            run.inBabble = babbling_;
        }
        std::cout << fmt::format("soak: {:5.1f} min  the daemon ended with status {}\n",
                                 secondsSince(start_, ended) / 60, *status)
                  << std::flush;
        if (!policy_.forceExitStatus.contains(*status)) {
            std::cout << "soak: its unit does not start it again on that status: the soak ends\n" << std::flush;
            stop_ = true;
            return;
        }
        std::this_thread::sleep_for(policy_.restartSec);
        {
            std::lock_guard lock(mu_);
            Run next;
            next.started = SimClock::now();
            runs_.push_back(next);
        }
        if (const std::string failed = cell_.restartDaemon(); !failed.empty()) {
            std::cout << "soak: the daemon could not be started again: " << failed << "\n" << std::flush;
            stop_ = true;
            return;
        }
        // One that never listens shows as a process that never brought the device up.
        if (!testing::waitUntilListening(kOneShotPort, 10s) || !testing::waitUntilListening(kLongLivePort, 10s))
            continue;
        size_t run = 0;
        {
            std::lock_guard lock(mu_);
            runs_.back().listening = SimClock::now();
            run = currentRunLocked();
        }
        std::cout << fmt::format("soak: {:5.1f} min  started again, listening\n",
                                 secondsSince(start_, SimClock::now()) / 60)
                  << std::flush;
        watches.emplace_back([this, run] { watchBringUp(run); });
    }
}

// Notes when the process of the moment begins its shutdown.
void Soak::watchOutput(size_t& offset, std::string& carry) {
    const std::string text = carry + cell_.daemonOutputSince(offset);
    if (text.find(kShutdownBegins) != std::string::npos) {
        std::lock_guard lock(mu_);
        Run& run = runs_.back();
        if (run.shutdownBegan == SimTime::max()) run.shutdownBegan = SimClock::now();
    }
    // The marker may be cut between two reads.
    carry = text.substr(text.size() - std::min(text.size(), kShutdownBegins.size() - 1));
}

// Asks a process started again for its IO-Link state until the state shows the
// device up again: the port running, the thread's own step behind it, and the
// simulator's device identified. Its first state is the first that a step of
// its IO-Link thread wrote (the store starts with none), asked for closely so
// that no later one is taken for it.
void Soak::watchBringUp(size_t run) {
    const sim::IolIdentity identity = cell_.sim().gateway().identity;
    SimTime listening;
    {
        std::lock_guard lock(mu_);
        listening = runs_[run].listening;
    }
    while (!stopping() && SimClock::now() < listening + kBringUpPatience) {
        const std::string reply = testing::exchange(kOneShotPort, R"({"Command":"iolHub_getGripperState"})", 5s);
        const auto status = jsonNumber(reply, "IoLinkDaemonAndPortStatus");
        const auto device = jsonNumber(reply, "DeviceId");
        if (status && device) {
            const std::string product = jsonText(reply, "ProductId");
            const uint64_t port = *status & 0xFF, daemon = *status >> 16 & 0xFF;
            const bool up = port == 66 && daemon == 96 && *device == identity.deviceId && !identity.productId.empty() &&
                            product.starts_with(identity.productId);
            const SimTime now = SimClock::now();
            std::lock_guard lock(mu_);
            Run& r = runs_[run];
            if (r.firstState.empty() && daemon != 0) {
                r.firstState = fmt::format(
                    "port status {}, daemon status {}, device id {}{}, {:.2f} s after it listened", port, daemon,
                    *device, product.empty() ? ", no product id" : "", secondsSince(listening, now));
                r.firstStateShowsUp = up;
            }
            if (up) {
                r.deviceUpAfter = now - listening;
                return;
            }
        }
        bool stepped = false;
        {
            std::lock_guard lock(mu_);
            stepped = !runs_[run].firstState.empty();
        }
        pause(stepped ? 100ms : 10ms);
    }
}

void Soak::gatewayFaults() {
    const SimTime loadEnd = start_ + length_;
    SimTime babbleAt = start_ + std::min<SimClock::duration>(kBabbleFirstAtMost, length_ / 2);
    std::vector<sim::Fault> turns;
    for (const sim::FaultKind kind :
         {sim::FaultKind::IsduStuck, sim::FaultKind::HandshakeStuck, sim::FaultKind::IsduRejected}) {
        sim::Fault fault;
        fault.kind = kind;
        fault.times = 0;
        fault.isduIndex = 19;
        turns.push_back(fault);
    }
    pause(kGatewayFirstWindow);
    for (size_t n = 0; !stopping();) {
        const SimTime slot = SimClock::now();
        if (slot + kQuietEnd > loadEnd) return;
        if (slot >= babbleAt) {
            babbleWindow();
            babbleAt += kBabblePeriod;
        } else {
            gatewayWindow(turns[n++ % turns.size()]);
        }
        pause(std::chrono::duration_cast<std::chrono::milliseconds>(slot + kGatewayPeriod - SimClock::now()));
    }
}

void Soak::gatewayWindow(const sim::Fault& fault) {
    const std::string name = sim::faultName(fault.kind);
    const SimTime from = SimClock::now();
    size_t line = 0, gateway = 0;
    {
        std::lock_guard lock(mu_);
        line = lineFaults_.size();
        lineFaults_.push_back({from, from + kGatewayWindowLength, name});
        gateway = gatewayWindows_.size();
        gatewayWindows_.push_back({name, from});
    }
    cell_.sim().injectFault(fault);
    pause(kGatewayWindowLength);
    cell_.sim().clearFaults(fault.kind);
    std::lock_guard lock(mu_);
    lineFaults_[line].to = gatewayWindows_[gateway].to = SimClock::now();
}

// The module babbles until the process of the moment has ended (or the limit).
void Soak::babbleWindow() {
    sim::Fault babble;
    babble.kind = sim::FaultKind::Babble;
    babble.extraByte = 0x5A;
    babble.pause = kBabblePause;
    const std::string name = sim::faultName(babble.kind);
    const SimTime from = SimClock::now();
    size_t run = 0, line = 0, gateway = 0;
    {
        std::lock_guard lock(mu_);
        run = currentRunLocked();
        line = lineFaults_.size();
        lineFaults_.push_back({from, from + kBabbleLimit, name});
        gateway = gatewayWindows_.size();
        gatewayWindows_.push_back({name, from});
        babbling_ = true;
    }
    cell_.sim().injectFault(babble);
    const SimTime limit = from + kBabbleLimit;
    while (!stopping() && SimClock::now() < limit) {
        {
            std::lock_guard lock(mu_);
            if (runs_[run].ended != SimTime::max()) break;
        }
        std::this_thread::sleep_for(kServicePoll);
    }
    cell_.sim().clearFaults(babble.kind);
    std::lock_guard lock(mu_);
    babbling_ = false;
    lineFaults_[line].to = gatewayWindows_[gateway].to = SimClock::now();
}

bool Soak::cutByTheEnd(size_t run, SimTime noticed) {
    const SimTime giveUp = noticed + kCatchUp;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (runs_[run].stopsServing() <= noticed + kEndMargin) return true;
        }
        if (SimClock::now() >= giveUp) return false;
        std::this_thread::sleep_for(kServicePoll);
    }
}

bool Soak::wasDown(SimTime at) {
    auto down = [&] {
        for (size_t i = 0; i < runs_.size(); ++i) {
            const SimTime next = i + 1 < runs_.size() ? runs_[i + 1].listening : SimTime::max();
            if (runs_[i].stopsServing() <= at + kEndMargin && at <= next) return true;
        }
        return false;
    };
    const SimTime giveUp = at + kCatchUp;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (down()) return true;
        }
        if (SimClock::now() >= giveUp) return false;
        std::this_thread::sleep_for(kServicePoll);
    }
}

bool Soak::aroundARestart(SimTime sent, std::chrono::milliseconds after) {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < runs_.size(); ++i) {
        const SimTime from = runs_[i].stopsServing();
        if (from == SimTime::max() || sent < from) continue;
        const SimTime next = i + 1 < runs_.size() ? runs_[i + 1].listening : SimTime::max();
        if (next == SimTime::max() || sent <= next + after) return true;
    }
    return false;
}

// The runs and the gateway's windows for the report, with what the
// simulator's record says of each window.
void Soak::finishRestarts(const std::string& output) {
    const std::vector<Cell::FaultEvent> events = cell_.faultEvents();
    std::lock_guard lock(mu_);
    auto seconds = [&](SimTime t) { return t == SimTime::max() ? -1.0 : secondsSince(start_, t); };
    f_.runs.clear();
    size_t babbleEnds = 0, otherEnds = 0;
    for (const Run& r : runs_) {
        DaemonRun d;
        d.started = std::max(0.0, seconds(r.started));
        d.listening = seconds(r.listening);
        d.ended = seconds(r.ended);
        d.exitStatus = r.exitStatus;
        d.inBabble = r.inBabble;
        d.firstState = r.firstState;
        d.firstStateShowsUp = r.firstStateShowsUp;
        d.deviceUpAfter = r.deviceUpAfter ? r.deviceUpAfter->count() : -1.0;
        f_.runs.push_back(d);
        if (r.ended != SimTime::max()) ++(r.inBabble && r.exitStatus == 3 ? babbleEnds : otherEnds);
    }
    // An end the babble does not explain, or a hang line beyond those it does,
    // is a stall of the daemon's own.
    f_.heartbeatStall = otherEnds > 0 || countOf(output, "communication thread hangs") > babbleEnds;

    f_.gatewayFaults.clear();
    for (const GatewayKind& k : kGatewayKinds) {
        GatewayFaultFinding g;
        g.kind = sim::faultName(k.kind);
        g.title = k.title;
        const std::string marker = "(fault " + g.kind + ")";
        for (const GatewayWindow& w : gatewayWindows_) {
            if (w.kind != g.kind) continue;
            ++g.windows;
            const SimTime to = w.to == SimTime::max() ? SimClock::now() : w.to;
            const auto inWindow = [&](SimTime t) { return w.from <= t && t <= to + 1s; };
            uint64_t lines = w.heard;
            for (const Cell::FaultEvent& e : events)
                if (inWindow(e.at) && e.line.find(marker) != std::string::npos) ++lines;
            g.metEvents += lines;
            if (lines > 0) ++g.met;
            if (std::any_of(runs_.begin(), runs_.end(), [&](const Run& r) { return inWindow(r.ended); }))
                ++g.daemonEnded;
        }
        f_.gatewayFaults.push_back(g);
    }
}

}  // namespace gripperd::bench
