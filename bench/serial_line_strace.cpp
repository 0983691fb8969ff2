/*
 * Runs strace against the daemon while the caller repeats a command, then measures how long the
 * daemon spends opening and closing /dev/ttyTool. A forked child execs strace on the daemon's pid,
 * writing the trace to one file in workdir and its own messages to another. The parent waits for
 * "attached" in those messages, runs the command the requested number of times, then stops strace
 * with SIGINT and reaps it. The trace is parsed into finished calls and grouped per thread into
 * sessions running from an openat of the device to its close. The medians of the sessions' open
 * and close times fill the returned figures and text.
 */
#include "serial_line_strace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_table.h"
#include "eventually.h"

namespace gripperd::bench {

namespace {

using namespace std::chrono_literals;

// Kept with its quotes because strace prints string arguments quoted, and it is compared as-is
// against a call's first argument.
constexpr const char* kDevice = "\"/dev/ttyTool\"";

// One finished system call of the trace.
struct Call {
    int tid = 0;
    // For a call that strace split, this is the time on its "<unfinished ...>" line.
    double at = 0;  // seconds since midnight, when it was entered
    std::string name;
    std::string firstArg;
    std::string secondArg;
    long result = -1;
    double seconds = 0;  // time spent in it
};

// For example, "12:00:01.5" gives 43201.5; a string that does not yield all three fields gives 0.
double clockSeconds(const std::string& hms) {
    int h = 0, m = 0;
    double s = 0;
    if (std::sscanf(hms.c_str(), "%d:%d:%lf", &h, &m, &s) != 3) return 0;
    return h * 3600.0 + m * 60.0 + s;
}

// Lines of `strace -f -tt -T`: "tid hh:mm:ss.uuuuuu name(args) = result <seconds>",
// a call that another thread interrupted split into "<unfinished ...>" and
// "<... name resumed>".
std::vector<Call> parseTrace(const std::string& path) {
    std::ifstream in(path);
    // Per thread, the entry time and the text before " <unfinished ...>" of a split call; one slot
    // per thread is enough because a thread is in one call at a time.
    std::map<int, std::pair<double, std::string>> pending;
    std::vector<Call> calls;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        int tid = 0;
        std::string hms;
        if (!(words >> tid >> hms)) continue;
        std::string rest;
        std::getline(words, rest);
        rest.erase(0, rest.find_first_not_of(' '));
        double at = clockSeconds(hms);
        const std::string unfinished = " <unfinished ...>";
        // The size check requires some call text before the marker.
        if (rest.size() > unfinished.size() && rest.ends_with(unfinished)) {
            pending[tid] = {at, rest.substr(0, rest.size() - unfinished.size())};
            continue;
        }
        if (rest.starts_with("<... ")) {
            const size_t resumed = rest.find("resumed>");
            auto it = pending.find(tid);
            if (resumed == std::string::npos || it == pending.end()) continue;
            at = it->second.first;
            // The +8 skips "resumed>", so the saved head "write(5, ..." is joined to a tail such
            // as ", 8) = 8 <0.000100>" and parsed as one line.
            rest = it->second.second + rest.substr(resumed + 8);
            pending.erase(it);
        }
        const size_t open = rest.find('(');
        const size_t equals = rest.rfind(" = ");
        const size_t lt = rest.rfind('<');
        // The last '<' must come after " = ", so that it opens the trailing duration; lines
        // without a result or duration are dropped.
        if (open == std::string::npos || equals == std::string::npos || lt == std::string::npos || lt < equals)
            continue;
        Call c;
        c.tid = tid;
        c.at = at;
        c.name = rest.substr(0, open);
        const size_t comma = rest.find(',', open);
        const size_t close = rest.find(')', open);
        // The first argument ends at whichever of ',' or ')' comes first, so "close(5) = 0
        // <0.000020>" gives "5" and no second argument.
        const size_t argEnd = std::min(comma, close);
        if (argEnd == std::string::npos) continue;
        c.firstArg = rest.substr(open + 1, argEnd - open - 1);
        if (comma != std::string::npos) {
            const size_t next = rest.find(',', comma + 1);
            // The +2 skips ", ", so "ioctl(5, TCGETS, {...})" gives "TCGETS".
            c.secondArg = rest.substr(comma + 2, next == std::string::npos ? std::string::npos : next - comma - 2);
            // strace names some request numbers twice: "SNDCTL_TMR_START or TCSETS".
            if (const size_t alias = c.secondArg.rfind(" or "); alias != std::string::npos)
                c.secondArg.erase(0, alias + 4);
        }
        c.result = std::strtol(rest.c_str() + equals + 3, nullptr, 10);
        c.seconds = std::strtod(rest.c_str() + lt + 1, nullptr);
        // openat's first argument is a directory descriptor, so the device path is stored there
        // whenever it appears anywhere in the line.
        if (c.name == "openat" && rest.find(kDevice) != std::string::npos) c.firstArg = kDevice;
        calls.push_back(std::move(c));
    }
    return calls;
}

// One open of the device on one thread; later calls on that thread count toward it only when their
// first argument is its fd.
struct LinkSession {
    int fd = -1;
    double openedAt = 0;
    double openSeconds = 0;  // openat and the ioctls before the first write
    double firstWriteAt = -1;
    double closeSeconds = 0;  // the ioctls after the last write and the close
    bool wrote = false;
    int tid = 0;
    std::string openCalls = "openat";
    std::string closeCalls;
};

}  // namespace

