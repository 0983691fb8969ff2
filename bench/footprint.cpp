// The footprint section: the daemon's resident memory at rest, with long-lived
// connections held open and under a burst of one-shot clients, and its processor
// time in each of the IO-Link thread's resting states. The targets are absolute
// (the daemon shares a small controller with the robot's own software), so the
// rows carry no reference; what a bare process costs is given in the text.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cell.h"
#include "eventually.h"
#include "footprint_proc.h"
#include "sections.h"
#include "tcp_client.h"

extern char** environ;

namespace gripperd::bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLongLivedConnections = 200;
constexpr int kOneShotClients = 500;
constexpr size_t kStateRecordSize = 68;
const char* const kStateRecordRequest = R"({"Command":"iolHub_getGripperState_Num"})";
const char* const kGripperStateRequest = R"({"Command":"iolHub_getGripperState"})";
// A state check on the gripper's serial port: it hands the line to the serial
// commands (working mode 2) without moving anything. Asked for one look only
// (CommandParam2 bit 0): a check that waits for its condition polls the port
// every 20 ms, and goes on after its client has gone until a keep-alive write
// fails, which would be measured as the resting state's.
const char* const kSerialCheck = R"({"Command":"serialHub_S_IsOpened","CommandParam1":1,"CommandParam2":1})";
// A robot that cannot drive the serial gripper (no 24 V on the tool): in working
// mode 2 the IO-Link thread then only looks at the robot once a second.
const char* const kRobotNotReady = "[2, 0, 0, 0, 1.0, 1.0]\n";

double kib(long value) { return static_cast<double>(value); }

// The working mode the supervisor printed last ("workingHubCommunicationMode: 1"),
// -1 when it printed none yet.
int lastPrintedMode(const std::string& output) {
    const std::string tag = "workingHubCommunicationMode:";
    const size_t at = output.rfind(tag);
    if (at == std::string::npos) return -1;
    return std::atoi(output.c_str() + at + tag.size());
}

// The resident memory of a process that does nothing: the floor any program
// on this machine starts from.
long sleepProcessRssKiB() {
    pid_t pid = -1;
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
    if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) return 0;
    std::this_thread::sleep_for(200ms);
    const auto status = readProcStatus(pid);
    ::kill(pid, SIGKILL);
    int ignored = 0;
    ::waitpid(pid, &ignored, 0);
    return status ? status->rssKiB : 0;
}

std::string startCell(Cell& cell, const BenchEnv& env, std::chrono::milliseconds settle) {
    if (std::string error = cell.start(env.gripperd, env.workdir); !error.empty()) return error;
    std::this_thread::sleep_for(settle);
    if (cell.sim().gateway().portStatus != 66) return "the IO-Link port left status 66 while settling";
    return "";
}

// --- memory ----------------------------------------------------------------

struct HeldConnections {
    ProcStatus idle, held;
    long idlePssKiB = 0;
    int idleFds = 0, heldFds = 0;
    ResidentMap idleMap, heldMap;
};

// Idle, then with the connections each having had one command answered and
// held open, on a daemon of its own.
std::string measureHeld(const BenchEnv& env, HeldConnections& out) {
    Cell cell;
    if (std::string error = startCell(cell, env, env.quick ? 1s : 4s); !error.empty()) return error;
    const pid_t pid = cell.daemonPid();
    const auto idle = readProcStatus(pid);
    const auto idleMap = readResidentMap(pid);
    if (!idle || !idleMap) return "cannot read /proc of the daemon";
    out.idle = *idle;
    out.idleMap = *idleMap;
    out.idleFds = openDescriptors(pid);
    out.idlePssKiB = readPssKiB(pid);

    std::vector<UniqueFd> connections;
    for (int i = 0; i < kLongLivedConnections; ++i) {
        UniqueFd fd = testing::connectLoopback(kLongLivePort);
        std::string reply;
        if (!fd.valid() || !testing::sendAll(fd.get(), kStateRecordRequest) ||
            !testing::readAtLeast(fd.get(), reply, kStateRecordSize, 5s) || reply.size() != kStateRecordSize) {
            return fmt::format("long-lived connection {} got no state record", i + 1);
        }
        connections.push_back(std::move(fd));
    }
    std::this_thread::sleep_for(env.quick ? 300ms : 1s);
    const auto held = readProcStatus(pid);
    const auto heldMap = readResidentMap(pid);
    if (!held || !heldMap) return "cannot read /proc of the daemon";
    out.held = *held;
    out.heldMap = *heldMap;
    out.heldFds = openDescriptors(pid);
    return "";
}

