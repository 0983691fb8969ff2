// `make soak`: the real gripperd against the simulators for a long while (an
// hour by default), under a steady mixed load on both ports, with a line fault
// every few seconds, the robot side misbehaving now and then, and the gateway's
// faults in windows of their own, one of which ends the daemon: it is started
// again as its service unit has it (soak_restarts.cpp). Every 10 s a look at
// what the daemon holds. Ends with a report in bench/results and an exit status
// that says whether the daemon stayed flat and right throughout.
//
// usage (inside scripts/sandbox): soak --minutes N --gripperd PATH --report-dir DIR
//                                      --workdir DIR --commit HASH --unit SERVICE_FILE
#include "soak.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "eventually.h"
#include "krelioTypes/constants.h"
#include "proc_self.h"
#include "punctual_simulator.h"
#include "tcp_client.h"

namespace gripperd::bench {
namespace {

using namespace std::chrono_literals;
using testing::Verdict;

constexpr auto kReplyPatience = 60s;
constexpr auto kSamplePeriod = 10s;
constexpr auto kLineFaultPeriod = 3s;
constexpr auto kRobotFaultPeriod = 40s;
constexpr auto kRobotFaultLength = 6s;
// After the robot side behaves again: a reader that gave up waits before it
// tries again, a settings poll comes every few seconds, and a settings program
// that hangs runs out the daemon's 10 s limit first.
constexpr auto kRobotRecovery = 20s;

// Until when a robot fault's window may still show in the replies. A fault still
// under way has no end yet (SimTime::max()), to which the recovery cannot be
// added without running over.
SimTime disturbedUntil(SimTime faultEnd) { return faultEnd == SimTime::max() ? faultEnd : faultEnd + kRobotRecovery; }
constexpr int kOneShotClients = 2;
constexpr auto kOneShotPace = 250ms;  // each: 8 commands a second together
constexpr int kLongLivedClients = 4;
constexpr auto kLongLivedPace = 200ms;  // each: 20 a second together

}  // namespace

void Soak::note(const testing::Step& step, Verdict verdict, const std::string& reply, SimTime sent, SimTime received,
                bool noReply) {
    const bool acrossARestart = verdict == Verdict::wrong && aroundARestart(sent);
    std::lock_guard lock(mu_);
    ++f_.replies;
    ++f_.commandsByName[step.what];
    switch (verdict) {
        case Verdict::right:
            ++f_.right;
            return;
        case Verdict::storeBusy:
            ++f_.storeBusy;
            return;
        case Verdict::wrong:
            if (acrossARestart) ++(noReply ? f_.lostAcrossRestart : f_.wrongAcrossRestart);
            if (++f_.wrong <= 10)
                f_.wrongSamples.push_back(fmt::format("{:.1f} s {}: {} bytes '{}'", secondsSince(start_, received),
                                                      step.what, reply.size(),
                                                      testing::printable(reply.substr(0, 80))));
            return;
        case Verdict::lineFailure:
            break;
    }
    // The fault that met this exchange: one taken while it was under way, or
    // just before (a late reply to an earlier request spoils the next one too).
    for (auto it = lineFaults_.rbegin(); it != lineFaults_.rend(); ++it) {
        if (it->from <= received && it->to + 1s >= sent) {
            ++f_.failuresByFault[it->kind];
            return;
        }
    }
    // The robot's state decides whether the serial line may be used: while the
    // robot side misbehaves the daemon may rightly refuse a gripper command.
    for (auto it = robotFaults_.rbegin(); it != robotFaults_.rend(); ++it) {
        if (it->from <= received && disturbedUntil(it->to) >= sent) {
            ++f_.failuresByFault["robot side: " + it->kind];
            return;
        }
    }
    unattributed_.push_back(
        {sent, received,
         fmt::format("{} at {:.1f} s, {:.0f} ms: '{}'", step.what, secondsSince(start_, sent),
                     1000 * secondsSince(sent, received), testing::printable(reply.substr(0, 40)))});
}

// While the robot side misbehaves, and for a while after, what the daemon says
// about the robot follows it: judged by form then (and counted apart), to the
// byte otherwise.
std::optional<Verdict> Soak::judgeRobotSide(const testing::Step& step, const std::string& reply, SimTime sent) {
    const Verdict exact = step.judge(reply);
    // A process started again reads the robot afresh, as the first one did
    // before the load began.
    const bool restarted = exact != Verdict::right && aroundARestart(sent, kRobotRecovery);
    std::lock_guard lock(mu_);
    bool disturbed = false;
    for (const Window& w : robotFaults_)
        if (w.from <= sent + 1s && sent <= disturbedUntil(w.to)) disturbed = true;
    if (exact == Verdict::right || !(disturbed || restarted)) return exact;
    const bool wellFormed = robotSideReplyWellFormed(step.what, reply, settingsReply_);
    if (!wellFormed) return Verdict::wrong;
    ++f_.replies;
    ++f_.commandsByName[step.what];
    ++(disturbed ? f_.robotDisturbed : f_.robotAfterRestart);
    return std::nullopt;
}

void Soak::oneShotClient(int index) {
    for (int n = index; !stopping(); n += kOneShotClients) {
        const testing::Step step = testing::oneShotStep(n, settingsReply_);
        const size_t run = currentRun();
        const SimTime sent = SimClock::now();
        UniqueFd fd = testing::connectLoopback(kOneShotPort);
        if (!fd.valid() && wasDown(sent)) {
            {
                std::lock_guard lock(mu_);
                ++f_.refusedWhileDown;
            }
            pause(100ms);
            continue;
        }
        std::string reply = "<connection refused>";
        if (fd.valid()) {
            reply.clear();
            (void)testing::sendAll(fd.get(), step.request);  // a failed send shows as no reply
            if (!testing::readUntilClosed(fd.get(), reply, kReplyPatience)) reply += "<not closed in time>";
        }
        const SimTime received = SimClock::now();
        // Only a broken message is answered by silence.
        const bool noReply = reply.empty() && step.judge("") != Verdict::right;
        if (noReply && cutByTheEnd(run, received)) {
            std::lock_guard lock(mu_);
            ++f_.cutByTheEnd;
            continue;
        }
        const bool robotSide = step.what == "getRobotSettings" || step.what == "getRobotStatus";
        const std::optional<Verdict> v = robotSide ? judgeRobotSide(step, reply, sent) : step.judge(reply);
        if (v) note(step, *v, reply, sent, received, noReply || !fd.valid());
        pause(kOneShotPace);
    }
}

void Soak::longLivedClient(int index) {
    // One connection for the whole run (a new one only after a failure): the
    // one-shot port has the churn of connections, and these stay put, so the
    // samples of descriptors and threads hold them at a steady count.
    for (int i = 0; !stopping();) {
        const size_t run = currentRun();
        const SimTime connecting = SimClock::now();
        UniqueFd fd = testing::connectLoopback(kLongLivePort);
        if (!fd.valid() && wasDown(connecting)) {
            {
                std::lock_guard lock(mu_);
                ++f_.refusedWhileDown;
            }
            pause(100ms);
            continue;
        }
        bool cut = false;
        for (; !stopping(); ++i) {
            const bool block = (index + i) % 4 == 2;
            const int number = block ? ++nextBlock_ : 0;
            const testing::Step step = testing::longLivedStep(index, i, number);
            const SimTime sent = SimClock::now();
            std::string reply;
            if (!fd.valid() || !testing::sendAll(fd.get(), step.request) ||
                !testing::readAtLeast(fd.get(), reply, step.replySize, kReplyPatience)) {
                const SimTime noticed = SimClock::now();
                if (fd.valid() && cutByTheEnd(run, noticed)) {
                    std::lock_guard lock(mu_);
                    ++f_.cutByTheEnd;
                    cut = true;
                    break;
                }
                note(step, Verdict::wrong, reply + " <no whole reply>", sent, noticed, true);
                break;
            }
            const Verdict v = step.judge(reply);
            note(step, v, reply, sent, SimClock::now());
            if (block && v == Verdict::right) {
                std::lock_guard lock(mu_);
                acked_.push_back({number, SimClock::now()});
                if (acked_.size() > 8) acked_.erase(acked_.begin());
            }
            pause(kLongLivedPace);
        }
        // Back at once to a process started again; after a failure, a while later.
        if (!cut) pause(1s);
    }
}

// One fault every few seconds, each kind in turn; it is armed for the next
// request of anyone (the IO-Link thread's, most often) and taken at once.
void Soak::lineFaults() {
    std::vector<sim::Fault> faults;
    for (const sim::FaultKind kind :
         {sim::FaultKind::NoReply, sim::FaultKind::ExceptionReply, sim::FaultKind::BadCrc, sim::FaultKind::SplitReply,
          sim::FaultKind::DelayedReply, sim::FaultKind::TrailingByte, sim::FaultKind::Noise}) {
        sim::Fault fault;
        fault.kind = kind;
        fault.pieces = 3;
        fault.pause = kind == sim::FaultKind::Noise ? 2ms : 30ms;
        fault.delay = 200ms;
        fault.noiseBytes = 16;
        faults.push_back(fault);
    }
    pause(kLineFaultPeriod);
    for (size_t n = 0; !stopping(); ++n) {
        const sim::Fault& fault = faults[n % faults.size()];
        const SimTime armed = SimClock::now();
        cell_.sim().injectFault(fault);
        // Taken within milliseconds by the IO-Link thread's cycle. A gateway
        // window's fault stays armed beside it.
        const bool taken = testing::eventually(
            [&] {
                const auto armedNow = cell_.sim().faults();
                return std::none_of(armedNow.begin(), armedNow.end(),
                                    [&](const sim::Fault& f) { return f.kind == fault.kind; });
            },
            2s);
        if (!taken) cell_.sim().clearFaults(fault.kind);
        {
            std::lock_guard lock(mu_);
            lineFaults_.push_back({armed, SimClock::now(), sim::faultName(fault.kind)});
            ++f_.faultsInjected[sim::faultName(fault.kind)];
        }
        pause(kLineFaultPeriod);
    }
}

// Now the controller, now the settings program: each misbehaves for a few
// seconds, then behaves again.
void Soak::robotFaults() {
    using robotsim::Behaviour;
    struct RobotFault {
        const char* name;
        std::optional<robotsim::BehaviourSetting> controller;
        robotsim::SettingsProgramBehaviour settings;
    };
    auto settings = [](const std::string& output, int exitStatus = 0) {
        robotsim::SettingsProgramBehaviour b;
        b.output = output;
        b.exitStatus = exitStatus;
        return b;
    };
    const robotsim::SettingsProgramBehaviour normal = settings(kRobotList);
    auto hanging = [](robotsim::SettingsProgramBehaviour b) {
        b.hang = true;
        return b;
    };
    const std::vector<RobotFault> faults = {
        {"controller: messages of another type mixed in",
         robotsim::BehaviourSetting{.kind = Behaviour::otherType, .mixed = true}, normal},
        {"settings program: fails with exit status 3", std::nullopt, settings("[2, 0, 0, 0, 1.0, 1.0]\n", 3)},
        {"controller: closes every connection", robotsim::BehaviourSetting{.kind = Behaviour::closeConnection}, normal},
        {"settings program: prints rubbish", std::nullopt, settings("<rubbish>\n")},
        {"controller: messages joined in one send", robotsim::BehaviourSetting{.kind = Behaviour::joined}, normal},
        {"settings program: values in other forms", std::nullopt, settings("[2.0, 24.0, 3, 0, 0.0, 0.0]\n")},
        {"controller: silent", robotsim::BehaviourSetting{.kind = Behaviour::silence}, normal},
        {"controller: length fields off", robotsim::BehaviourSetting{.kind = Behaviour::wrongLength}, normal},
        // Ended by the daemon's own time limit, which outlasts the fault's window:
        // the recovery time after it covers that.
        {"settings program: hangs", std::nullopt, hanging(normal)},
    };
    pause(kRobotFaultPeriod / 2);
    for (size_t n = 0; !stopping(); ++n) {
        const RobotFault& fault = faults[n % faults.size()];
        const SimTime from = SimClock::now();
        {
            std::lock_guard lock(mu_);
            robotFaults_.push_back({from, SimTime::max(), fault.name});
        }
        if (fault.controller) cell_.controller().setBehaviour(*fault.controller);
        cell_.setSettingsProgram(fault.settings);
        pause(kRobotFaultLength);
        cell_.controller().setBehaviour(Behaviour::normal);
        cell_.setSettingsProgram(normal);
        {
            std::lock_guard lock(mu_);
            robotFaults_.back().to = SimClock::now();
            f_.robotFaults.push_back(fmt::format("{:.0f} s: {} for {:.0f} s", secondsSince(start_, from), fault.name,
                                                 secondsSince(from, SimClock::now())));
        }
        pause(kRobotFaultPeriod - kRobotFaultLength);
    }
}

// Reads the simulator's record every second: which replies were late or shaped
// by an injected fault, and how often the IO-Link thread read its port status.
void Soak::monitor() {
    for (bool last = false; !last;) {
        last = stopping();
        if (!last) std::this_thread::sleep_for(1s);
        const auto log = cell_.sim().requestLog();
        const SimTime settled = SimClock::now() - 2s;  // replies still under way are looked at next time
        std::lock_guard lock(mu_);
        if (!log.empty() && log.front().sequence > lastSeen_ + 1 && lastSeen_ > 0) f_.recordGap = true;
        for (const auto& e : log) {
            if (e.sequence <= lastSeen_) continue;
            if (!last && e.receivedAt > settled) break;
            lastSeen_ = e.sequence;
            ++f_.lineRequests;
            if (e.function == 4 && e.address == 514 && e.count == 1) ++f_.portStatusReads;
            if (e.faults.find(sim::faultName(sim::FaultKind::Babble)) != std::string::npos) {
                for (GatewayWindow& w : gatewayWindows_)
                    if (w.kind == "babble" && w.from <= e.receivedAt && e.receivedAt <= w.to) ++w.heard;
            }
            const auto p = sim::punctuality({e}, SimTime::min(), SimTime::max(), sim::testing::kMasterReadLimit);
            if (!e.faults.empty()) {
                excusing_.insert(e.sequence);
            } else if (p.late > 0) {
                excusing_.insert(e.sequence);
                const SimTime ended =
                    e.replyFinished ? e.replyFinishedAt + e.replyTransit : e.receivedAt + p.longestWait;
                late_.push_back({sim::mayHaveLeftMasterAt(e), ended, sim::formatLogEntry(e)});
                ++f_.lateReplies;
            }
        }
    }
}

// What the daemon holds at rest: the least over a second, which leaves out the
// connections of the moment and a settings program's run.
void Soak::sampler() {
    auto take = [&] {
        // The process of the moment, if one serves: a restart makes a new one,
        // and a look across an end would count a vanished process as empty.
        const size_t run = currentRun();
        // Nor while the line babbles: the process is being driven to its end,
        // its handlers piling up behind a line that never frees.
        auto serving = [&] {
            return runs_[run].listening != SimTime::max() && runs_[run].stopsServing() == SimTime::max() && !babbling_;
        };
        {
            std::lock_guard lock(mu_);
            if (!serving()) return;
        }
        const pid_t pid = cell_.daemonPid();
        Sample s;
        s.run = run;
        s.descriptors = SIZE_MAX;
        s.threads = SIZE_MAX;
        const auto until = SimClock::now() + 1s;
        while (SimClock::now() < until) {
            s.descriptors = std::min(s.descriptors, testing::entriesOf(pid, "fd"));
            s.threads = std::min(s.threads, testing::entriesOf(pid, "task"));
            std::this_thread::sleep_for(20ms);
        }
        s.seconds = secondsSince(start_, SimClock::now());
        s.residentKiB = testing::residentKiBOf(pid);
        s.cpuMs = testing::cpuTimeOf(pid).count();
        s.portStatus = cell_.sim().gateway().portStatus;
        if (stopping()) return;  // the load was ending under it
        std::lock_guard lock(mu_);
        if (currentRunLocked() != run || !serving() || pid != cell_.daemonPid()) return;  // it ended under the look
        s.commands = f_.replies;
        f_.samples.push_back(s);
        std::cout << fmt::format("soak: {:5.1f} min  VmRSS {} KiB  fds {}  threads {}  cpu {:.1f} s  replies {}\n",
                                 s.seconds / 60, s.residentKiB, s.descriptors, s.threads, s.cpuMs / 1000.0, s.commands)
                  << std::flush;
    };
    take();
    for (auto next = start_ + kSamplePeriod; !stopping(); next += kSamplePeriod) {
        while (!stopping() && SimClock::now() < next) std::this_thread::sleep_for(50ms);
        if (!stopping()) take();
    }
}

void Soak::run(std::chrono::seconds length) {
    // The reply to "getRobotSettings" once the controller's view is in: the same
    // robot throughout, so every later reply outside a robot fault must be it to the byte.
    (void)testing::exchange(kOneShotPort, R"({"Command":"getRobotSettings"})");
    (void)testing::eventually([&] { return cell_.daemonOutput().find("readRobotState30002  ") != std::string::npos; },
                              10s);
    settingsReply_ = testing::exchange(kOneShotPort, R"({"Command":"getRobotSettings"})");
    std::cout << "soak: the robot as the daemon reports it: " << settingsReply_ << std::flush;

    start_ = SimClock::now();
    length_ = length;
    {
        std::lock_guard lock(mu_);
        Run first;
        first.started = start_;
        first.listening = start_;  // the cell waited for it
        runs_.push_back(first);
    }
    std::vector<std::jthread> threads;
    threads.emplace_back([this] { serviceManager(); });
    threads.emplace_back([this] { sampler(); });
    threads.emplace_back([this] { monitor(); });
    threads.emplace_back([this] { lineFaults(); });
    threads.emplace_back([this] { robotFaults(); });
    threads.emplace_back([this] { gatewayFaults(); });
    for (int i = 0; i < kOneShotClients; ++i) threads.emplace_back([this, i] { oneShotClient(i); });
    for (int i = 0; i < kLongLivedClients; ++i) threads.emplace_back([this, i] { longLivedClient(i); });
    // The service manager stops the run when the daemon ends for good.
    const auto end = start_ + length;
    while (SimClock::now() < end && !stopping()) std::this_thread::sleep_for(200ms);
    stop_ = true;
    threads.clear();
    f_.seconds = secondsSince(start_, SimClock::now());
    finish();
}

// The last block a client stored must be the one on the gateway once the
// thread has had time to write it (one stored at the same moment by another
// client may have won instead), unless the process data were reset after it
// was stored: a failed port status read, or a serial command of the mixed load,
// takes the port out of its run state and resets the process data and the
// store with them, which the simulator's record shows as a block of the
// daemon's own written after it.
// With the load over and the port up, one more block is stored and must arrive.
void Soak::storeLastBlock() {
    cell_.sim().clearFaults();
    (void)testing::eventually([&] { return cell_.sim().gateway().portStatus == 66; }, 20s);
    std::vector<Ack> acked;
    {
        std::lock_guard lock(mu_);
        acked = acked_;
        // What an earlier process stored went with it.
        const SimTime lastStart = runs_.back().started;
        std::erase_if(acked, [&](const Ack& a) { return a.at < lastStart; });
    }
    f_.portRestarts = countOf(cell_.daemonOutput(), "setDeviceType() :");
    // The daemon's own writes of the process data on the line (a reset, the
    // default block, the motor-on sequence): none of the load's blocks, whose
    // control word is 1, device mode 62 and grip force 44.
    const auto log = cell_.sim().requestLog();
    auto ownWriteSince = [&](SimTime since) {
        for (const auto& e : log) {
            if (e.receivedAt < since || e.function != 16 || e.address != krelioTypes::DEVICE1_PD_OUT_ADDR) continue;
            const bool loadBlock =
                e.data.size() >= 8 && e.data[0] == 0 && e.data[1] == 1 && e.data[2] == 0x3E && e.data[6] == 0x2C;
            if (!loadBlock) return true;
        }
        return false;
    };
    std::string loadBlock = "no block was stored during the load";
    bool loadBlockOk = acked.empty();
    if (!acked.empty()) {
        const Ack& last = acked.back();
        int onGateway = -1;
        const bool arrived = testing::eventually(
            [&] {
                const auto held = cell_.sim().gateway().processDataOut;
                for (const Ack& a : acked)
                    if (a.at + 200ms >= last.at && held == testing::blockOnGateway(a.block)) onGateway = a.block;
                return onGateway >= 0;
            },
            5s);
        // Its ack may leave a moment after the store, and a reset in that moment clears it too.
        const bool restarted = ownWriteSince(last.at - 50ms);
        loadBlockOk = arrived || restarted;
        loadBlock = fmt::format(
            "the load's last block ({}) {}", last.block,
            arrived     ? fmt::format("is on the gateway (block {} there)", onGateway)
            : restarted ? std::string("is not on the gateway: the port restarted after it was stored, which resets "
                                      "the process data (the simulator's record shows the daemon's own block "
                                      "written after its ack)")
                        : fmt::format("is NOT on the gateway, which holds work position {}",
                                      cell_.sim().gateway().processDataOut[7]));
    }
    const int final = nextBlock_.load() + 1;
    f_.lastBlock = final;
    UniqueFd conn = testing::connectLoopback(kLongLivePort);
    std::string ack;
    const bool stored = testing::sendAll(conn.get(), testing::blockRequest(final)) &&
                        testing::readAtLeast(conn.get(), ack, 4, 10s) && ack == testing::bytes({0x01, 0, 0, 0});
    const bool arrived =
        stored && testing::eventually(
                      [&] { return cell_.sim().gateway().processDataOut == testing::blockOnGateway(final); }, 10s);
    f_.blockArrived = arrived && loadBlockOk;
    f_.blockOutcome = fmt::format("{}; a block stored after the load ({}) {}", loadBlock, final,
                                  !stored   ? "was not stored"
                                  : arrived ? "reached the gateway"
                                            : "did NOT reach the gateway");
}

void Soak::finish() {
    storeLastBlock();
    monitor();  // once more, with stop_ set: the rest of the record
    const std::string out = cell_.daemonOutput();
    finishRestarts(out);
    f_.daemonAlive = cell_.daemonAlive();
    const auto counters = cell_.sim().counters();
    f_.collisions = counters.collisions;
    f_.bytesDuringReply = counters.bytesDuringReply;
    const auto log = cell_.sim().requestLog();
    // The requests of the record from `from` to `to` (sequence numbers), one line each.
    auto around = [&](uint64_t from, uint64_t to) {
        std::string lines;
        for (const auto& e : log)
            if (e.sequence >= from && e.sequence <= to)
                lines +=
                    fmt::format("\n  {} (waited {} ms, receive lag {} ms, transit lag {} ms)", sim::formatLogEntry(e),
                                std::chrono::duration_cast<std::chrono::milliseconds>(e.longestReplyWait).count(),
                                std::chrono::duration_cast<std::chrono::milliseconds>(e.receiveLag).count(),
                                std::chrono::duration_cast<std::chrono::milliseconds>(e.transitLag).count());
        return lines;
    };
    std::lock_guard lock(mu_);
    for (const uint64_t request : cell_.collidedRequests()) {
        auto it = excusing_.lower_bound(request >= 3 ? request - 3 : 0);
        if (it != excusing_.end() && *it <= request) {
            ++f_.collisionsExcused;
        } else {
            f_.unexcused.push_back(fmt::format("collision on the reply to request #{}:{}", request,
                                               around(request >= 3 ? request - 3 : 0, request + 2)));
        }
    }
    // A failure no injected fault met counts against the daemon only when the
    // simulator answered every exchange that overlapped it in time: a late reply
    // just before it can still be on its way into its exchange, and a request the
    // kernel held up may reach the simulator only after the daemon gave up on it
    // and answered its client.
    for (const LineFailure& lf : unattributed_) {
        const bool simulatorLate = std::any_of(late_.begin(), late_.end(), [&](const Window& w) {
            return w.from <= lf.received && w.to >= lf.sent - 200ms;
        });
        if (simulatorLate) {
            ++f_.failuresSimulatorLate;
        } else {
            ++f_.failuresUnexcused;
            std::string lines;
            for (const auto& e : log)
                if (e.receivedAt >= lf.sent - 100ms && e.receivedAt <= lf.received + 500ms)
                    lines += fmt::format(
                        "\n  {} (waited {} ms, receive lag {} ms, transit lag {} ms){}", sim::formatLogEntry(e),
                        std::chrono::duration_cast<std::chrono::milliseconds>(e.longestReplyWait).count(),
                        std::chrono::duration_cast<std::chrono::milliseconds>(e.receiveLag).count(),
                        std::chrono::duration_cast<std::chrono::milliseconds>(e.transitLag).count(),
                        e.receivedAt > lf.received ? " after the client's reply" : "");
            f_.unexcused.push_back("failed reply " + lf.what + ", the line meanwhile and just after:" + lines);
        }
    }
}

namespace {

std::string today() {
    const std::time_t now = std::time(nullptr);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&now));
    return text;
}

}  // namespace
}  // namespace gripperd::bench

