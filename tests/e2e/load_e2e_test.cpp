// Load and misbehaving clients against the real gripperd binary in the sandbox,
// with the simulated gripper module behind /dev/ttyTool (in this process): many
// clients at once on both ports, clients that connect and never speak, and more
// connections than the daemon has descriptors for.
//
// Replies that depend on an exchange on the line may come back as the daemon's
// failure form when the simulator answered after the daemon's 50 ms read limit;
// such a failure counts against the daemon unless the simulator's own record
// shows it late in that exchange's own time; collisions on the line, unless it
// shows it late anywhere in the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <latch>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_with_sim.h"
#include "eventually.h"
#include "feedback_packet.h"
#include "gripper_sim.h"
#include "krelioTypes/constants.h"
#include "mixed_load.h"
#include "primary_interface_server.h"
#include "proc_self.h"
#include "punctual_simulator.h"
#include "request_log.h"
#include "tcp_client.h"

using namespace std::chrono_literals;
using gripperd::testing::connectLoopback;
using gripperd::testing::cpuTimeOf;
using gripperd::testing::eventually;
using gripperd::testing::exchange;
using gripperd::testing::packet;
using gripperd::testing::readAtLeast;
using gripperd::testing::sendAll;

namespace {

using gripperd::testing::blockOnGateway;
using gripperd::testing::blockRequest;
using gripperd::testing::bytes;
using gripperd::testing::DaemonWithSim;
using gripperd::testing::kLongLivePort;
using gripperd::testing::kOneShotPort;
using gripperd::testing::longLivedStep;
using gripperd::testing::oneShotStep;
using gripperd::testing::printable;
using gripperd::testing::stateRecordReply;
using gripperd::testing::Step;
using gripperd::testing::Verdict;
using SimClock = gripperd::sim::Clock;
using SimTime = gripperd::sim::TimePoint;

// The sanitizer trees run the same campaign smaller (CMake defines
// GRIPPERD_LOAD_SMALL there): their daemon and simulator run several times slower.
#ifdef GRIPPERD_LOAD_SMALL
constexpr int kOneShotClients = 200;
constexpr int kLongLivedClients = 40;
constexpr int kCommandsEach = 16;
#else
constexpr int kOneShotClients = 500;
constexpr int kLongLivedClients = 100;
constexpr int kCommandsEach = 24;
#endif
// A reply may wait for the line behind every other client's exchanges.
constexpr std::chrono::milliseconds kReplyPatience = 120s;

// --- the daemon as the kernel sees it ---

struct Holdings {
    size_t descriptors = 0;
    size_t threads = 0;
    bool operator==(const Holdings&) const = default;
};

Holdings holdingsOf(pid_t pid) {
    return {gripperd::testing::entriesOf(pid, "fd"), gripperd::testing::entriesOf(pid, "task")};
}

// What the daemon holds at rest: the least seen over a few settings polls, since
// every poll runs the settings program on descriptors of its own for a moment.
Holdings restingHoldingsOf(pid_t pid) {
    Holdings least = holdingsOf(pid);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        const Holdings now = holdingsOf(pid);
        least.descriptors = std::min(least.descriptors, now.descriptors);
        least.threads = std::min(least.threads, now.threads);
        std::this_thread::sleep_for(20ms);
    }
    return least;
}

// --- the simulator's record ---

bool isPortStatusRead(const gripperd::sim::RequestLogEntry& e) {
    return e.function == 4 && e.address == 514 && e.count == 1;
}

// The longest stretch of [from, to] in which no port status read reached the
// simulator: the IO-Link thread reads the port status at the start of every
// cycle it makes on the line.
SimClock::duration longestPortStatusSilence(const std::vector<gripperd::sim::RequestLogEntry>& log, SimTime from,
                                            SimTime to) {
    SimTime last = from;
    SimClock::duration longest{};
    for (const auto& e : log) {
        if (!isPortStatusRead(e) || e.receivedAt < from || e.receivedAt > to) continue;
        longest = std::max(longest, e.receivedAt - last);
        last = e.receivedAt;
    }
    return std::max(longest, to - last);
}