struct Burst {
    long idleHwmKiB = 0;
    long peakHwmKiB = 0;
    long sampledPeakKiB = 0;
    int peakThreads = 0;
    int replies = 0;
    double seconds = 0;
};

// Every client connects at once, sends its command when connected and reads the
// reply to the end; a sampler reads the daemon's status meanwhile.
int oneShotBurst(int clients, const char* request, std::chrono::seconds patience) {
    struct Client {
        int fd = -1;
        bool sent = false;
        std::string reply;
    };
    std::vector<Client> all(static_cast<size_t>(clients));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kOneShotPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (Client& c : all) {
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.fd < 0) continue;
        if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
            ::close(c.fd);
            c.fd = -1;
        }
    }
    int replies = 0;
    const auto deadline = Clock::now() + patience;
    for (;;) {
        std::vector<pollfd> waits;
        std::vector<Client*> owners;
        for (Client& c : all) {
            if (c.fd < 0) continue;
            waits.push_back({c.fd, static_cast<short>(c.sent ? POLLIN : POLLOUT), 0});
            owners.push_back(&c);
        }
        if (waits.empty() || Clock::now() >= deadline) break;
        if (::poll(waits.data(), waits.size(), 100) < 0 && errno != EINTR) break;
        for (size_t i = 0; i < waits.size(); ++i) {
            Client& c = *owners[i];
            const short events = waits[i].revents;
            if (events == 0) continue;
            bool done = false;
            if (!c.sent) {
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                const size_t length = std::char_traits<char>::length(request);
                done = error != 0 || ::send(c.fd, request, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length);
                c.sent = true;
            } else {
                char buffer[4096];
                const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
                if (n > 0) {
                    c.reply.append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || errno != EAGAIN) {
                    done = true;
                    if (n == 0 && c.reply.starts_with(R"({"Command":)")) ++replies;
                }
            }
            if (done) {
                ::close(c.fd);
                c.fd = -1;
            }
        }
    }
    for (Client& c : all) {
        if (c.fd >= 0) ::close(c.fd);
    }
    return replies;
}

