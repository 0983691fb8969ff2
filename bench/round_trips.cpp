// The client-facing sections of make bench: a one-shot round trip against the
// least server of the daemon's shape, long-lived throughput against
// redis-server, and the start-up against the least server's start-up. The
// client code is the same on both sides of every ratio (round_trip_client.h).
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cell.h"
#include "round_trip_client.h"
#include "sections.h"

namespace gripperd::bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The references' ports: free ones beside the daemon's, on the same loopback.
constexpr uint16_t kMinimalPort = 22447;
// redis-server is started on this port with --port, and both the PING check and the load reach it
// here.
constexpr uint16_t kRedisPort = 22556;
// Fine enough that the poll is not what limits the start-up's resolution.
constexpr auto kListenPoll = 200us;

// The one-shot request: each exchange sends exactly these bytes, and the minimal server replays
// the daemon's answer to them.
const std::string kRobotSettings = R"({"Command":"getRobotSettings"})";
const std::string kGripperState = R"({"Command":"iolHub_getGripperState_Num"})";
// An inline PING and its reply; kPong's 7 bytes are the replySize of every redis load, so the
// client reads exactly one reply per request.
const std::string kPing = "PING\r\n";
const std::string kPong = "+PONG\r\n";

// An empty-rowed Section whose text says why the section was skipped.
Section notMeasured(const std::string& title, const std::string& what) {
    return {title, {}, "Not measured: " + what, {}};
}

// Keeps the end of a long log, where a failure shows: 2,000 characters with `most` 1,500 become
// "..." and the last 1,500.
std::string tail(const std::string& text, size_t most = 1500) {
    return text.size() <= most ? text : "..." + text.substr(text.size() - most);
}

// Process figures from /proc: processor time (all threads) and what it holds.
struct ProcessLook {
    double cpuSeconds = 0;
    long threads = 0;
    // VmRSS and VmSize as /proc reports them, in KiB.
    long rssKiB = 0;
    long vmKiB = 0;
};

ProcessLook lookAt(pid_t pid) {
    ProcessLook look;
    std::string stat = readFile(fmt::format("/proc/{}/stat", pid));
    // Past the command's name (in parentheses, which may hold spaces) the fields
    // are plain: utime and stime are the 14th and 15th of the line.
    const size_t close = stat.rfind(')');
    // No parenthesis, as when the file could not be read, leaves cpuSeconds at 0.
    if (close != std::string::npos) {
        // Adding 2 to `close` skips the parenthesis and its space, so the first field read is the
        // line's 3rd (the state), and `i` counts fields from there. Example: utime 150 and stime
        // 50 ticks at 100 ticks a second give 2.0 s.
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        look.cpuSeconds = double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }
    std::istringstream status(readFile(fmt::format("/proc/{}/status", pid)));
    for (std::string line; std::getline(status, line);) {
        // Each line is "Name:", then whitespace and a number; atol skips the whitespace and stops
        // at the " kB" unit, so "VmRSS:   2048 kB" gives 2048.
        if (line.rfind("Threads:", 0) == 0) look.threads = std::atol(line.c_str() + 8);
        if (line.rfind("VmRSS:", 0) == 0) look.rssKiB = std::atol(line.c_str() + 6);
        if (line.rfind("VmSize:", 0) == 0) look.vmKiB = std::atol(line.c_str() + 7);
    }
    return look;
}

// --- one-shot round trip ---

