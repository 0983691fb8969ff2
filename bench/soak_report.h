#pragma once
// What a soak run found and how it is judged: the samples of the daemon's
// holdings, the slopes over the steady part of the run, the tally of replies,
// and the report (Markdown, with a plot drawn by gnuplot beside it).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gripperd::bench {

// One look at the daemon, every 10 s.
struct Sample {
    double seconds = 0;      // since the load started
    long residentKiB = 0;    // VmRSS
    size_t descriptors = 0;  // the least over a second: what it holds at rest
    size_t threads = 0;      // likewise
    long cpuMs = 0;          // user + system time so far
    uint64_t commands = 0;   // replies judged so far
    int portStatus = 0;      // the gateway's, as the simulator holds it
    size_t run = 0;          // the daemon's process it looked at: 0 the first, 1 after the first restart...
};

// The least-squares slope of `value` over the samples from `fromSeconds` on, per hour.
double slopePerHour(const std::vector<Sample>& samples, double fromSeconds, double (*value)(const Sample&));

// The same slope within each process of the daemon, pooled: run i's samples
// count from `fromSeconds[i]` on, each against its own run's means, so that
// what a restart gives back neither shows as a fall nor hides a rise. With one
// run it is slopePerHour.
double slopeWithinRunsPerHour(const std::vector<Sample>& samples, const std::vector<double>& fromSeconds,
                              double (*value)(const Sample&));

// One process of the daemon, as the soak's service manager saw it; times in
// seconds since the load started.
struct DaemonRun {
    double started = 0;
    double listening = -1;  // -1: it never listened
    double ended = -1;      // -1: it still runs
    int exitStatus = -1;    // as the process ended: its status, or 128 + a signal
    bool inBabble = false;  // it ended while the line babbled
    // For a process started again: what the first IO-Link state of its own
    // thread showed, whether that already had the device up again, and how
    // long after the process listened its state showed the device up again
    // (-1: not within the soak's patience).
    std::string firstState;
    bool firstStateShowsUp = false;
    double deviceUpAfter = -1;
};

// A gateway fault and the windows of it the soak opened.
struct GatewayFaultFinding {
    std::string kind;   // the simulator's name, as the failures are counted by it
    std::string title;  // what it stands for
    int windows = 0;
    int met = 0;             // windows in which the simulator's record shows the daemon meeting it
    uint64_t metEvents = 0;  // the simulator's lines about it
    int daemonEnded = 0;     // windows in which the daemon's process ended
};

struct Criterion {
    std::string name;
    std::string figure;
    std::string limit;
    bool passed = false;
};

struct SoakFindings {
    std::string date;
    std::string commit;
    int minutes = 0;
    double seconds = 0;  // the load's real length
    double windowFromSeconds = 0;
    std::vector<Sample> samples;

    uint64_t replies = 0;
    uint64_t right = 0;
    uint64_t storeBusy = 0;
    uint64_t robotDisturbed = 0;     // robot-side replies judged by form while the robot side misbehaved
    uint64_t robotAfterRestart = 0;  // likewise, while a process started again read the robot afresh
    std::map<std::string, uint64_t> commandsByName;
    std::map<std::string, uint64_t> failuresByFault;  // line failures, by the injected fault they met
    uint64_t failuresSimulatorLate = 0;               // none injected, the simulator's record shows it late
    uint64_t failuresUnexcused = 0;                   // neither: the daemon's
    uint64_t wrong = 0;
    std::vector<std::string> wrongSamples;
    std::vector<std::string>
        unexcused;  // failures and collisions the record does not excuse, with the line around them

    std::map<std::string, uint64_t> faultsInjected;
    std::vector<std::string> robotFaults;  // one line each
    uint64_t lineRequests = 0;
    uint64_t portStatusReads = 0;
    uint64_t collisions = 0;
    uint64_t collisionsExcused = 0;  // the collided reply was one the simulator sent late
    uint64_t bytesDuringReply = 0;
    uint64_t lateReplies = 0;  // past the read limit, injected delays and splits not counted
    bool recordGap = false;    // the simulator's ring overran between two reads

    std::vector<GatewayFaultFinding> gatewayFaults;
    // The daemon's processes in order; more than one when it ended and was
    // started again, as its service unit has it.
    std::vector<DaemonRun> runs;
    double restartPause = 0;          // the unit's, in seconds
    uint64_t refusedWhileDown = 0;    // connections refused while no process served (not replies)
    uint64_t cutByTheEnd = 0;         // requests in flight when their process ended (not replies)
    uint64_t wrongAcrossRestart = 0;  // of `wrong`, sent from a shutdown to a minute after the next process listened
    uint64_t lostAcrossRestart = 0;   // of `wrong`, no whole reply then, and not cut off by the end

    size_t portRestarts = 0;  // the daemon took the IO-Link device in again
    int lastBlock = 0;
    std::string blockOutcome;
    bool blockArrived = false;
    bool heartbeatStall = false;
    bool daemonAlive = true;
    std::string daemonLog;

    std::vector<Criterion> criteria;
    bool passed() const;
};

// Fills `criteria` from the figures.
void judge(SoakFindings& findings);

// Whether a reply about the robot ("getRobotSettings" or "getRobotStatus") has
// the form the daemon gives while the robot side misbehaves, when its exact
// value cannot be known: `settingsReply` is the settings reply of a well robot.
bool robotSideReplyWellFormed(const std::string& what, const std::string& reply, const std::string& settingsReply);

// Writes `<dir>/soak-<date>-<commit>.md` and the PNG beside it (gnuplot reads
// the samples from `workdir`); returns the report's path, or "" on failure.
std::string writeReport(const SoakFindings& findings, const std::string& dir, const std::string& workdir);

}  // namespace gripperd::bench
