/*
 * Judges what a soak found and writes its report. `judge` turns the figures in `SoakFindings` into
 * criteria: three flatness checks, each a least-squares slope pooled within the daemon's processes
 * over the windows `runWindows` gives; then checks on replies, collisions, the last block and the
 * heartbeat; a restarts check when a process was started again or a babble window opened; and one
 * check per gateway fault. `passed` needs at least one criterion and every one passing.
 * `writeReport` draws the plot first, from a data file and a gnuplot script in `workdir`, then
 * writes the Markdown with a link to the plot only if gnuplot succeeded.
 */
#include "soak_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace gripperd::bench {

namespace {

// What counts as flat. Memory: the daemon's resident set is a few MiB and
// settles within its first minutes; a leak of 40 bytes per command at the
// soak's rate already grows it by more than 2 MiB an hour, while the
// allocator's own ups and downs stay well below that once warm. Descriptors
// and threads are sampled as the least held over a second, which takes out
// the connections and settings runs of the moment: at rest they do not move
// at all, so more than one an hour is a leak.
constexpr double kResidentKiBPerHour = 2048;
// Descriptors and threads are counts, so a limit of one an hour means any steady gain at all over
// an hour-long run fails.
constexpr double kDescriptorsPerHour = 1;
constexpr double kThreadsPerHour = 1;
// A process started again settles like the first: its holdings count from a
// minute after it listened (the long-lived clients are back by then), and only
// if two minutes or more are left of its life: the slope of a shorter stretch
// is the noise of its moment (a settings program's run, a connection held).
// The first process counts from the run's window, however short, as it always has.
constexpr double kSettleAfterRestartSeconds = 60;
// A restarted process whose settled stretch is shorter than this is left out of the flatness
// slopes entirely.
constexpr double kShortestJudgedSeconds = 120;

// These accessors are passed as plain function pointers to `flat` and the slope functions to pick
// which holding is fitted.
double residentOf(const Sample& s) { return double(s.residentKiB); }
double descriptorsOf(const Sample& s) { return double(s.descriptors); }
double threadsOf(const Sample& s) { return double(s.threads); }

// The count is kept and only the word changes: plural(1, "restart", "restarts") gives "1 restart",
// plural(0, ...) gives "0 restarts".
std::string plural(uint64_t n, const char* one, const char* many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Where each process's samples start to count: the first's at the run's
// window, a later one's a while after it listened.
std::vector<double> runWindows(const SoakFindings& f) {
    // The first process counts from the run's window however soon it ends; the others are judged
    // below.
    std::vector<double> from = {f.windowFromSeconds};
    for (size_t i = 1; i < f.runs.size(); ++i) {
        // A process that never listened gets INFINITY here, so `settled` is infinite, `end -
        // settled` is negative, and the process is excluded.
        const double listening = f.runs[i].listening < 0 ? INFINITY : f.runs[i].listening;
        // Example: window from 300 s, listening at 1000 s gives settled 1060 s; if it ended at
        // 1150 s only 90 s remain, under 120, so it gets INFINITY.
        const double settled = std::max(f.windowFromSeconds, listening + kSettleAfterRestartSeconds);
        const double end = f.runs[i].ended < 0 ? f.seconds : f.runs[i].ended;
        // INFINITY as a start means no sample's seconds reach it, so slopeWithinRunsPerHour adds
        // nothing for that process.
        from.push_back(end - settled >= kShortestJudgedSeconds ? settled : INFINITY);
    }
    return from;
}

Criterion flat(const std::string& name, const SoakFindings& f, double (*value)(const Sample&), double limit,
               const char* unit) {
    // With fewer than three usable samples the slope is NaN, and `isfinite` then makes the
    // criterion fail instead of pass.
    const double slope = slopeWithinRunsPerHour(f.samples, runWindows(f), value);
    return {name, fmt::format("{:+.1f} {}/h", slope, unit), fmt::format("|slope| <= {:.0f} {}/h", limit, unit),
            std::isfinite(slope) && std::fabs(slope) <= limit};
}

// The Markdown and the PNG share this stem, which is how the report's image link finds the plot.
std::string stem(const SoakFindings& f) { return fmt::format("soak-{}-{}", f.date, f.commit); }

bool drawPlot(const SoakFindings& f, const std::string& png, const std::string& workdir) {
    // One row per sample: minutes, resident KiB, descriptors, threads and processor seconds, the
    // column order the script's `using` clauses depend on.
    const std::string data = workdir + "/soak-samples.dat";
    {
        // The inner scope closes the file, flushing it, before gnuplot is run on it.
        std::ofstream out(data);
        out << "# minutes rss_kib descriptors threads cpu_s\n";
        for (const Sample& s : f.samples) {
            out << fmt::format("{:.3f} {} {} {} {:.2f}\n", s.seconds / 60, s.residentKiB, s.descriptors, s.threads,
                               s.cpuMs / 1000.0);
        }
    }
    const std::string script = workdir + "/soak-plot.gp";
    {
        std::ofstream out(script);
        // Two stacked panels: resident memory with processor time on a second y axis, then
        // descriptors and threads as counts.
        out << "set terminal png size 1000,700\n"
            << "set output '" << png << "'\n"
            << "set multiplot layout 2,1 title 'gripperd soak " << f.date << " " << f.commit << "'\n"
            << "set xlabel 'minutes'\nset grid\nset key left top\n"
            << "set ylabel 'KiB'\nset y2label 'processor s'\nset ytics nomirror\nset y2tics\n"
            << "plot '" << data << "' using 1:2 with linespoints title 'resident (VmRSS)', '" << data
            << "' using 1:5 axes x1y2 with lines title 'processor time (utime+stime)'\n"
            << "unset y2label\nunset y2tics\nset ylabel 'count'\n"
            << "plot '" << data << "' using 1:3 with linespoints title 'descriptors', '" << data
            << "' using 1:4 with linespoints title 'threads'\n"
            << "unset multiplot\n";
    }
    // Only an exit status of 0 counts as drawn; on failure the report is still written, without
    // the image.
    return std::system(("gnuplot '" + script + "'").c_str()) == 0;
}

// Every process started again brought the device up again, and nothing sent
// around a restart was answered wrong or lost.
Criterion restarts(const SoakFindings& f) {
    // Index 0 is the first process, never a restart, so the loop starts at 1.
    size_t up = 0, upFirst = 0;
    double slowest = 0;
    for (size_t i = 1; i < f.runs.size(); ++i) {
        if (f.runs[i].firstStateShowsUp) ++upFirst;
        // A negative `deviceUpAfter` means the device was not seen up again in time; such a
        // process is left out of `up`, which fails the criterion.
        if (f.runs[i].deviceUpAfter < 0) continue;
        ++up;
        slowest = std::max(slowest, f.runs[i].deviceUpAfter);
    }
    // Every process after the first is one restart.
    const size_t restarted = f.runs.empty() ? 0 : f.runs.size() - 1;
    std::string figure =
        fmt::format("{}, {:g} s after each end", plural(restarted, "restart", "restarts"), f.restartPause);
    if (restarted > 0)
        figure += fmt::format(
            "; the device up again after {} of them (at most {:.1f} s after the process listened), in the first "
            "IO-Link state of {}",
            up, slowest, upFirst);
    figure += fmt::format(
        "; {} answered wrong and {} lost across them ({} cut off in flight by the end, {} "
        "connections refused while no process served)",
        f.wrongAcrossRestart, f.lostAcrossRestart, f.cutByTheEnd, f.refusedWhileDown);
    // `upFirst`, `cutByTheEnd` and `refusedWhileDown` only appear in the figure; the pass needs
    // each restart to bring the device up and nothing wrong or lost.
    return {"restarts on status 3", figure, "the device up again after each restart; 0 wrong, 0 lost across one",
            up == restarted && f.wrongAcrossRestart == 0 && f.lostAcrossRestart == 0};
}

// A gateway fault's windows must have reached the daemon; all but the babble
// leave its process running.
Criterion gatewayFault(const SoakFindings& f, const GatewayFaultFinding& g) {
    // Line failures are keyed by the fault's kind, so a kind with no failures reports 0.
    const auto failed = f.failuresByFault.find(g.kind);
    std::string figure = fmt::format(
        "{}, {} of them met by the daemon ({} in the simulator's record); {} failed on the line in them; "
        "its process ended in {}",
        plural(g.windows, "window", "windows"), g.met, plural(g.metEvents, "line", "lines"),
        plural(failed == f.failuresByFault.end() ? 0 : failed->second, "reply", "replies"), g.daemonEnded);
    // Only the babble kind may end the process; for any other kind a single ended window fails the
    // check.
    const bool babble = g.kind == "babble";
    return {"gateway: " + g.title, figure,
            babble ? "met at least once (the process ends with status 3, as designed)"
                   : "met at least once, the process never ended in one",
            g.met > 0 && (babble || g.daemonEnded == 0)};
}

}  // namespace

// Ordinary least squares with x in hours: slope = (n·Σxy − Σx·Σy) / (n·Σxx − (Σx)²). Example:
// values 100, 101, 102 at 0, 1800 and 3600 s give x = 0, 0.5, 1, numerator 3, denominator 1.5,
// slope 2 an hour.
double slopePerHour(const std::vector<Sample>& samples, double fromSeconds, double (*value)(const Sample&)) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Sample& s : samples) {
        if (s.seconds < fromSeconds) continue;
        const double x = s.seconds / 3600, y = value(s);
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double d = n * sxx - sx * sx;
    // Fewer than three samples, or all at one time (denominator 0), give NaN instead of a
    // misleading slope.
    if (n < 3 || d <= 0) return NAN;
    return (n * sxy - sx * sy) / d;
}