// TIME_WAIT sockets of this network namespace: those whose local port is one
// of `ports` (the servers' side) and all the others (the client's side).
std::pair<int, int> timeWaitSockets(const std::vector<uint16_t>& ports) {
    std::istringstream table(readFile("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);  // the header
    int servers = 0, others = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        // State 06 is TIME_WAIT in this table; rows with any other state, or with too few fields,
        // are passed over.
        if (!(fields >> slot >> local >> remote >> state) || state != "06") continue;
        // The local address is a hex IP, a colon and a hex port: "0100007F:57AF" gives port
        // 0x57AF, 22447, kMinimalPort.
        const uint16_t port = uint16_t(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
        (std::find(ports.begin(), ports.end(), port) != ports.end() ? servers : others)++;
    }
    return {servers, others};
}

// What strace and perf showed of the daemon under this load; kept beside the
// figures because the run itself cannot tell where the time goes.
const char* const kOneShotCost =
    "\n\nBoth servers spend most of a round trip on the same things: the client's connect, the accept, creating "
    "the connection's thread (the kernel's copy_process and a fresh stack's pages dominate a profile of either), "
    "one read, one write, the close. Counted with `strace -c -f` over 2100 requests, the minimal server makes 12 "
    "system calls a request; the daemon makes the same and two futex calls more (its handler threads are "
    "std::jthreads kept in a list under the server's mutex, and the accept thread joins the finished ones), and "
    "every 21st request asks for a robot-state reader run (a thread that connects to the controller) unless one "
    "is still running. Its own work (decoding the request, encoding the 17 fields of the reply, formatting the "
    "peer's address) is a few per cent of its processor time in a profile; the rest of the difference is the "
    "extra thread bookkeeping and the wake-ups it brings.";

// One server's results across rounds: `medians` and `p99s` get one entry per round with at least
// one success, `all` gets every successful round trip for the distribution, and `replies` counts
// each distinct reply text.
struct OneShotSide {
    std::vector<double> all;      // every round trip, µs
    std::vector<double> medians;  // per round
    std::vector<double> p99s;     // per round
    int failures = 0;
    std::map<std::string, int> replies;  // each distinct reply and how often it came
};

// Runs `requests` exchanges in a row and adds one round's figures to `side`; a round where every
// exchange failed adds failures but no median or percentile.
void oneShotRound(uint16_t port, int requests, OneShotSide& side) {
    std::vector<double> round;
    round.reserve(size_t(requests));
    std::string reply;
    for (int i = 0; i < requests; ++i) {
        const double micros = oneShotRoundTrip(port, kRobotSettings, reply);
        if (micros < 0) {
            ++side.failures;
            continue;
        }
        ++side.replies[reply];
        round.push_back(micros);
    }
    if (round.empty()) return;
    side.medians.push_back(median(round));
    side.p99s.push_back(percentile(round, 99));
    side.all.insert(side.all.end(), round.begin(), round.end());
}

}  // namespace

// Starts the cell and warms the daemon, then captures its getRobotSettings reply and hands it to
// the minimal server. The two servers then take turns in rounds, both measured with the same
// oneShotRound, so only the server differs.
Section runOneShotRoundTrip(const BenchEnv& env) {
    const std::string title = "One-shot round trip";
    Cell cell;
    if (const std::string failed = cell.start(env.gripperd, env.workdir); !failed.empty())
        return notMeasured(title, "the cell did not start: " + tail(failed));
    // A warm-up round is a tenth of this: 20 requests quick, 200 otherwise.
    const int requests = env.quick ? 200 : 2000;
    // Warm the daemon, uncounted, for a second at least: until its first
    // robot-state reader run has decoded a message (one comes every 100 ms), its
    // reply carries zeros where the controller's values go. The reference then
    // answers with the daemon's own bytes, captured after.
    OneShotSide warm;
    const Clock::time_point warmUntil = Clock::now() + 1s;
    // The do-while runs at least one warm-up round, and rounds repeat until a second has passed.
    do {
        oneShotRound(kOneShotPort, requests / 10, warm);
    } while (Clock::now() < warmUntil);
    std::string reply;
    // This reply, taken after the warm-up, is the exact byte string the minimal server will send
    // back; it reaches that server as hex on its command line.
    if (oneShotRoundTrip(kOneShotPort, kRobotSettings, reply) < 0)
        return notMeasured(title, "the daemon did not answer getRobotSettings:\n" + tail(cell.daemonOutput()));
    Child minimal = spawnChild({env.minimalServer, std::to_string(kMinimalPort), hexOf(reply)}, env.workdir,
                               env.workdir + "/minimal_server.log");
    // waitListening also gives up when the minimal server exits, so a server that ends at once is
    // reported with its log without waiting out the 5 s.
    if (waitListening({kMinimalPort}, Clock::now(), kListenPoll, 5s, minimal) < 0) {
        stopChild(minimal);
        return notMeasured(title, "the minimal server did not listen: " + readFile(minimal.logPath));
    }

    OneShotSide daemon, reference;
    // An uncounted round against the minimal server too, so neither side's first counted round
    // pays for a cold start; its figures go to `warm` and are dropped.
    oneShotRound(kMinimalPort, requests / 10, warm);
    // The lambdas return 0.0 because the figures are collected in the OneShotSide records, not in
    // what interleave returns.
    interleave(
        env.rounds,
        [&] {
            oneShotRound(kMinimalPort, requests, reference);
            return 0.0;
        },
        [&] {
            oneShotRound(kOneShotPort, requests, daemon);
            return 0.0;
        });
    stopChild(minimal);
    // Read after the last round with the minimal server already stopped, so these counts are what
    // the whole run left behind.
    const auto [serverTimeWaits, clientTimeWaits] = timeWaitSockets({kOneShotPort, kMinimalPort});
    // If either side had no successful round at all, no ratio can be formed.
    if (daemon.medians.empty() || reference.medians.empty()) {
        return notMeasured(title, fmt::format("every request failed (gripperd {}, minimal server {})", daemon.failures,
                                              reference.failures));
    }

    Section s;
    s.title = title;
    const std::string note = "median over rounds of each round's figure";
    // Each row is the median, over rounds, of each round's median or 99th percentile; 1.1 and 1.3
    // are the rows' targets.
    s.rows.push_back({"one-shot getRobotSettings, median round trip", median(daemon.medians), "µs", "minimal server",
                      median(reference.medians), Better::lower, 1.1, note});
    s.rows.push_back({"one-shot getRobotSettings, 99th percentile", median(daemon.p99s), "µs", "minimal server",
                      median(reference.p99s), Better::lower, 1.3, note});
    s.distributions.push_back({"one-shot getRobotSettings", "gripperd", daemon.all});
    s.distributions.push_back({"one-shot getRobotSettings", "minimal server", reference.all});
    s.text = fmt::format(
        "One client, one request after another: connect, send `{}`, read until the server closes, close; {} requests "
        "a round, {} rounds, the minimal server (bench/minimal_server: a thread per accepted connection that reads "
        "once, writes the daemon's {}-byte reply, captured after a warm-up, and closes) and the daemon taking turns. "
        "Each row is the median over the rounds of the round's median (99th percentile). The server closes first, so "
        "the TIME_WAIT sockets are the servers', keyed by their own port: the client's ephemeral ports are free again "
        "at once and do not run out, on either side alike.\n\n"
        "Failed exchanges: gripperd {}, minimal server {}. Sockets in TIME_WAIT after the last round: {} on the "
        "servers' ports, {} elsewhere.",
        kRobotSettings, requests, env.rounds, reply.size(), daemon.failures, reference.failures, serverTimeWaits,
        clientTimeWaits);
    s.text += kOneShotCost;
    // Several distinct replies mean the daemon's answer changed during the run; each one is listed
    // with its count.
    if (daemon.replies.size() > 1) {
        s.text += " The daemon's replies were not all the same:\n";
        for (const auto& [text, count] : daemon.replies) {
            // Trailing newlines are cut so each reply fits on one line; a reply made only of
            // newlines becomes empty, since npos + 1 is 0.
            const std::string line = text.substr(0, text.find_last_not_of('\n') + 1);
            s.text += fmt::format("\n    {:>5} × {}", count, line);
        }
        s.text += "\n";
    }
    return s;
}

// --- long-lived throughput ---

namespace {

// One server's results at one connection count: `perSecond` gets one entry per completed round,
// `micros` gets samples only from 8-connection rounds, `error` holds the last failure, and CPU
// time and requests are summed over rounds.
struct ThroughputSide {
    std::vector<double> perSecond;  // per round
    std::vector<double> micros;     // round trips at 8 connections
    std::string error;
    double cpuSeconds = 0;  // of the server, over every round
    uint64_t requests = 0;
};

double loadRound(uint16_t port, const std::string& request, size_t replySize, int connections,
                 std::chrono::milliseconds duration, pid_t server, ThroughputSide& side) {
    // Samples are kept only at 8 connections, the one count whose distribution the section plots.
    const bool keep = connections == 8;
    // The server's CPU time is read just before and just after the load, so the difference is what
    // the server spent on this round, whether the round failed or not.
    const double cpuBefore = lookAt(server).cpuSeconds;
    LoadResult load = longLivedLoad(port, request, replySize, connections, duration, keep);
    side.cpuSeconds += lookAt(server).cpuSeconds - cpuBefore;
    if (!load.error.empty()) {
        side.error = load.error;
        return 0;
    }
    side.requests += load.requests;
    side.perSecond.push_back(load.perSecond());
    if (keep) {
        // At most 20,000 evenly spread samples a round, so the plot's data stays bounded however
        // fast the server is.
        const std::vector<double> some = thinned(load.micros, 20000);
        side.micros.insert(side.micros.end(), some.begin(), some.end());
    }
    return load.perSecond();
}

// What a profile of the daemon under this load showed; kept beside the figures
// because the run itself cannot tell where the time goes.
const char* const kLongLivedLimit =
    "\nWhat limits the daemon with many connections is its shape, not its work: a thread per connection, each "
    "blocked in its own `recv` until its client's next request. Every request therefore wakes a thread and costs "
    "a context switch, where redis-server's one event loop takes the requests of all its ready connections in one "
    "wake-up. A profile of the daemon at 64 connections (`perf record -g -p`, 2.5 s of this load) put 76 % of its "
    "processor time in the kernel, a third of all of it in the switch back into a handler woken in `recv` "
    "(`finish_task_switch` under `sk_wait_data`), and 6 % in the daemon's own code (decoding the request, the "
    "store, the reply) and 4 % in malloc and free; the store's lock showed below 1 % (futex calls included), so "
    "the handlers do not queue on it. The two cores are shared by 64 handler threads and the client.\n";

// What a long-lived connection costs the daemon while it is open: its threads
// and memory with `count` idle connections held open against none.
std::string connectionCost(pid_t daemon, int count) {
    // Taken before any connection is opened, as the baseline that the per-connection figures
    // subtract.
    const ProcessLook before = lookAt(daemon);
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = connectLoopback(kLongLivePort);
        // Stops at the first refused connection; the figures are divided by the number actually
        // open.
        if (fd < 0) break;
        fds.push_back(fd);
    }
    std::this_thread::sleep_for(300ms);  // every handler has started
    const ProcessLook held = lookAt(daemon);
    for (int fd : fds) ::close(fd);
    // With no connection open nothing is divided, and the sentence is left out.
    if (fds.empty()) return "";
    const double n = double(fds.size());
    // Example: 69 threads with 64 connections against 5 with none gives 1.00 a connection; the
    // address space is shown in whole MiB by integer division.
    return fmt::format(
        "With {} idle long-lived connections open the daemon ran {} threads against {} with none ({:.2f} a "
        "connection), its resident memory {} KiB against {} ({:.1f} KiB a connection) and its address space {} MiB "
        "against {} ({:.1f} MiB a connection: each handler thread's stack and its share of the allocator's arenas).",
        fds.size(), held.threads, before.threads, double(held.threads - before.threads) / n, held.rssKiB, before.rssKiB,
        double(held.rssKiB - before.rssKiB) / n, held.vmKiB / 1024, before.vmKiB / 1024,
        double(held.vmKiB - before.vmKiB) / 1024 / n);
}

}  // namespace