long long millisOf(SimClock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// --- the campaign's tally ---

// One exchange with a client as the failure message shows it: what was asked,
// what came back, and when (on the simulator's clock, so that its log entries
// of that time can be put beside it).
struct ClientExchange {
    std::string what;
    std::string request;
    std::string reply;
    SimTime sentAt{};
    SimTime repliedAt{};
};

class Tally {
public:
    void note(Verdict verdict, const ClientExchange& exchange) {
        std::lock_guard lock(mu_);
        ++replies_;
        switch (verdict) {
            case Verdict::right:
                break;
            case Verdict::lineFailure:
                ++lineFailures_;
                failedExchanges_.push_back(exchange);
                break;
            case Verdict::storeBusy:
                ++storeBusy_;
                break;
            case Verdict::wrong:
                if (++wrong_ <= 10)
                    samples_.push_back(exchange.what + ": " + std::to_string(exchange.reply.size()) + " bytes '" +
                                       printable(exchange.reply.substr(0, 80)) + "'");
                break;
        }
    }
    size_t replies() const { return replies_; }
    size_t lineFailures() const { return lineFailures_; }
    size_t storeBusy() const { return storeBusy_; }
    size_t wrong() const { return wrong_; }
    const std::vector<std::string>& samples() const { return samples_; }
    // Every exchange whose reply was not its request's answer: each is judged
    // by the simulator's record of its own time.
    const std::vector<ClientExchange>& failedExchanges() const { return failedExchanges_; }

private:
    std::mutex mu_;
    size_t replies_ = 0;
    size_t lineFailures_ = 0;
    size_t storeBusy_ = 0;
    size_t wrong_ = 0;
    std::vector<std::string> samples_;
    std::vector<ClientExchange> failedExchanges_;
};

class LoadOnDaemon : public DaemonWithSim {
protected:
    // The simulator's record must reach back over a whole campaign; what it says
    // about collisions goes into the failure message.
    LoadOnDaemon() {
        simOptions.logCapacity = 400000;
        simOptions.onEvent = [this](const std::string& line) {
            if (line.find("collision") == std::string::npos && line.find("while reply") == std::string::npos) return;
            std::lock_guard lock(eventsMu_);
            lineEvents_.push_back(line);
        };
    }

    // A robot that is on, at 24 V with tool communication, running a program,
    // as the settings program and the controller both say.
    void startRobotRunningAProgram() {
        gripperd::robotsim::ServerOptions controllerOptions;
        controllerOptions.values.ProgramRunning = 1;
        startController(controllerOptions);
        setRobotSettings("[2, 24, 1, 0, 0.0, 0.0]\n");
    }

    void startDaemonAtPortRun(const gripperd::testing::ChildOptions& options = {}) {
        startDaemon(options);
        ASSERT_TRUE(gripperd::testing::waitUntilListening(kLongLivePort, 5s)) << daemon->output();
        ASSERT_TRUE(eventually([&] { return sim->gateway().portStatus == 66; }, 20s)) << daemon->output();
    }

    // A reply of the load that was not its request's answer from the line counts
    // against the daemon unless the simulator kept a master waiting too long in
    // that exchange's own time: from a little before the client sent it (a late
    // reply just before can still be on its way into the next exchange) to its
    // answer, counting a late reply by when it reached the line, however long
    // before its request came. One late reply elsewhere in the run excuses
    // nothing here. Collisions, counted since the simulator started, count
    // against the daemon only when it answered every request it ever got in time.
    // The message names the first few unexcused replies, each with the
    // simulator's record of the exchanges just before it came back, and what the
    // daemon printed.
    void expectLineCleanUnlessSimulatorLate(const std::vector<ClientExchange>& failed, SimTime from) {
        const auto log = sim->requestLog();
        const auto limit = gripperd::sim::testing::kMasterReadLimit;
        size_t unexcused = 0;
        std::string report;
        std::string excuses;
        for (const ClientExchange& e : failed) {
            const auto p = punctualityAround(log, e.sentAt - 4 * limit, e.repliedAt, limit);
            if (p.late == 0) {
                if (++unexcused <= 5) report += exchangeReport(e, log, from) + "  " + p.summary() + "\n";
            } else {
                excuses += "  " + e.what + " (" + std::to_string(millisOf(e.sentAt - from)) + " to " +
                           std::to_string(millisOf(e.repliedAt - from)) + " ms) got '" +
                           printable(e.reply.substr(0, 20)) + "' while " + p.summary() + "\n";
            }
        }
        if (unexcused > 0) {
            ADD_FAILURE() << unexcused << " of " << failed.size() << " replies were not their request's answer "
                          << "while the simulator was punctual in their own time, so they are the daemon's; the "
                          << "simulator dropped " << sim->counters().droppedBytes << " bytes (noise, bad CRCs, "
                          << "unfinished requests) and got " << sim->counters().bytesDuringReply << " while replying; "
                          << "times below are ms after the load began\n"
                          << report << "the daemon printed (connection lines left out):\n"
                          << daemonLines();
        }
        if (!excuses.empty()) {
            std::cout << failed.size() - unexcused << " replies not their request's answer, each with a late "
                      << "simulator in its own time:\n"
                      << excuses;
        }
        if (const uint64_t collisions = sim->counters().collisions; collisions > 0) {
            const auto p = gripperd::sim::punctuality(log, SimTime::min(), SimClock::now(), limit);
            if (p.late == 0) {
                ADD_FAILURE() << collisions << " collisions on the line while the simulator was punctual ("
                              << p.summary() << "), so they are the daemon's\n"
                              << collisionReport();
            } else {
                std::cout << collisions << " collisions on the line, while " << p.summary() << "\n";
            }
        }
    }

    // After the load, brings the IO-Link thread back to cycling on the gateway
    // for good. The load's serial commands leave the thread in serial mode, whose
    // step ends in rest (mode 0) when it finds the port in IO modulation; an
    // IO-Link command that sets mode 1 while such a step runs is overwritten by
    // it (whoever writes the mode last wins), and the thread rests, its client's
    // block waiting, until a command asks for a mode again. So a command is asked
    // until a process data read comes after its reply: the thread was then in
    // mode 1, and with no serial command left nothing takes it away again.
    void bringTheThreadBackToTheGateway() {
        const SimTime since = SimClock::now();
        for (int ask = 1; ask <= 3; ++ask) {
            const std::string record = exchange(kOneShotPort, R"({"Command":"iolHub_getGripperState_Num"})", 10s);
            ASSERT_NE(stateRecordReply(record), Verdict::wrong) << printable(record);
            const SimTime answered = SimClock::now();
            if (eventually([&] { return processDataReadSince(answered); }, 10s)) {
                if (ask > 1) {
                    std::cout << "the thread went to rest on a serial-mode step after the load's last IO-Link "
                              << "command and came back on command " << ask << "; the simulator's record since "
                              << "the first (ms after it):\n"
                              << requestsSince(sim->requestLog(), since);
                }
                return;
            }
        }
        FAIL() << "the IO-Link thread does not come back to cycling on the gateway after the load; port status "
               << int{sim->gateway().portStatus} << "; the simulator's record since:\n"
               << requestsSince(sim->requestLog(), since) << "the daemon printed (connection lines left out):\n"
               << daemonLines();
    }

    bool processDataReadSince(SimTime since) const {
        const auto log = sim->requestLog();
        return std::any_of(log.rbegin(), log.rend(), [&](const gripperd::sim::RequestLogEntry& e) {
            return e.receivedAt > since && e.function == 4 && e.address == 518 && e.count == 17;
        });
    }

    // Stores a block on a long-lived connection, with the thread cycling on the
    // gateway, and waits for the thread to write it there. A failed read of the
    // port status counts as no device, which clears the store and the waiting
    // block with it: when the simulator was late meanwhile, the block is stored
    // again.
    void expectStoredBlockReachesTheGateway(int workPosition) {
        ASSERT_NO_FATAL_FAILURE(bringTheThreadBackToTheGateway());
        std::string excuses;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const SimTime stored = SimClock::now();
            gripperd::UniqueFd conn = connectLoopback(kLongLivePort);
            ASSERT_TRUE(sendAll(conn.get(), blockRequest(workPosition + attempt)));
            std::string ack;
            EXPECT_TRUE(readAtLeast(conn.get(), ack, 4, 10s));
            ASSERT_EQ(ack, bytes({0x01, 0, 0, 0}));
            const auto onGateway = blockOnGateway(workPosition + attempt);
            if (eventually([&] { return sim->gateway().processDataOut == onGateway; }, 10s)) return;
            // With the thread cycling, every exchange since the store could have
            // carried the block, or failed and cleared it; so could the late reply
            // of one just before, which the next port status read would meet.
            const auto log = sim->requestLog();
            const auto limit = gripperd::sim::testing::kMasterReadLimit;
            const auto p = gripperd::sim::punctuality(log, stored - 2 * limit, SimClock::now(), limit);
            if (p.late == 0) {
                ADD_FAILURE() << "the last block stored is not the one on the gateway, with the simulator punctual ("
                              << p.summary() << "): it holds "
                              << ::testing::PrintToString(sim->gateway().processDataOut) << ", port status "
                              << int{sim->gateway().portStatus}
                              << "; the store: " << exchange(kOneShotPort, R"({"Command":"iolHub_getGripperState"})")
                              << "the simulator's record since the store (ms after it):\n"
                              << requestsSince(log, stored) << "the daemon printed (connection lines left out):\n"
                              << daemonLines();
                return;
            }
            excuses += p.summary() + "\n";
        }
        std::cout << "the stored block did not reach the gateway, but the simulator was late every time:\n" << excuses;
    }

    // The simulator's punctuality over the requests whose reply could have met an
    // exchange of [from, to]: on the line by `to`, and not wholly answered before
    // `from`. On the line by `to` counts by when the request may have left the
    // daemon, not when the simulator read it: a request the terminal or a busy
    // simulator held past the daemon's read limit reaches the record only after
    // the daemon gave up on it and answered its client.
    static gripperd::sim::Punctuality punctualityAround(const std::vector<gripperd::sim::RequestLogEntry>& log,
                                                        SimTime from, SimTime to, SimClock::duration limit) {
        std::vector<gripperd::sim::RequestLogEntry> near;
        for (const auto& entry : log) {
            if (gripperd::sim::mayHaveLeftMasterAt(entry) > to) continue;
            if (entry.replyFinished && entry.replyFinishedAt < from) continue;
            near.push_back(entry);
        }
        return gripperd::sim::punctuality(near, SimTime::min(), SimTime::max(), limit);
    }

    static std::string requestsSince(const std::vector<gripperd::sim::RequestLogEntry>& log, SimTime since) {
        return requestsBetween(log, since, SimClock::now(), since);
    }

    // A client's exchange and the simulator's record of the requests that came
    // while it waited, and a little before: what held the line before its own
    // exchanges, which are the last ones before its reply.
    static constexpr auto kLeadIn = std::chrono::milliseconds(300);
    static std::string exchangeReport(const ClientExchange& e, const std::vector<gripperd::sim::RequestLogEntry>& log,
                                      SimTime from) {
        return e.what + " sent at " + std::to_string(millisOf(e.sentAt - from)) + ", answered at " +
               std::to_string(millisOf(e.repliedAt - from)) + ": " + printable(e.request) + "\n  got " +
               std::to_string(e.reply.size()) + " bytes '" + printable(e.reply.substr(0, 80)) + "'\n" +
               requestsBetween(log, e.sentAt - kLeadIn, e.repliedAt, from) + readAfterTheAnswer(e, log, from);
    }

    // The requests the simulator read only after the client had its answer,
    // although they may have left the daemon before it.
    static std::string readAfterTheAnswer(const ClientExchange& e,
                                          const std::vector<gripperd::sim::RequestLogEntry>& log, SimTime from) {
        std::string report;
        for (const auto& entry : log) {
            if (entry.receivedAt <= e.repliedAt || gripperd::sim::mayHaveLeftMasterAt(entry) > e.repliedAt) continue;
            report += "    read after the answer: " + entryLine(entry, from) + "\n";
        }
        return report;
    }

    // The simulator's requests received in [from, to]: the first and the last
    // few, and any that went unanswered, had a fault or kept the master waiting
    // long; times after `origin`.
    static std::string requestsBetween(const std::vector<gripperd::sim::RequestLogEntry>& log, SimTime from, SimTime to,
                                       SimTime origin) {
        std::vector<const gripperd::sim::RequestLogEntry*> during;
        for (const auto& entry : log) {
            if (entry.receivedAt >= from && entry.receivedAt <= to) during.push_back(&entry);
        }
        constexpr size_t kFirst = 6;
        constexpr size_t kLast = 16;
        std::string report = "  the simulator got " + std::to_string(during.size()) + " requests from " +
                             std::to_string(millisOf(from - origin)) + " to " + std::to_string(millisOf(to - origin)) +
                             " ms" +
                             (during.size() > kFirst + kLast ? ", the first " + std::to_string(kFirst) + ", the last " +
                                                                   std::to_string(kLast) + " and any odd one:\n"
                                                             : std::string(during.empty() ? "\n" : ":\n"));
        for (size_t i = 0; i < during.size(); ++i) {
            const auto& entry = *during[i];
            const bool odd = !entry.answered || !entry.faults.empty() ||
                             entry.longestReplyWait + entry.transitLag > gripperd::sim::testing::kMasterReadLimit / 2;
            if (i >= kFirst && i + kLast < during.size() && !odd) continue;
            report += "    " + entryLine(entry, origin) + "\n";
        }
        return report;
    }

    // A log entry with when it came and how long it kept the master waiting.
    static std::string entryLine(const gripperd::sim::RequestLogEntry& entry, SimTime from) {
        std::string line = gripperd::sim::formatLogEntry(entry) + " at " +
                           std::to_string(millisOf(entry.receivedAt - from)) + ", wait " +
                           std::to_string(millisOf(entry.longestReplyWait)) + " ms (lags: receive " +
                           std::to_string(millisOf(entry.receiveLag)) + ", transit " +
                           std::to_string(millisOf(entry.transitLag)) + ")";
        if (entry.replyStarted) line += ", reply written from " + std::to_string(millisOf(entry.replyStartedAt - from));
        if (entry.replyFinished) line += " to " + std::to_string(millisOf(entry.replyFinishedAt - from));
        return line;
    }

    // The daemon's output without the lines every connection makes, the last ones.
    std::string daemonLines() const {
        std::istringstream in(daemon->output());
        std::vector<std::string> kept;
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("Accepted long live connection from") ||
                line.starts_with("Closing long live connection from") || line.starts_with("Read error")) {
                continue;
            }
            kept.push_back(line);
        }
        constexpr size_t kLast = 60;
        std::string text;
        for (size_t i = kept.size() > kLast ? kept.size() - kLast : 0; i < kept.size(); ++i) text += kept[i] + "\n";
        return text;
    }

    // The first request of the log must be older than `from`, or the ring lost
    // part of what a check looks at.
    void assertRecordReachesBack(const std::vector<gripperd::sim::RequestLogEntry>& log, SimTime from) {
        ASSERT_FALSE(log.empty());
        ASSERT_LT(log.front().receivedAt, from) << "the simulator's log is too short for this run";
    }

    // The simulator's lines about collisions, each with the requests around the
    // one whose reply was overtaken.
    std::string collisionReport() {
        std::vector<std::string> lines;
        {
            std::lock_guard lock(eventsMu_);
            lines = lineEvents_;
        }
        const auto log = sim->requestLog();
        std::string report;
        for (const std::string& line : lines) {
            report += line + "\n";
            const size_t hash = line.find('#');
            if (hash == std::string::npos) continue;
            const uint64_t request = std::stoull(line.substr(hash + 1));
            for (const auto& e : log) {
                if (e.sequence + 3 >= request && e.sequence <= request + 3) {
                    report += "  " + gripperd::sim::formatLogEntry(e) + "\n";
                }
            }
        }
        return report;
    }

    size_t portStatusReads() const {
        const auto log = sim->requestLog();
        return static_cast<size_t>(std::count_if(log.begin(), log.end(), isPortStatusRead));
    }

