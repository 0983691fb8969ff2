#pragma once
// The client side of the round-trip sections, one piece of code for the daemon
// and for its reference alike, so that whatever the client costs is the same on
// both sides of a ratio; and the few process chores those sections share.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace gripperd::bench {

// A connected loopback socket, without Nagle's delay, or -1.
int connectLoopback(uint16_t port);

// One one-shot exchange: connect, send `request`, read until the server closes,
// close. The reply is left in `reply`; the round trip, in µs, is returned, or a
// negative number when the exchange failed (nothing was read, or a time-out).
double oneShotRoundTrip(uint16_t port, const std::string& request, std::string& reply);

// Long-lived load: `connections` connections, each sending `request` again as
// soon as the `replySize` bytes of its last reply are in, for `duration`.
struct LoadResult {
    uint64_t requests = 0;  // replies complete within the duration
    double seconds = 0;
    std::vector<double> micros;  // every request's round trip, when asked for
    std::string error;           // empty when the load ran to its end
    double perSecond() const { return seconds > 0 ? double(requests) / seconds : 0; }
};
LoadResult longLivedLoad(uint16_t port, const std::string& request, size_t replySize, int connections,
                         std::chrono::milliseconds duration, bool keepSamples);

// The first reply on a fresh long-lived connection, all the bytes that came
// before the line went quiet; empty when nothing came.
std::string longLivedReplyOnce(uint16_t port, const std::string& request);

// A program started for a section, with its output in `logPath`.
struct Child {
    pid_t pid = -1;
    std::string logPath;
};
// Starts `argv` in `workdir`; pid -1 when it could not be started.
Child spawnChild(const std::vector<std::string>& argv, const std::string& workdir, const std::string& logPath);
// Ends it (SIGTERM, then SIGKILL after `patience`) and reaps it.
void stopChild(Child& child, std::chrono::milliseconds patience = std::chrono::milliseconds(5000));
// Whether it still runs (reaps it when it has ended).
bool childRunning(Child& child);

// Tries a connection to each port every `interval` until all of them accept
// one; the time that took, in µs, from `since`, or negative after `timeout`
// or once `child` has ended.
double waitListening(const std::vector<uint16_t>& ports, std::chrono::steady_clock::time_point since,
                     std::chrono::microseconds interval, std::chrono::milliseconds timeout, Child& child);

// A few evenly spread samples of many, for the distribution plot.
std::vector<double> thinned(const std::vector<double>& samples, size_t most);

std::string hexOf(const std::string& bytes);
std::string readFile(const std::string& path);

}  // namespace gripperd::bench