// Captures the daemon's gripper-state record once, starts redis-server as the reference and
// measures the per-connection cost. It then runs 1, 8 and 64 connections, with the two servers
// taking turns at each count.
Section runLongLivedThroughput(const BenchEnv& env) {
    const std::string title = "Long-lived throughput";
    Cell cell;
    if (const std::string failed = cell.start(env.gripperd, env.workdir); !failed.empty())
        return notMeasured(title, "the cell did not start: " + tail(failed));
    // Its length, not its content, is what the load checks: every later reply must be exactly this
    // many bytes.
    const std::string record = longLivedReplyOnce(kLongLivePort, kGripperState);
    if (record.empty())
        return notMeasured(title,
                           "the daemon did not answer iolHub_getGripperState_Num:\n" + tail(cell.daemonOutput()));

    // --save "" and --appendonly no turn off persistence, protected mode is turned off, and
    // --logfile "" sends its log to standard output, which spawnChild points at redis-server.log.
    Child redis = spawnChild(
        {env.redisServer, "--port", std::to_string(kRedisPort), "--bind", "127.0.0.1", "--save", "", "--appendonly",
         "no", "--protected-mode", "no", "--daemonize", "no", "--dir", env.workdir, "--logfile", ""},
        env.workdir, env.workdir + "/redis-server.log");
    if (waitListening({kRedisPort}, Clock::now(), kListenPoll, 5s, redis) < 0) {
        stopChild(redis);
        return notMeasured(title, "redis-server (" + env.redisServer +
                                      ") did not listen: " + tail(readFile(env.workdir + "/redis-server.log")));
    }
    // A wrong binary, or a server that answers otherwise, is caught here with its answer shown in
    // hex, before any load runs.
    if (const std::string pong = longLivedReplyOnce(kRedisPort, kPing); pong != kPong) {
        stopChild(redis);
        return notMeasured(title, "redis-server answered PING with " + hexOf(pong));
    }

    // Measured before the loads, on the same daemon the loads then use.
    const std::string perConnection = connectionCost(cell.daemonPid(), 64);
    // Each round lasts 0.3 s quick or 3 s otherwise, at every connection count.
    const auto duration = env.quick ? 300ms : 3000ms;
    Section s;
    s.title = title;
    std::string errors;
    std::string cpu;
    // Each count gets fresh ThroughputSide records, so rows, distributions and CPU figures do not
    // mix counts.
    for (int connections : {1, 8, 64}) {
        ThroughputSide daemon, reference;
        interleave(
            env.rounds,
            [&] { return loadRound(kRedisPort, kPing, kPong.size(), connections, duration, redis.pid, reference); },
            [&] {
                return loadRound(kLongLivePort, kGripperState, record.size(), connections, duration, cell.daemonPid(),
                                 daemon);
            });
        if (!daemon.error.empty()) errors += fmt::format("gripperd, {} connections: {}. ", connections, daemon.error);
        if (!reference.error.empty())
            errors += fmt::format("redis-server, {} connections: {}. ", connections, reference.error);
        // A count where either side completed no round gets no row, but its errors are still
        // reported.
        if (daemon.perSecond.empty() || reference.perSecond.empty()) continue;
        s.rows.push_back(
            {fmt::format("long-lived getGripperState_Num, {} connection{}", connections, connections == 1 ? "" : "s"),
             median(daemon.perSecond), "requests/s", "redis-server", median(reference.perSecond), Better::higher, 1.0,
             connections == 1 ? "" : "a thread per connection: each request wakes its own thread"});
        if (connections == 8) {
            s.distributions.push_back({"long-lived, 8 connections", "gripperd", daemon.micros});
            s.distributions.push_back({"long-lived, 8 connections", "redis-server", reference.micros});
        }
        // Example: 2.4 s of server CPU over 300,000 requests is 1e6 × 2.4 / 300,000 = 8.0 µs a
        // request; a side with no requests prints 0.
        cpu += fmt::format("| {} | {:.1f} | {:.1f} |\n", connections,
                           daemon.requests ? 1e6 * daemon.cpuSeconds / double(daemon.requests) : 0.0,
                           reference.requests ? 1e6 * reference.cpuSeconds / double(reference.requests) : 0.0);
    }
    // Stopped only after every count, so redis-server's start is paid once.
    stopChild(redis);

    s.text = fmt::format(
        "One client thread drives every connection through epoll, the same code for both servers: each connection "
        "sends its next request as soon as the whole reply of the last is in, reading exactly the reply's length "
        "(the daemon's {}-byte state record for `{}`, answered from its store; redis-server's 7-byte `+PONG` for an "
        "inline `PING`). {} a round, {} rounds at each count, redis-server (started here on a loopback port, no "
        "persistence) and the daemon taking turns; each row is the median of the rounds' requests per second.\n\n"
        "The servers' processor time per request (utime + stime of all their threads, µs):\n\n"
        "| connections | gripperd | redis-server |\n|---|---|---|\n{}",
        record.size(), kGripperState, env.quick ? "0.3 s" : "3 s", env.rounds, cpu);
    s.text += kLongLivedLimit;
    if (!perConnection.empty()) s.text += "\n" + perConnection + "\n";
    if (!errors.empty()) s.text += "\nFailures: " + errors;
    return s;
}