std::string measureBurst(const BenchEnv& env, Burst& out) {
    Cell cell;
    if (std::string error = startCell(cell, env, env.quick ? 1s : 3s); !error.empty()) return error;
    const pid_t pid = cell.daemonPid();
    const auto before = readProcStatus(pid);
    if (!before) return "cannot read /proc of the daemon";
    out.idleHwmKiB = before->hwmKiB;

    std::atomic<bool> running{true};
    long sampledPeak = 0;
    int peakThreads = 0;
    std::thread sampler([&] {
        while (running.load()) {
            if (const auto s = readProcStatus(pid)) {
                sampledPeak = std::max(sampledPeak, s->rssKiB);
                peakThreads = std::max(peakThreads, s->threads);
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto began = Clock::now();
    out.replies = oneShotBurst(kOneShotClients, kGripperStateRequest, 60s);
    out.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::this_thread::sleep_for(200ms);  // the last handlers end after their replies
    running.store(false);
    sampler.join();
    const auto after = readProcStatus(pid);
    if (!after) return "cannot read /proc of the daemon";
    out.peakHwmKiB = after->hwmKiB;
    out.sampledPeakKiB = sampledPeak;
    out.peakThreads = peakThreads;
    return "";
}

// --- processor time ----------------------------------------------------------

struct CpuFigure {
    std::vector<double> windows;  // % of a core, per window
    double percent = 0;           // over all windows together
    double childrenPercent = 0;   // the settings program's runs, reaped meanwhile
    double busiestThreadShare = 0;
    double exchangesPerSecond = 0;
    std::string line;  // what the line carried meanwhile
};

// The requests on the line between two moments, by function, start register and
// count, the most frequent first: "4@514x1 10.0/s".
std::string lineSummary(const std::vector<sim::RequestLogEntry>& log, std::chrono::system_clock::time_point from,
                        std::chrono::system_clock::time_point to, double seconds) {
    std::map<std::string, int> kinds;
    for (const auto& e : log) {
        if (e.time >= from && e.time <= to) ++kinds[fmt::format("{}@{}x{}", e.function, e.address, e.count)];
    }
    std::vector<std::pair<int, std::string>> sorted;
    for (const auto& [kind, n] : kinds) sorted.emplace_back(n, kind);
    std::sort(sorted.rbegin(), sorted.rend());
    std::string out;
    for (size_t i = 0; i < sorted.size() && i < 4; ++i) {
        out += fmt::format("{}{} {:.1f}/s", out.empty() ? "" : ", ", sorted[i].second, sorted[i].first / seconds);
    }
    return out.empty() ? "nothing" : out;
}

// The daemon's processor time over `windows` windows of `length` each. The
// figure is taken over all of them together: at 100 ticks a second a 10 s window
// resolves 0.1 % of a core, too coarse alone for the quietest state.
CpuFigure measureCpu(Cell& cell, int windows, std::chrono::milliseconds length) {
    CpuFigure f;
    const pid_t pid = cell.daemonPid();
    const double hz = static_cast<double>(ticksPerSecond());
    long selfTotal = 0, childrenTotal = 0;
    double secondsTotal = 0;
    std::map<pid_t, long> perThread;
    uint64_t exchanges = 0;
    const auto from = std::chrono::system_clock::now();
    for (int w = 0; w < windows; ++w) {
        const auto threadsBefore = threadTicks(pid);
        const auto before = readCpuTicks(pid);
        const uint64_t requestsBefore = cell.sim().counters().requests;
        const auto began = Clock::now();
        std::this_thread::sleep_for(length);
        const auto after = readCpuTicks(pid);
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        const auto threadsAfter = threadTicks(pid);
        exchanges += cell.sim().counters().requests - requestsBefore;
        if (!before || !after) continue;
        const long self = after->self - before->self;
        selfTotal += self;
        childrenTotal += after->children - before->children;
        secondsTotal += seconds;
        f.windows.push_back(100.0 * static_cast<double>(self) / hz / seconds);
        for (const auto& [tid, ticks] : threadsAfter) {
            if (const auto was = threadsBefore.find(tid); was != threadsBefore.end())
                perThread[tid] += ticks - was->second;
        }
    }
    if (secondsTotal <= 0) return f;
    f.percent = 100.0 * static_cast<double>(selfTotal) / hz / secondsTotal;
    f.childrenPercent = 100.0 * static_cast<double>(childrenTotal) / hz / secondsTotal;
    long busiest = 0;
    for (const auto& [tid, ticks] : perThread) busiest = std::max(busiest, ticks);
    // Each thread's ticks are rounded on their own, so their share of the
    // process's total can come out a little above one.
    f.busiestThreadShare =
        selfTotal > 0 ? std::min(1.0, static_cast<double>(busiest) / static_cast<double>(selfTotal)) : 0;
    f.exchangesPerSecond = static_cast<double>(exchanges) / secondsTotal;
    f.line = lineSummary(cell.sim().requestLog(), from, std::chrono::system_clock::now(), secondsTotal);
    return f;
}

std::string windowsText(const std::vector<double>& windows) {
    std::string out;
    for (double w : windows) out += fmt::format("{}{:.2f}", out.empty() ? "" : ", ", w);
    return out;
}

std::string cpuNote(const CpuFigure& f) {
    return fmt::format("windows: {} %; busiest thread {:.0f} % of the time; the line: {:.0f} requests/s ({})",
                       windowsText(f.windows), 100 * f.busiestThreadShare, f.exchangesPerSecond, f.line);
}

// Waits until the supervisor has printed `mode` as the working mode; it prints a
// change at its next 4-second look.
bool waitForMode(Cell& cell, int mode) {
    return testing::eventually([&] { return lastPrintedMode(cell.daemonOutput()) == mode; }, 15s);
}

struct CpuStates {
    CpuFigure run, ioModulation, serialRest;
    std::string error;
};

// The three states one after another on one daemon: the IO-Link thread cycling
// with the port in run (66); after a serial command, the port taken to IO
// modulation (32) and the thread resting; then, with the robot no longer ready
// for the serial gripper, working mode 2 where the thread only looks at the robot.
CpuStates measureCpuStates(const BenchEnv& env) {
    CpuStates out;
    Cell cell;
    if (std::string error = startCell(cell, env, 1s); !error.empty()) return {{}, {}, {}, error};
    const int windows = env.quick ? 1 : std::max(env.rounds, 2);
    const auto length = env.quick ? 2000ms : 10000ms;

    if (!waitForMode(cell, 1) || cell.sim().gateway().portStatus != 66) {
        return {{}, {}, {}, "the daemon is not in working mode 1 with the port in run"};
    }
    out.run = measureCpu(cell, windows, length);
    if (cell.sim().gateway().portStatus != 66) out.error += "the port left run (66) while measured; ";

    (void)testing::exchange(kOneShotPort, kSerialCheck, 20s);
    if (!testing::eventually([&] { return cell.sim().gateway().portStatus == 32; }, 10s) || !waitForMode(cell, 0)) {
        out.error += "a serial command did not leave the port in IO modulation with the thread resting";
        return out;
    }
    out.ioModulation = measureCpu(cell, windows, length);
    if (cell.sim().gateway().portStatus != 32 || lastPrintedMode(cell.daemonOutput()) != 0) {
        out.error += "the state changed while status 32 was measured; ";
    }

    robotsim::SettingsProgramBehaviour robot;
    robot.output = kRobotNotReady;
    cell.setSettingsProgram(robot);
    std::this_thread::sleep_for(5s);  // two runs of the settings poll, which runs every 2 s
    (void)testing::exchange(kOneShotPort, kSerialCheck, 20s);
    if (!waitForMode(cell, 2)) {
        out.error += "a serial command with the robot not ready did not leave the thread in working mode 2";
        return out;
    }
    out.serialRest = measureCpu(cell, windows, length);
    if (lastPrintedMode(cell.daemonOutput()) != 2) out.error += "the mode changed while mode 2 was measured; ";
    return out;
}

Row cpuRow(const std::string& figure, const CpuFigure& f, double target) {
    Row row;
    row.figure = figure;
    row.daemon = f.percent;
    row.unit = "% of a core";
    row.better = Better::lower;
    row.target = target;
    row.note = cpuNote(f);
    return row;
}

}  // namespace

Section runFootprint(const BenchEnv& env) {
    Section section{"Footprint", {}, "", {}};
    const int rounds = env.quick ? 1 : env.rounds;
    std::string problems;

    // Memory: a fresh daemon for each round of each measurement, so that what
    // one leaves on the heap does not count in the next.
    std::vector<double> idleRss, heldRss, perConnectionKiB, perConnectionThreads, burstHwm;
    HeldConnections lastHeld;
    Burst lastBurst;
    for (int round = 0; round < rounds; ++round) {
        HeldConnections held;
        if (std::string error = measureHeld(env, held); !error.empty()) {
            problems += "long-lived connections: " + error + "\n";
        } else {
            idleRss.push_back(kib(held.idle.rssKiB));
            heldRss.push_back(kib(held.held.rssKiB));
            perConnectionKiB.push_back(kib(held.held.rssKiB - held.idle.rssKiB) / kLongLivedConnections);
            perConnectionThreads.push_back(static_cast<double>(held.held.threads - held.idle.threads) /
                                           kLongLivedConnections);
            lastHeld = held;
        }
        Burst burst;
        if (std::string error = measureBurst(env, burst); !error.empty()) {
            problems += "one-shot burst: " + error + "\n";
        } else {
            burstHwm.push_back(kib(burst.peakHwmKiB));
            lastBurst = burst;
        }
    }
    const long sleepRss = sleepProcessRssKiB();

    if (!idleRss.empty()) {
        Row idle{"resident memory, idle", median(idleRss), "KiB", "", 0, Better::lower, 4096.0, ""};
        idle.note = describe(lastHeld.idleMap) + "; the files: " + describeFiles(lastHeld.idleMap, 6);
        Row held{fmt::format("resident memory, {} long-lived connections", kLongLivedConnections),
                 median(heldRss),
                 "KiB",
                 "",
                 0,
                 Better::lower,
                 16384.0,
                 describe(lastHeld.heldMap)};
        Row each{"resident memory per long-lived connection",
                 median(perConnectionKiB),
                 "KiB",
                 "",
                 0,
                 Better::lower,
                 std::nullopt,
                 fmt::format("{:.2f} threads and {:.2f} descriptors per connection", median(perConnectionThreads),
                             static_cast<double>(lastHeld.heldFds - lastHeld.idleFds) / kLongLivedConnections)};
        section.rows.push_back(idle);
        section.rows.push_back(held);
        section.rows.push_back(each);
    }
    if (!burstHwm.empty()) {
        Row burst{
            fmt::format("peak resident memory, {} one-shot clients at once", kOneShotClients),
            median(burstHwm),
            "KiB",
            "",
            0,
            Better::lower,
            std::nullopt,
            fmt::format("{} of {} replies, {} threads at most, in {:.2f} s; sampled peak {} KiB", lastBurst.replies,
                        kOneShotClients, lastBurst.peakThreads, lastBurst.seconds, lastBurst.sampledPeakKiB)};
        section.rows.push_back(burst);
    }

    const CpuStates cpu = measureCpuStates(env);
    if (!cpu.run.windows.empty()) section.rows.push_back(cpuRow("processor time, port in run (66)", cpu.run, 2.0));
    if (!cpu.ioModulation.windows.empty()) {
        section.rows.push_back(cpuRow("processor time, port in IO modulation (32)", cpu.ioModulation, 2.0));
    }
    if (!cpu.serialRest.windows.empty()) {
        section.rows.push_back(cpuRow("processor time, working mode 2 at rest", cpu.serialRest, 0.2));
    }
    if (!cpu.error.empty()) problems += "processor time: " + cpu.error + "\n";

    const auto cpuWindow = env.quick ? 2 : 10;
    const int cpuWindows = env.quick ? 1 : std::max(env.rounds, 2);
    section.text = fmt::format(
        "Read from /proc/<pid>/status (VmRSS, VmHWM, Threads), /proc/<pid>/stat (utime + stime), /proc/<pid>/fd "
        "and /proc/<pid>/smaps of the real daemon against gripper-sim and robot-sim.\n\n"
        "- **Idle**: a fresh daemon, the IO-Link port in run (66), settled {} s; median of {} daemons. For scale, "
        "an idle `sleep` process holds {} KiB on this machine. Last idle daemon: {} threads, {} descriptors; {}.\n"
        "- **{} long-lived connections** (port {}): on the same daemon, each connection sent "
        "`iolHub_getGripperState_Num` and read its 68-byte record, then all were held open. Per connection: "
        "{:.1f} KiB, {:.2f} threads. Last run: {} threads, {} descriptors; {}.\n"
        "- **{} one-shot clients at once** (port {}): a fresh daemon; every client connects at the same time, "
        "sends `iolHub_getGripperState` and reads the reply to the end. The figure is VmHWM afterwards (idle it "
        "was {} KiB); a sampler read VmRSS every millisecond meanwhile.\n"
        "- **Processor time**: utime + stime of the daemon over {} windows of {} s per state, on one daemon: "
        "first the IO-Link thread cycling with the port in run (66, working mode 1); then, after "
        "`serialHub_S_IsOpened`, the port taken to IO modulation (32, checked on the simulator) and the thread "
        "resting (working mode 0, as the daemon printed); then the settings program reporting a robot without "
        "24 V on the tool and the same command again, which leaves the thread in working mode 2, looking at the "
        "robot once a second. The settings program the daemon runs every 2 s is robot-sim's stand-in; its own "
        "time (the daemon's children) is not counted: {:.2f}, {:.2f} and {:.2f} % of a core in the three states. "
        "In run the IO-Link thread exchanges with the gateway back to back (the line's requests in the notes); a "
        "2-second perf profile of the daemon there, taken by hand, had 57 % of its samples in the kernel (the "
        "pseudo-terminal's reads and writes, ppoll, clock_nanosleep), 18 % in libc and 9 % in gripperd itself.\n",
        env.quick ? 1 : 4, idleRss.size(), sleepRss, lastHeld.idle.threads, lastHeld.idleFds,
        describe(lastHeld.idleMap), kLongLivedConnections, kLongLivePort,
        perConnectionKiB.empty() ? 0.0 : median(perConnectionKiB),
        perConnectionThreads.empty() ? 0.0 : median(perConnectionThreads), lastHeld.held.threads, lastHeld.heldFds,
        describe(lastHeld.heldMap), kOneShotClients, kOneShotPort, lastBurst.idleHwmKiB, cpuWindows, cpuWindow,
        cpu.run.childrenPercent, cpu.ioModulation.childrenPercent, cpu.serialRest.childrenPercent);
    // The report prints the table without the rows' notes: what each state's
    // notes say is repeated here.
    if (!burstHwm.empty()) {
        section.text += fmt::format(
            "\nThe last burst: {} of {} clients got their reply, in {:.2f} s; at most {} threads at once; VmRSS "
            "sampled at most {} KiB.\n",
            lastBurst.replies, kOneShotClients, lastBurst.seconds, lastBurst.peakThreads, lastBurst.sampledPeakKiB);
    }
    const std::pair<const char*, const CpuFigure*> states[] = {
        {"run (66)", &cpu.run}, {"IO modulation (32)", &cpu.ioModulation}, {"working mode 2 at rest", &cpu.serialRest}};
    section.text += "\nProcessor time by state:\n\n";
    for (const auto& [name, figure] : states) {
        if (!figure->windows.empty()) section.text += fmt::format("- {}: {}\n", name, cpuNote(*figure));
    }
    if (!idleRss.empty() && median(idleRss) > 4096) {
        const ResidentMap& m = lastHeld.idleMap;
        section.text += fmt::format(
            "\n**What limits idle memory**: the daemon's own pages (heap, stacks, arenas) come to {} KiB; the rest, "
            "{} KiB, are pages of the program and the shared libraries it maps ({}), which VmRSS counts whole "
            "although other processes share them. Counted by share (Pss) the idle daemon holds {} KiB. The heap is "
            "too small to profile further (massif would show the {} KiB of [heap]); what would lower the figure is "
            "fewer or static libraries, not the daemon's allocations.\n",
            m.heapKiB + m.mainStackKiB + m.threadStacksKiB + m.otherAnonKiB, m.filesKiB, describeFiles(m, 6),
            lastHeld.idlePssKiB, m.heapKiB);
    }
    if (!problems.empty()) section.text += "\n**Not measured as planned:**\n\n" + problems;
    return section;
}

}  // namespace gripperd::bench