private:
    std::mutex eventsMu_;
    std::vector<std::string> lineEvents_;
};

TEST_F(LoadOnDaemon, MixedLoadOnBothPortsIsAnsweredRightAndLeavesNothingBehind) {
    startRobotRunningAProgram();
    ASSERT_NO_FATAL_FAILURE(startDaemonAtPortRun());
    const pid_t pid = daemon->pid();

    // The reply to "getRobotSettings" once the controller's view is in: the same
    // robot throughout, so every later reply must be this one to the byte.
    (void)exchange(kOneShotPort, R"({"Command":"getRobotSettings"})");
    ASSERT_TRUE(eventually([&] { return !readerReport().empty(); }, 10s)) << daemon->output();
    const std::string settingsReply = exchange(kOneShotPort, R"({"Command":"getRobotSettings"})");
    ASSERT_EQ(settingsReply.rfind(R"({"Command":"getRobotSettings","ResponseSuccess":"1","RobotPowerOn":1,)", 0), 0u)
        << settingsReply;
    ASSERT_NE(settingsReply.find(R"("RobotProgramRunning":1,)"), std::string::npos) << settingsReply;
    const Holdings resting = restingHoldingsOf(pid);

    Tally tally;
    std::atomic<int64_t> lastIoLinkSent{0};  // steady clock, for the silence check
    auto noteIoLinkSent = [&] {
        const int64_t now = SimClock::now().time_since_epoch().count();
        int64_t seen = lastIoLinkSent.load();
        while (seen < now && !lastIoLinkSent.compare_exchange_weak(seen, now)) {
        }
    };
    std::latch go(kOneShotClients + kLongLivedClients + 1);
    std::vector<std::jthread> clients;
    for (int c = 0; c < kOneShotClients; ++c) {
        clients.emplace_back([&, step = oneShotStep(c, settingsReply)] {
            go.arrive_and_wait();
            if (step.what.starts_with("iolHub_")) noteIoLinkSent();
            const SimTime sentAt = SimClock::now();
            const std::string reply = exchange(kOneShotPort, step.request, kReplyPatience);
            tally.note(step.judge(reply), {step.what, step.request, reply, sentAt, SimClock::now()});
        });
    }
    for (int c = 0; c < kLongLivedClients; ++c) {
        clients.emplace_back([&, c] {
            go.arrive_and_wait();
            gripperd::UniqueFd fd = connectLoopback(kLongLivePort);
            for (int i = 0; i < kCommandsEach; ++i) {
                const Step step = longLivedStep(c, i, c * kCommandsEach + i + 1);
                if (step.what.starts_with("iolHub_")) noteIoLinkSent();
                const SimTime sentAt = SimClock::now();
                std::string reply;
                if (!fd.valid() || !sendAll(fd.get(), step.request) ||
                    !readAtLeast(fd.get(), reply, step.replySize, kReplyPatience)) {
                    tally.note(Verdict::wrong,
                               {step.what + " (no whole reply)", step.request, reply, sentAt, SimClock::now()});
                    return;
                }
                tally.note(step.judge(reply), {step.what, step.request, reply, sentAt, SimClock::now()});
            }
        });
    }
    const SimTime from = SimClock::now();
    go.count_down();
    clients.clear();  // joins
    const SimTime to = SimClock::now();

    // The last block stored after the load is the one the thread leaves on the gateway.
    ASSERT_NO_FATAL_FAILURE(expectStoredBlockReachesTheGateway(54321));
    // And the thread goes on cycling.
    const size_t readsAfterLoad = portStatusReads();
    EXPECT_TRUE(eventually([&] { return portStatusReads() > readsAfterLoad + 20; }, 10s));

    const size_t commands = size_t{kOneShotClients} + size_t{kLongLivedClients} * kCommandsEach;
    EXPECT_EQ(tally.replies(), commands);
    EXPECT_EQ(tally.wrong(), 0u) << ::testing::PrintToString(tally.samples());
    EXPECT_FALSE(daemon->waitExit(0ms).has_value()) << daemon->output();
    const std::string out = daemon->output();
    EXPECT_EQ(out.find("communication thread hangs"), std::string::npos) << out;
    EXPECT_EQ(out.find("Encoder error"), std::string::npos) << out;

    // While IO-Link commands kept coming the thread kept cycling on the line:
    // its port status read never stopped for a supervision period.
    const auto log = sim->requestLog();
    ASSERT_NO_FATAL_FAILURE(assertRecordReachesBack(log, from));
    const SimTime ioLinkUntil{SimClock::duration(lastIoLinkSent.load())};
    const SimClock::duration silence = longestPortStatusSilence(log, from, ioLinkUntil);
    EXPECT_LT(silence, krelioTypes::SUPERVISION_PERIOD) << "no port status read for " << millisOf(silence) << " ms";
    expectLineCleanUnlessSimulatorLate(tally.failedExchanges(), from);

    // Every connection and its thread are gone again.
    Holdings now;
    EXPECT_TRUE(eventually(
        [&] {
            now = holdingsOf(pid);
            return now == resting;
        },
        20s))
        << "descriptors " << now.descriptors << " (at rest " << resting.descriptors << "), threads " << now.threads
        << " (at rest " << resting.threads << ")";

    std::cout << "load: " << kOneShotClients << " one-shot and " << kLongLivedClients << " long-lived clients, "
              << commands << " commands in " << millisOf(to - from) << " ms; " << tally.lineFailures()
              << " failed exchanges, " << tally.storeBusy() << " store busy; longest port status silence "
              << millisOf(silence) << " ms; " << sim->counters().requests << " requests on the line\n";
}