double slopeWithinRunsPerHour(const std::vector<Sample>& samples, const std::vector<double>& fromSeconds,
                              double (*value)(const Sample&)) {
    struct Sums {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    };
    // One set of sums per entry of `fromSeconds`, indexed by the sample's `run`.
    std::vector<Sums> runs(fromSeconds.size());
    for (const Sample& s : samples) {
        // Samples of a process with no window entry, or taken before its window, are skipped.
        if (s.run >= runs.size() || s.seconds < fromSeconds[s.run]) continue;
        Sums& r = runs[s.run];
        const double x = s.seconds / 3600, y = value(s);
        r.n += 1;
        r.sx += x;
        r.sy += y;
        r.sxx += x * x;
        r.sxy += x * y;
    }
    // Each run's spread about its own means, summed (n times over, as slopePerHour has it).
    double n = 0, d = 0, num = 0;
    for (const Sums& r : runs) {
        if (r.n == 0) continue;
        n += r.n;
        // (n·Σxx − (Σx)²)/n is the run's spread of x about its own mean; pooling these, and the
        // matching cross terms, fits one common slope with a separate level per run.
        d += (r.n * r.sxx - r.sx * r.sx) / r.n;
        // Example: run 0 reads 100, 101 at x = 0, 1 and run 1 reads 50, 51 at x = 2, 3; each adds
        // 0.5 to `num` and to `d`, so the slope is +1 an hour where one fit over all four points
        // would show a fall.
        num += (r.n * r.sxy - r.sx * r.sy) / r.n;
    }
    // The sample count is across all runs; a run with one sample adds to `n` but nothing to `d`.
    if (n < 3 || d <= 0) return NAN;
    return num / d;
}