int main(int argc, char** argv) {
    using namespace gripperd::bench;
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    for (const char* required : {"--minutes", "--gripperd", "--report-dir", "--workdir", "--commit", "--unit"}) {
        if (!args.count(required)) {
            std::cerr << "usage: soak --minutes N --gripperd PATH --report-dir DIR --workdir DIR --commit HASH "
                         "--unit SERVICE_FILE\n";
            return 2;
        }
    }
    // The daemon is restarted as its unit says; a unit the soak cannot read stops it here.
    const RestartPolicy policy = readRestartPolicy(args["--unit"]);
    if (!policy.error.empty()) {
        std::cerr << "soak: " << policy.error << "\n";
        return 1;
    }
    SoakFindings findings;
    findings.minutes = std::stoi(args["--minutes"]);
    findings.date = today();
    findings.commit = args["--commit"];
    Cell cell;
    CellOptions cellOptions;
    cellOptions.lineProbe = true;
    if (const std::string failed = cell.start(args["--gripperd"], args["--workdir"], cellOptions); !failed.empty()) {
        std::cerr << "soak: " << failed << "\n";
        return 1;
    }
    findings.daemonLog = cell.daemonLog();
    const auto length = std::chrono::seconds(findings.minutes * 60);
    // Flat from minute 5 on; a run too short for that is judged over its last two thirds.
    findings.windowFromSeconds = findings.minutes >= 15 ? 300.0 : findings.minutes * 60 / 3.0;
    findings.restartPause = std::chrono::duration<double>(policy.restartSec).count();
    Soak(cell, findings, policy).run(length);
    judge(findings);
    const std::string report = writeReport(findings, args["--report-dir"], args["--workdir"]);
    for (const Criterion& c : findings.criteria)
        std::cout << "soak: " << (c.passed ? "pass" : "FAIL") << "  " << c.name << ": " << c.figure << "\n";
    std::cout << "soak: " << (findings.passed() ? "PASS" : "FAIL") << ", report " << report << "\n";
    return findings.passed() && !report.empty() ? 0 : 1;
}