// The line chatters after the next port status reply: every exchange that
// meets it drains it for seconds while holding the line, so the IO-Link
// thread's heartbeat stands still and the daemon shuts down.
void stallTheLine(gripperd::sim::GripperSim& sim) {
    gripperd::sim::Fault noise;
    noise.kind = gripperd::sim::FaultKind::Noise;
    noise.address = 514;
    noise.noiseBytes = 1000;
    noise.pause = gripperd::sim::Millis(40);
    sim.injectFault(noise);
}

const std::string kStateQuery = R"({"Command":"iolHub_getGripperState_Num"})";

// The state record asked for on a long-lived connection of its own.
std::string longLivedStateRecord() {
    gripperd::UniqueFd fd = connectLoopback(kLongLivePort);
    std::string record;
    if (!fd.valid() || !sendAll(fd.get(), kStateQuery)) return "<not sent>";
    (void)readAtLeast(fd.get(), record, 68, 10s);
    return record;
}

// Connections that never send a byte hold a thread and a descriptor each, and
// nothing else: clients beside them are served, and the daemon still ends
// within its limit with every one of them open.
TEST_F(LoadOnDaemon, SilentConnectionsDelayNoOneAndDoNotHoldUpShutdown) {
    ASSERT_NO_FATAL_FAILURE(startDaemonAtPortRun());
    const pid_t pid = daemon->pid();
    const Holdings resting = restingHoldingsOf(pid);

    constexpr size_t kSilentPerPort = 200;
    std::vector<gripperd::UniqueFd> silent;
    for (const uint16_t port : {kOneShotPort, kLongLivePort}) {
        for (size_t i = 0; i < kSilentPerPort; ++i) {
            silent.push_back(connectLoopback(port));
            ASSERT_TRUE(silent.back().valid());
        }
    }
    // The daemon has taken them all: each has its own descriptor and thread.
    Holdings taken;
    EXPECT_TRUE(eventually(
        [&] {
            taken = holdingsOf(pid);
            return taken.descriptors >= resting.descriptors + 2 * kSilentPerPort &&
                   taken.threads >= resting.threads + 2 * kSilentPerPort;
        },
        20s))
        << taken.descriptors << " descriptors, " << taken.threads << " threads";

    // Clients beside them are served on both ports.
    const std::string oneShotRecord = exchange(kOneShotPort, kStateQuery, 10s);
    EXPECT_EQ(stateRecordReply(oneShotRecord), Verdict::right) << printable(oneShotRecord);
    const std::string longLivedRecord = longLivedStateRecord();
    EXPECT_EQ(stateRecordReply(longLivedRecord), Verdict::right) << printable(longLivedRecord);
    const std::string settings = exchange(kOneShotPort, R"({"Command":"getRobotSettings"})", 10s);
    EXPECT_EQ(settings.rfind(R"({"Command":"getRobotSettings","ResponseSuccess":"1",)", 0), 0u) << settings;

    stallTheLine(*sim);
    ASSERT_TRUE(daemon->waitForOutput("communication thread hangs? ... ", 30s)) << daemon->output();
    const auto hangs = std::chrono::steady_clock::now();
    const std::optional<int> status = daemon->waitExit(30s);
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_TRUE(status.has_value()) << "the daemon hangs in its shutdown";
    EXPECT_EQ(*status, 3);
    // Generous beyond the limit for a loaded machine, as for any shutdown.
    EXPECT_LT(ended - hangs, krelioTypes::SHUTDOWN_TIME_LIMIT + 2s);
    // Each silent connection's handler was woken and ended, none left behind:
    // each said its read ended.
    EXPECT_GE(count(daemon->output(), "Read error"), 2 * kSilentPerPort) << daemon->output();
    EXPECT_EQ(count(daemon->output(), "Closing long live connection from"),
              count(daemon->output(), "Accepted long live connection from"));
}