bool SoakFindings::passed() const {
    // Findings with no criteria, as before `judge` runs, never pass.
    if (criteria.empty()) return false;
    for (const Criterion& c : criteria)
        if (!c.passed) return false;
    return true;
}

void judge(SoakFindings& f) {
    // Clearing first lets `judge` run again without piling up duplicate criteria.
    f.criteria.clear();
    f.criteria.push_back(flat("resident memory flat", f, residentOf, kResidentKiBPerHour, "KiB"));
    f.criteria.push_back(flat("descriptors flat", f, descriptorsOf, kDescriptorsPerHour, "descriptors"));
    f.criteria.push_back(flat("threads flat", f, threadsOf, kThreadsPerHour, "threads"));
    // `replies > 0` makes a run that judged no reply at all fail, rather than pass with zero
    // errors.
    f.criteria.push_back({"every reply right",
                          fmt::format("{} wrong, {} failed with a punctual simulator and no fault injected", f.wrong,
                                      f.failuresUnexcused),
                          "0 and 0", f.wrong == 0 && f.failuresUnexcused == 0 && f.replies > 0});
    // Only collisions on replies the simulator sent late are excused; a gap in the simulator's
    // record fails the check too, as part of the line went unchecked.
    const uint64_t ownCollisions = f.collisions - f.collisionsExcused;
    f.criteria.push_back(
        {"no collision on the line",
         fmt::format("{} ({} of them on a reply the simulator sent late)", f.collisions, f.collisionsExcused),
         "0 not excused by the record", ownCollisions == 0 && !f.recordGap});
    f.criteria.push_back({"no lost block", f.blockOutcome, "the last block stored is on the gateway", f.blockArrived});
    const auto babble = std::find_if(f.gatewayFaults.begin(), f.gatewayFaults.end(),
                                     [](const GatewayFaultFinding& g) { return g.kind == "babble"; });
    const bool babbled = babble != f.gatewayFaults.end() && babble->windows > 0;
    // Processes that ended with status 3 inside a babble window: the ending the babble fault is
    // expected to cause.
    const auto babbleEnds =
        std::count_if(f.runs.begin(), f.runs.end(), [](const DaemonRun& r) { return r.inBabble && r.exitStatus == 3; });
    // The figure is chosen in order: a stall, then a dead daemon, then babble endings, then none.
    // Babble endings alone do not fail this criterion.
    f.criteria.push_back(
        {"no heartbeat stall",
         f.heartbeatStall ? std::string("\"communication thread hangs\" in the daemon's output") +
                                (babbled ? " outside the babble windows" : "")
         : !f.daemonAlive ? "the daemon ended"
         : babbleEnds > 0
             ? fmt::format("none but the {} of the babble windows, each ending its process with status 3", babbleEnds)
             : "none, the daemon ran throughout",
         babbled ? "no stall but in a babble window, the daemon runs at the end" : "no stall, the daemon still runs",
         !f.heartbeatStall && f.daemonAlive});
    // The restarts criterion is added only when a process was started again or a babble window was
    // opened.
    if (f.runs.size() > 1 || babbled) f.criteria.push_back(restarts(f));
    for (const GatewayFaultFinding& g : f.gatewayFaults) f.criteria.push_back(gatewayFault(f, g));
}