StraceFigures straceOpenClose(pid_t daemon, const std::string& workdir, int commands,
                              const std::function<void()>& command) {
    StraceFigures out;
    const std::string trace = workdir + "/strace-private-link.txt";
    const std::string errors = workdir + "/strace-private-link.err";
    const pid_t tracer = ::fork();
    // The child sends stdout and stderr into the errors file so the parent can poll it for
    // strace's attach message; if exec fails, the child exits with 127.
    if (tracer == 0) {
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err >= 0) {
            ::dup2(err, 1);
            ::dup2(err, 2);
        }
        const std::string pid = std::to_string(daemon);
        ::execlp("strace", "strace", "-f", "-tt", "-T", "-e", "trace=openat,ioctl,write,close", "-o", trace.c_str(),
                 "-p", pid.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (tracer < 0) {
        out.text = "The private link's open and close were not traced: fork failed.\n";
        return out;
    }
    auto errorText = [&] {
        std::ifstream in(errors);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const bool attached =
        testing::eventually([&] { return errorText().find("attached") != std::string::npos; }, 5000ms);
    if (attached) {
        std::this_thread::sleep_for(300ms);  // every thread, not only the first
        for (int i = 0; i < commands; ++i) command();
    }
    ::kill(tracer, SIGINT);
    int status = 0;
    ::waitpid(tracer, &status, 0);
    if (!attached) {
        out.text = "The private link's open and close were not traced: strace did not attach (" + errorText() + ").\n";
        return out;
    }

    std::map<int, LinkSession> open;
    std::vector<LinkSession> done;
    for (const Call& c : parseTrace(trace)) {
        // A new open on a thread replaces any session on that thread that was never closed.
        if (c.name == "openat" && c.firstArg == kDevice && c.result >= 0) {
            LinkSession s;
            s.fd = static_cast<int>(c.result);
            s.openedAt = c.at;
            s.openSeconds = c.seconds;
            s.tid = c.tid;
            open[c.tid] = s;
            continue;
        }
        auto it = open.find(c.tid);
        if (it == open.end() || c.firstArg != std::to_string(it->second.fd)) continue;
        LinkSession& s = it->second;
        if (c.name == "ioctl") {
            (s.wrote ? s.closeSeconds : s.openSeconds) += c.seconds;
            std::string& list = s.wrote ? s.closeCalls : s.openCalls;
            list += (list.empty() ? "" : ", ") + ("ioctl " + c.secondArg);
        } else if (c.name == "write") {
            if (!s.wrote) s.firstWriteAt = c.at;
            s.wrote = true;
            // Each write clears the close tally, so only the ioctls after the last write are
            // counted.
            s.closeSeconds = 0;
            s.closeCalls.clear();
        } else if (c.name == "close") {
            s.closeSeconds += c.seconds;
            s.closeCalls += (s.closeCalls.empty() ? "" : ", ") + std::string("close");
            // A session that never wrote is dropped, even after it is closed.
            if (s.wrote) done.push_back(s);
            open.erase(it);
        }
    }
    if (done.empty()) {
        out.text = "The private link's open and close: the trace (" + trace + ") shows no open of /dev/ttyTool.\n";
        return out;
    }
    std::vector<double> opens, closes, toFirstWrite;
    for (const LinkSession& s : done) {
        opens.push_back(s.openSeconds * 1e6);
        closes.push_back(s.closeSeconds * 1e6);
        // Wall time between two calls' entries, including the time spent outside system calls.
        toFirstWrite.push_back((s.firstWriteAt - s.openedAt) * 1e6);
    }
    std::set<int> threads;
    for (const LinkSession& s : done) threads.insert(s.tid);
    out.openMicros = median(opens);
    out.closeMicros = median(closes);
    out.text = fmt::format(
        "The private link of the first-generation grip, from the daemon's side: strace -f -T attached to the daemon "
        "over {} more grips, apart from the figures (tracing slows every system call, so these are upper bounds). "
        "Open ({}): median {:.0f} µs of system-call time, {:.0f} µs from the openat to the first write (the line "
        "lock and the command-word lock lie between). Close ({}): median {:.0f} µs of system-call time. The {} "
        "grips ran on {} threads of the daemon{}.\n",
        done.size(), done.front().openCalls, out.openMicros, median(toFirstWrite), done.front().closeCalls,
        out.closeMicros, done.size(), threads.size(),
        threads.size() == done.size() ? " (one per one-shot connection: a thread start is part of every one-shot "
                                        "command's time)"
                                      : "");
    return out;
}

}  // namespace gripperd::bench