// A client that keeps opening connections runs the daemon out of descriptors.
// Its accept loops then print their failure once and back off rather than spin
// or print on; the IO-Link thread goes on undisturbed on the line, and the
// daemon serves again, the client that waited meanwhile first, as soon as the
// connections close, and says it accepts again.
TEST_F(LoadOnDaemon, RunningOutOfDescriptorsLeavesTheDaemonUpAndServingOnceConnectionsClose) {
    gripperd::testing::ChildOptions lowLimit;
    lowLimit.openFileLimit = 128;
    ASSERT_NO_FATAL_FAILURE(startDaemonAtPortRun(lowLimit));
    const pid_t pid = daemon->pid();
    // What is served while the daemon is out of descriptors is asked once before:
    // besides showing it is served at all, this matters under UndefinedBehavior-
    // Sanitizer, whose check of a virtual call's type, on the first call of a
    // kind, needs a pipe of its own and takes a failure to make one for a fault.
    const std::string firstRecord = exchange(kOneShotPort, kStateQuery, 10s);
    ASSERT_EQ(stateRecordReply(firstRecord), Verdict::right) << printable(firstRecord);
    const std::string firstLongLivedRecord = longLivedStateRecord();
    ASSERT_EQ(stateRecordReply(firstLongLivedRecord), Verdict::right) << printable(firstLongLivedRecord);

    constexpr auto kWindow = 3s;
    const auto restStart = cpuTimeOf(pid);
    std::this_thread::sleep_for(kWindow);  // a measuring window, not a wait for anything
    const auto atRest = cpuTimeOf(pid) - restStart;

    const SimTime from = SimClock::now();
    const std::string longLivedFailure = "Failed to accept a long live connection: Too many open files\n";
    const std::string oneShotFailure = "Failed to accept connection: Too many open files\n";
    const std::string acceptingAgain = "accepting again after ";
    const auto failureLines = [&] {
        const std::string out = daemon->output();
        return count(out, longLivedFailure) + count(out, oneShotFailure);
    };
    std::vector<gripperd::UniqueFd> greedy;
    auto connectMore = [&](int n) {
        for (int i = 0; i < n; ++i) {
            greedy.push_back(connectLoopback(kLongLivePort));
            ASSERT_TRUE(greedy.back().valid());
        }
    };
    // Paced by the daemon: the next few come once it has taken these, so that
    // few wait in the listener's queue when it runs out.
    auto ranOut = [&] { return daemon->output().find(longLivedFailure) != std::string::npos; };
    while (!ranOut() && greedy.size() < 1000) {
        const size_t held = holdingsOf(pid).descriptors;
        ASSERT_NO_FATAL_FAILURE(connectMore(8));
        (void)eventually([&] { return ranOut() || holdingsOf(pid).descriptors >= held + 8; }, 10s);
    }
    ASSERT_TRUE(daemon->waitForOutput(longLivedFailure, 10s)) << greedy.size() << " connections\n" << daemon->output();
    // More wait in the listener's queue, so that a descriptor the daemon frees
    // for a moment (its settings poll runs a program now and then) goes to one
    // of them and the daemon stays out of descriptors.
    ASSERT_NO_FATAL_FAILURE(connectMore(16));
    // A client that comes now is served once the daemon has a descriptor for it:
    // at the latest when the connections close (the other server's accept, if
    // it was waiting, holds one already).
    std::string waitingReply;
    std::thread waiting([&] { waitingReply = exchange(kOneShotPort, kStateQuery, 60s); });

    const size_t failuresBefore = failureLines();
    const auto busyStart = cpuTimeOf(pid);
    std::this_thread::sleep_for(kWindow);
    const auto outOfDescriptors = cpuTimeOf(pid) - busyStart;
    // The accept loops kept failing, but a failure is printed only when it
    // begins: only a descriptor freed for a moment can begin one anew (a loop
    // that prints every failure prints hundreds in the window).
    const size_t failuresDuring = failureLines() - failuresBefore;
    EXPECT_LE(failuresDuring, 8u) << daemon->output();
    // Loose: a loop that spins takes all the processor it gets (here, with its
    // lines going into a pipe this test empties, a quarter of a core and more),
    // the back-off next to nothing.
    EXPECT_LT(outOfDescriptors, atRest + std::chrono::duration_cast<std::chrono::milliseconds>(kWindow) / 8)
        << "the accept loops spin: " << outOfDescriptors.count() << " ms of processor time in "
        << std::chrono::milliseconds(kWindow).count() << " ms out of descriptors, " << atRest.count() << " ms at rest";
    EXPECT_FALSE(daemon->waitExit(0ms).has_value()) << daemon->output();

    const size_t connections = greedy.size();
    greedy.clear();
    waiting.join();
    EXPECT_EQ(stateRecordReply(waitingReply), Verdict::right) << printable(waitingReply);
    const std::string oneShotRecord = exchange(kOneShotPort, kStateQuery, 10s);
    EXPECT_EQ(stateRecordReply(oneShotRecord), Verdict::right) << printable(oneShotRecord);
    const std::string longLivedRecord = longLivedStateRecord();
    EXPECT_EQ(stateRecordReply(longLivedRecord), Verdict::right) << printable(longLivedRecord);
    const SimTime to = SimClock::now();
    // Each time the accept loops began to fail they said so once, and once that
    // they accept again; the count that line gives shows how long a loop went on
    // failing without a word.
    EXPECT_TRUE(eventually([&] { return count(daemon->output(), acceptingAgain) == failureLines(); }, 10s))
        << daemon->output();
    size_t mostFailuresWithoutAWord = 0;
    const std::string out = daemon->output();
    for (size_t at = out.find(acceptingAgain); at != std::string::npos; at = out.find(acceptingAgain, at + 1)) {
        mostFailuresWithoutAWord =
            std::max<size_t>(mostFailuresWithoutAWord, std::stoul(out.substr(at + acceptingAgain.size())));
    }
    // Out of descriptors for the whole window, a loop backing off from 10 ms
    // fails some eight times.
    EXPECT_GE(mostFailuresWithoutAWord, 5u) << out;

    // Throughout, the IO-Link thread cycled on the line and the port stayed up.
    const auto log = sim->requestLog();
    ASSERT_NO_FATAL_FAILURE(assertRecordReachesBack(log, from));
    const SimClock::duration silence = longestPortStatusSilence(log, from, to);
    EXPECT_LT(silence, krelioTypes::SUPERVISION_PERIOD / 2) << "no port status read for " << millisOf(silence) << " ms";
    EXPECT_EQ(sim->gateway().portStatus, 66);
    EXPECT_EQ(daemon->output().find("communication thread hangs"), std::string::npos) << daemon->output();
    expectLineCleanUnlessSimulatorLate({}, from);
    std::cout << "out of descriptors after " << connections << " connections; " << failuresDuring
              << " accept failures printed in the window; at most " << mostFailuresWithoutAWord
              << " failed accepts in a row; processor time " << outOfDescriptors.count() << " ms in "
              << std::chrono::milliseconds(kWindow).count() << " ms, at rest " << atRest.count()
              << " ms; longest port status silence " << millisOf(silence) << " ms\n";
}

}  // namespace