std::string writeReport(const SoakFindings& f, const std::string& dir, const std::string& workdir) {
    std::filesystem::create_directories(dir);
    const std::string md = dir + "/" + stem(f) + ".md";
    const std::string png = dir + "/" + stem(f) + ".png";
    // The plot is drawn before the Markdown so that its result decides whether the image link is
    // written.
    const bool plotted = drawPlot(f, png, workdir);

    std::ofstream out(md);
    out << "# Soak of gripperd, " << f.date << ", commit " << f.commit << "\n\n";
    out << fmt::format(
        "Result: **{}**. `make soak SOAK_MINUTES={}`: {:.1f} minutes of load; flatness judged "
        "from minute {:.1f} to the end.\n\n",
        f.passed() ? "PASS" : "FAIL", f.minutes, f.seconds / 60, f.windowFromSeconds / 60);
    // Runs under 15 minutes get a caveat about what they cannot show.
    if (f.minutes < 15) {
        out << "A run this short proves the soak's machinery and that nothing goes wrong at once: every reply is "
               "judged, each kind of line fault and several robot faults are met, and a leak of a descriptor or "
               "thread per minute or so would show. It cannot show a slow leak (a few KiB an hour is lost in the "
               "allocator's noise over minutes, and the flat window starts before the daemon has settled), nor "
               "what only comes with hours: rare interleavings of the faults, the debug log's growth, counters "
               "that wrap. Only the full hour (`make soak`) says that.\n\n";
    }
    out << "## Criteria\n\n| Criterion | Figure | Limit | |\n|---|---|---|---|\n";
    for (const Criterion& c : f.criteria)
        out << "| " << c.name << " | " << c.figure << " | " << c.limit << " | " << (c.passed ? "pass" : "FAIL")
            << " |\n";

    out << "\n## Replies\n\n";
    out << fmt::format(
        "{} replies judged: {} right, {} store busy (the daemon's own answer when the IO-Link "
        "store's lock was not had in time), {} robot-side replies judged by their form while the "
        "robot side misbehaved, {} failed on the line, {} wrong.\n\n",
        f.replies, f.right, f.storeBusy, f.robotDisturbed,
        [&] {
            // Failures on the line are the sum of those met by each injected fault, those the
            // simulator's record shows late, and the unexcused ones.
            uint64_t n = f.failuresSimulatorLate + f.failuresUnexcused;
            for (const auto& [kind, count] : f.failuresByFault) n += count;
            return n;
        }(),
        f.wrong);
    out << "| Command | Replies |\n|---|---|\n";
    for (const auto& [name, count] : f.commandsByName) out << "| `" << name << "` | " << count << " |\n";
    out << "\nFailures on the line (the daemon's failure form, or a reply built from a late one), by what they met:"
           "\n\n| Cause | Replies |\n|---|---|\n";
    for (const auto& [kind, count] : f.failuresByFault)
        out << "| " << (kind.starts_with("robot side") ? "" : "injected ") << kind << " | " << count << " |\n";
    out << "| simulator late (its record), nothing injected | " << f.failuresSimulatorLate << " |\n";
    out << "| neither (the daemon's) | " << f.failuresUnexcused << " |\n";
    if (!f.wrongSamples.empty()) {
        out << "\nWrong replies (the first few):\n\n";
        for (const std::string& s : f.wrongSamples) out << "- `" << s << "`\n";
    }

    if (!f.unexcused.empty()) {
        out << "\nNot excused by the simulator's record (the first few, with the requests around them):\n\n```\n";
        // At most ten unexcused entries are printed, whatever the findings hold.
        for (size_t i = 0; i < f.unexcused.size() && i < 10; ++i) out << f.unexcused[i] << "\n";
        out << "```\n";
    }
    out << "\n## Disturbances\n\n| Line fault | Injected |\n|---|---|\n";
    for (const auto& [kind, count] : f.faultsInjected) out << "| " << kind << " | " << count << " |\n";
    if (!f.gatewayFaults.empty()) {
        out << "\n| Gateway fault | Windows | Met by the daemon (the simulator's record) | Its process ended in |\n"
               "|---|---|---|---|\n";
        for (const GatewayFaultFinding& g : f.gatewayFaults)
            out << fmt::format("| {} ({}) | {} | {} ({}) | {} |\n", g.title, g.kind, g.windows, g.met,
                               plural(g.metEvents, "line", "lines"), g.daemonEnded);
    }
    out << "\nRobot side:\n\n";
    for (const std::string& r : f.robotFaults) out << "- " << r << "\n";
    out << fmt::format(
        "\nThe line: {} requests, {} of them port status reads of the IO-Link thread ({:.1f} a second); {}, {} "
        "bytes arriving while a reply went out; {} replies past the 50 ms read limit that no injected fault "
        "explains.{}\n",
        f.lineRequests, f.portStatusReads, f.seconds > 0 ? f.portStatusReads / f.seconds : 0.0,
        plural(f.collisions, "collision", "collisions"), f.bytesDuringReply, f.lateReplies,
        f.recordGap ? " The simulator's request record overran between two reads: part of the run is unchecked." : "");
    out << "\nThe IO-Link port restarted " << f.portRestarts
        << " times (the daemon took the device in again: after a failed port status read, and whenever the mixed "
           "load hands the hub from serial commands back to IO-Link).\n";
    out << "\nLast block: " << f.blockOutcome << ".\n";
    // The restarts section and its per-process table appear only when there was more than one
    // process.
    if (f.runs.size() > 1) {
        out << fmt::format(
            "\n## Restarts\n\nThe daemon was run as its service unit has it: a process that ends with status 3 is "
            "started again {:g} s later. Flatness is judged within each process, from a minute after it "
            "listened, if two minutes or more were left of it (the first from minute {:.1f}). A first IO-Link "
            "state is the first that the new process's own thread wrote; the port may still be on its way up in it "
            "(in IO modulation when the load had handed the line to serial commands). Around the restarts: {} requests "
            "cut off in flight by the "
            "end of their process (not counted as replies), {} connections refused while no process served, {} "
            "answered wrong and {} lost; {} robot-side replies of a process that had just started were judged by "
            "their form, as it reads the robot afresh.\n\n"
            "| Process | Started (min) | Listening (min) | Ended (min) | Status | In a babble window | First IO-Link "
            "state | Device up again after |\n|---|---|---|---|---|---|---|---|\n",
            f.restartPause, f.windowFromSeconds / 60, f.cutByTheEnd, f.refusedWhileDown, f.wrongAcrossRestart,
            f.lostAcrossRestart, f.robotAfterRestart);
        // Negative seconds mean never listened or still running, shown as "-".
        auto minutes = [](double s) { return s < 0 ? std::string("-") : fmt::format("{:.2f}", s / 60); };
        for (size_t i = 0; i < f.runs.size(); ++i) {
            const DaemonRun& r = f.runs[i];
            out << fmt::format("| {} | {} | {} | {} | {} | {} | {} | {} |\n", i + 1, minutes(r.started),
                               minutes(r.listening), minutes(r.ended),
                               r.exitStatus < 0 ? std::string("-") : std::to_string(r.exitStatus),
                               r.inBabble ? "yes" : "no",
                               r.firstState.empty()  ? std::string("-")
                               : r.firstStateShowsUp ? r.firstState + ": up"
                                                     : r.firstState + ": not yet up",
                               i == 0                ? std::string("-")
                               : r.deviceUpAfter < 0 ? std::string("NOT within the soak's patience")
                                                     : fmt::format("{:.1f} s", r.deviceUpAfter));
        }
    }

    out << "\n## Samples\n\n";
    if (plotted) out << "![samples](" << stem(f) << ".png)\n\n";
    out << "| Minute | VmRSS KiB | Descriptors | Threads | Processor s | Replies | Port status |\n"
           "|---|---|---|---|---|---|---|\n";
    for (const Sample& s : f.samples)
        out << fmt::format("| {:.2f} | {} | {} | {} | {:.2f} | {} | {} |\n", s.seconds / 60, s.residentKiB,
                           s.descriptors, s.threads, s.cpuMs / 1000.0, s.commands, s.portStatus);
    if (!f.samples.empty() && f.seconds > 0) {
        const Sample& last = f.samples.back();
        // Each process counts its own time: the last look at each, added up.
        long cpuMs = 0;
        // Each process's processor time is cumulative from its own start, so the last sample of
        // each run is summed. Example: run 0 ends at 5000 ms and run 1 at 2000 ms, giving 7000 ms.
        // The average is taken over the last sample's seconds.
        for (size_t i = 0; i < f.samples.size(); ++i)
            if (i + 1 == f.samples.size() || f.samples[i + 1].run != f.samples[i].run) cpuMs += f.samples[i].cpuMs;
        out << fmt::format("\nProcessor: {:.1f}% of one core on average over the run.\n",
                           100.0 * cpuMs / 1000.0 / last.seconds);
    }
    out << "\nThe daemon's output: " << f.daemonLog << " (not kept with the report).\n";
    // An empty path tells the caller the Markdown could not be opened or written.
    return out ? md : "";
}

