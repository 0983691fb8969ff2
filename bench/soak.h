#pragma once
// The soak's run (soak.cpp): the load, the faults and the looks at the daemon,
// and the service manager's part (soak_restarts.cpp): the daemon started again
// when it ends with a status its unit restarts on, the gateway's fault windows
// that end it, and what is counted across a restart.
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cell.h"
#include "mixed_load.h"
#include "service_unit.h"
#include "soak_report.h"

namespace gripperd::bench {

using SimClock = sim::Clock;
using SimTime = sim::TimePoint;

inline double secondsSince(SimTime from, SimTime to) { return std::chrono::duration<double>(to - from).count(); }

inline size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A stretch of time during which something was disturbed.
struct Window {
    SimTime from;
    SimTime to;
    std::string kind;
};

// A reply that was not its request's answer from the line.
struct LineFailure {
    SimTime sent;
    SimTime received;
    std::string what;
};

class Soak {
public:
    Soak(Cell& cell, SoakFindings& f, RestartPolicy policy) : cell_(cell), f_(f), policy_(std::move(policy)) {}

    void run(std::chrono::seconds length);

private:
    // One process of the daemon, as the service manager saw it.
    struct Run {
        SimTime started;
        SimTime listening = SimTime::max();
        SimTime shutdownBegan = SimTime::max();  // its output said so ("prepare for exit demon")
        SimTime ended = SimTime::max();
        int exitStatus = -1;
        bool inBabble = false;
        std::string firstState;
        bool firstStateShowsUp = false;
        std::optional<std::chrono::duration<double>> deviceUpAfter;
        // From when it stops serving: its shutdown, or its end when none showed.
        SimTime stopsServing() const { return std::min(shutdownBegan, ended); }
    };
    // A window of one gateway fault.
    struct GatewayWindow {
        std::string kind;
        SimTime from;
        SimTime to = SimTime::max();
        uint64_t heard = 0;  // requests the simulator logged with the fault (babble)
    };

    bool stopping() const { return stop_.load(); }
    void pause(std::chrono::milliseconds d) const {
        const auto until = SimClock::now() + d;
        while (!stopping() && SimClock::now() < until)
            std::this_thread::sleep_for(
                std::min<SimClock::duration>(std::chrono::milliseconds(50), until - SimClock::now()));
    }
    // `noReply`: no whole reply came.
    void note(const testing::Step& step, testing::Verdict verdict, const std::string& reply, SimTime sent,
              SimTime received, bool noReply = false);
    std::optional<testing::Verdict> judgeRobotSide(const testing::Step& step, const std::string& reply, SimTime sent);
    void oneShotClient(int index);
    void longLivedClient(int index);
    void lineFaults();
    void robotFaults();
    void monitor();
    void sampler();
    void finish();
    void storeLastBlock();

    // soak_restarts.cpp
    void serviceManager();
    void watchOutput(size_t& offset, std::string& carry);
    void watchBringUp(size_t run);
    void gatewayFaults();
    void gatewayWindow(const sim::Fault& fault);
    void babbleWindow();
    size_t currentRun();
    size_t currentRunLocked() const { return runs_.size() - 1; }  // with mu_ held
    // Whether the process `run` had stopped serving by `noticed`: a request on
    // a connection to it that got no reply was in flight when it ended.
    bool cutByTheEnd(size_t run, SimTime noticed);
    // Whether no process served at `at` (looked at once the service manager
    // has had time to see a shutdown that began then).
    bool wasDown(SimTime at);
    // Whether `sent` falls from a process's shutdown to `after` (a minute)
    // after the next one listened.
    bool aroundARestart(SimTime sent, std::chrono::milliseconds after = std::chrono::minutes(1));
    void finishRestarts(const std::string& output);

    Cell& cell_;
    SoakFindings& f_;
    const RestartPolicy policy_;
    std::atomic<bool> stop_{false};
    SimTime start_{};
    std::chrono::seconds length_{};
    std::string settingsReply_;
    std::atomic<int> nextBlock_{0};

    std::mutex mu_;                   // guards everything below
    std::vector<Window> lineFaults_;  // the gateway's windows too, named by their fault
    std::vector<Window> robotFaults_;
    std::vector<LineFailure> unattributed_;
    // The exchanges that kept their master waiting past its read limit with no
    // fault injected, each from when its request may have left the master (the
    // kernel may have held it for a while) to when the reply ended.
    std::vector<Window> late_;
    std::set<uint64_t> excusing_;  // requests whose reply was injected a fault or late
    uint64_t lastSeen_ = 0;
    struct Ack {
        int block;
        SimTime at;
    };
    std::vector<Ack> acked_;  // the latest blocks stored, in the order of their acks
    std::vector<Run> runs_;
    std::vector<GatewayWindow> gatewayWindows_;
    bool babbling_ = false;
};

}  // namespace gripperd::bench