// --- start-up ---

namespace {

// The cell without the daemon: the gripper module behind /dev/ttyTool, the
// controller's primary interface and the settings program, all up before the
// daemon is started, as on the robot.
struct Simulators {
    // Held by unique_ptr, so both are destroyed when the Simulators record goes out of scope in
    // runStartUp.
    std::unique_ptr<sim::GripperSim> gripper;
    std::unique_ptr<robotsim::PrimaryInterfaceServer> controller;

    std::string start(const std::string& workdir) {
        // Without GRIPPERD_SANDBOX set nothing is started, and the returned text says how to run
        // it.
        if (std::getenv("GRIPPERD_SANDBOX") == nullptr) return "run through scripts/sandbox (make bench does)";
        auto started = sim::GripperSim::start({});
        if (!started.ok()) return "gripper-sim: " + started.error.text();
        gripper = std::move(started.value);
        // The daemon opens /dev/ttyTool, so the gripper simulator must be reachable under that
        // path before the daemon starts.
        if (gripper->createLink("/dev/ttyTool").failed()) return "cannot link /dev/ttyTool";
        const std::string settings = workdir + "/robot.settings";
        robotsim::SettingsProgramBehaviour robot;
        robot.output = kRobotList;
        if (robotsim::writeSettingsProgramBehaviour(settings, robot).failed()) return "cannot write " + settings;
        ::setenv("ROBOT_SIM_SETTINGS", settings.c_str(), 1);
        robotsim::ServerOptions options;
        options.values.ProgramRunning = 1;
        auto serving = robotsim::PrimaryInterfaceServer::start(options);
        if (!serving.ok()) return "robot-sim: " + serving.error.text();
        controller = std::move(serving.value);
        // Empty text means everything started; any other text names the step that failed.
        return "";
    }
};

// What strace and perf showed of the daemon's start; kept beside the figures
// because the run itself cannot tell where the time goes.
const char* const kStartUpCost =
    "\n\nNothing in the daemon's start waits: no sleep, no exchange on the line, no wait for the robot before "
    "its ports listen. It is only more to do than the minimal server does. A profile of six starts each "
    "(`perf record -g` from exec until the second port accepts) counted 2.5 to 3 times the processor time of "
    "the minimal server's start: the dynamic loader binds about 600 relocations against libstdc++, libspdlog "
    "and libfmt (the minimal server: 46, and no spdlog or fmt to load and relocate), the kernel faults in a "
    "575 KB program text (the minimal server's: 7 KB), and before the ports the daemon opens its debug log file "
    "(reading the time zone and listing the log directory), opens and sets up /dev/ttyTool, and starts the "
    "memory housekeeping and settings poll threads and the first server's accept thread, each with an 8 MiB "
    "stack mapping. `strace -f -tt` (filtered to a few calls, so it slows the start but little) put the first listen "
    "1.6 to 3 ms, and the second 2.4 to 3.4 ms, after the debug log file was opened.";

// Starts the program, times it from just before the spawn to every port
// accepting a connection, and ends it. Negative when it did not get there.
double timeStart(const std::vector<std::string>& argv, const std::vector<uint16_t>& ports, const BenchEnv& env,
                 const std::string& log, std::string& failure) {
    // Taken before the spawn, so the figure includes posix_spawn itself, the same for both
    // programs.
    const Clock::time_point began = Clock::now();
    Child child = spawnChild(argv, env.workdir, log);
    if (child.pid < 0) {
        failure = "cannot start " + argv[0];
        return -1;
    }
    // Waits up to 10 s, and fails sooner if the program exits; the time counts from `began`.
    const double micros = waitListening(ports, began, kListenPoll, 10s, child);
    if (micros < 0) failure = argv[0] + " did not listen:\n" + tail(readFile(log));
    // Stopped in either case, before the next start.
    stopChild(child);
    return micros;
}

}  // namespace

