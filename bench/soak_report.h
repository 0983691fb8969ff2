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
};

// The least-squares slope of `value` over the samples from `fromSeconds` on, per hour.
double slopePerHour(const std::vector<Sample>& samples, double fromSeconds, double (*value)(const Sample&));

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
    uint64_t robotDisturbed = 0;  // robot-side replies judged by form while the robot side misbehaved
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

// Writes `<dir>/soak-<date>-<commit>.md` and the PNG beside it (gnuplot reads
// the samples from `workdir`); returns the report's path, or "" on failure.
std::string writeReport(const SoakFindings& findings, const std::string& dir, const std::string& workdir);

}  // namespace gripperd::bench