// getRobotStatus is refused while a program runs. A settings program whose
// run-time value is not the running one makes the daemon believe no program
// runs (0), and so does a controller that cannot be reached (2) or that closes
// the connection (3): then the query is answered in full, as it should be, with
// that value.
bool robotSideReplyWellFormed(const std::string& what, const std::string& reply, const std::string& settingsReply) {
    // The settings reply's own value cannot be known here, so only its prefix and its final
    // character, matched against a well robot's settings reply, are checked. An empty
    // `settingsReply` fails it.
    if (what == "getRobotSettings") {
        return reply.starts_with(R"({"Command":"getRobotSettings","ResponseSuccess":")") && !settingsReply.empty() &&
               reply.back() == settingsReply.back();
    }
    // Any reply of exactly 16 characters is accepted without further checks.
    if (reply.size() == 16) return true;
    // The program-running values 0, 2 and 3 are the cases described above in which the daemon
    // answers the status query in full.
    constexpr const char* notRunning[] = {R"("RobotProgramRunning":0,)", R"("RobotProgramRunning":2,)",
                                          R"("RobotProgramRunning":3,)"};
    // A full status reply must carry the success prefix, one of those values, and end with "}\n".
    return reply.starts_with(R"({"Command":"getRobotStatus","FailMessage":"","ResponseSuccess":"1",)") &&
           std::any_of(std::begin(notRunning), std::end(notRunning),
                       [&](const char* field) { return reply.find(field) != std::string::npos; }) &&
           reply.ends_with("}\n");
}

}  // namespace gripperd::bench