Section runStartUp(const BenchEnv& env) {
    const std::string title = "Start-up";
    // The simulators stay up across all starts; only the two programs are started and ended each
    // time.
    Simulators simulators;
    if (const std::string failed = simulators.start(env.workdir); !failed.empty())
        return notMeasured(title, "the simulators did not start: " + failed);

    const std::vector<std::string> daemonArgv{env.gripperd};
    // The minimal server needs a reply argument although no request is sent here, since
    // waitListening only connects and closes; "{}\n" gives 7b7d0a.
    const std::vector<std::string> minimalArgv{env.minimalServer, std::to_string(kMinimalPort), hexOf("{}\n")};
    const std::string daemonLog = env.workdir + "/gripperd-start-up.log";
    const std::string minimalLog = env.workdir + "/minimal_server-start-up.log";
    const int starts = env.quick ? 3 : 10;  // each round, each side
    std::string failure;
    std::vector<double> daemonAll, referenceAll;
    auto round = [&](const std::vector<std::string>& argv, const std::vector<uint16_t>& ports, const std::string& log,
                     std::vector<double>& all) {
        std::vector<double> times;
        // A failure ends this loop at once, and because `failure` is shared, every later round and
        // start stops too.
        for (int i = 0; i < starts && failure.empty(); ++i) {
            const double micros = timeStart(argv, ports, env, log, failure);
            if (micros >= 0) times.push_back(micros);
        }
        all.insert(all.end(), times.begin(), times.end());
        // -1 marks a round with no successful start.
        return times.empty() ? -1.0 : median(times);
    };
    // One uncounted start of each: the page cache, the daemon's log directory.
    (void)timeStart(minimalArgv, {kMinimalPort}, env, minimalLog, failure);
    (void)timeStart(daemonArgv, {kOneShotPort, kLongLivePort}, env, daemonLog, failure);
    const Paired paired = interleave(
        env.rounds, [&] { return round(minimalArgv, {kMinimalPort}, minimalLog, referenceAll); },
        [&] {
            return round(daemonArgv, {kOneShotPort, kLongLivePort}, daemonLog, daemonAll);
        });
    // Any failure, from a warm-up start or a counted one, drops the whole section instead of
    // reporting a partial figure.
    if (!failure.empty()) return notMeasured(title, failure);

    Section s;
    s.title = title;
    // The rounds' medians are in µs; dividing by 1000 gives ms, e.g. 4,200 µs is 4.2 ms.
    s.rows.push_back({"start-up, exec to listening", median(paired.daemon) / 1000, "ms", "minimal server",
                      median(paired.reference) / 1000, Better::lower, 1.2,
                      "two more shared libraries to bind, a larger program to fault in, and its own start before "
                      "the ports"});
    // The fastest and slowest starts are the 0th and 100th percentiles of every counted start,
    // across rounds.
    s.text = fmt::format(
        "From just before the spawn (posix_spawn, the same for both) until every port accepts a connection, tried "
        "every {} µs: gripperd's two ports, with gripper-sim behind /dev/ttyTool, the controller's primary interface "
        "and the settings program already up; the minimal server's one port. {} starts a round for each, {} rounds "
        "taking turns, each round's figure the median of its starts. Each program is ended (SIGTERM) before the "
        "next starts. Fastest and slowest start: gripperd {:.2f} and {:.2f} ms, minimal server {:.2f} and {:.2f} ms.",
        kListenPoll.count(), starts, env.rounds, percentile(daemonAll, 0) / 1000, percentile(daemonAll, 100) / 1000,
        percentile(referenceAll, 0) / 1000, percentile(referenceAll, 100) / 1000);
    s.text += kStartUpCost;
    return s;
}

}  // namespace gripperd::bench
