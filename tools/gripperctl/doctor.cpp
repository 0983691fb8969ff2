/*
 * Runs a series of read-only checks on a running gripperd and prints one verdict line per check.
 * runDoctor reads the process list under procRoot once, picks the processes whose comm is
 * "gripperd", and then runs the checks in a fixed order: the daemons and their revision, who holds
 * the serial device, the settings program on the daemon's PATH, and both command ports. Every
 * check writes through one Report, which remembers whether any line failed; that decides the exit
 * status. Entries of other users' processes under procRoot that cannot be read produce warnings
 * with a sudo hint rather than failures.
 */
#include "doctor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <vector>

#include "bit_names.h"
#include "current_state.h"
#include "krelioTypes/constants.h"
#include "record_decoder.h"
#include "reply_decoder.h"
#include "util/unique_fd.h"
#include "version.h"

namespace gripperd::ctl {

using namespace krelioTypes;

namespace {

// Compared with the comm file of each process, after its trailing newline is stripped.
constexpr std::string_view kDaemonName = "gripperd";
// What a spawn searches when the daemon has no PATH at all.
constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

// Only Fail marks the report as failed; Warn prints but leaves the exit status at ok.
enum class Verdict { Ok, Warn, Fail };

// Flushes after every line so each verdict shows up before a later check waits on a connection.
class Report {
public:
    explicit Report(Io& io) : io_(io) {}
    void line(Verdict v, std::string_view text) {
        // The word is padded to six columns so the texts of all lines start in one column.
        const char* word = v == Verdict::Ok ? "ok" : v == Verdict::Warn ? "warn" : "FAIL";
        io_.out << fmt::format("{:<6}{}\n", word, text) << std::flush;
        // The flag never goes back to false, so a single Fail anywhere decides the exit status.
        failed_ = failed_ || v == Verdict::Fail;
    }
    // A line that belongs to the check above it.
    void more(std::string_view text) { io_.out << fmt::format("{:<6}{}\n", "", text) << std::flush; }
    bool failed() const { return failed_; }

private:
    Io& io_;
    bool failed_ = false;
};

// When a read fails partway, error is set and content keeps whatever was read before the failure.
struct FileRead {
    int error = 0;  // errno; 0 when read
    std::string content;
};

// Reads in 4096-byte chunks until end of file instead of sizing the buffer beforehand. If the open
// fails, it returns the errno with empty content.
FileRead readWhole(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return {errno, {}};
    FileRead r;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) r.content.append(buf, static_cast<size_t>(n));
    if (n < 0) r.error = errno;
    return r;
}

// Tells a permission problem apart from other errors so the message can suggest running as root.
bool notPermitted(int error) { return error == EACCES || error == EPERM; }

// Returns the names without "." and "..". If the directory cannot be opened, it returns an empty
// list and writes errno through `error` when one is given. `error` is left untouched on success,
// so callers set it to 0 first.
std::vector<std::string> entriesOf(const std::string& dir, int* error = nullptr) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        if (error) *error = errno;
        return names;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    // The sort is lexicographic; processes() sorts again by number.
    std::sort(names.begin(), names.end());
    return names;
}

// False for an empty string, so a name made of the prefix and suffix alone is skipped.
bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Process {
    std::string pid;
    std::string comm;
};

// Lists each numeric entry of procRoot with its comm. A process whose comm cannot be read, for
// example because it exited meanwhile, keeps an empty comm and so never counts as the daemon.
std::vector<Process> processes(const std::string& procRoot) {
    std::vector<Process> found;
    for (const std::string& pid : entriesOf(procRoot)) {
        if (!allDigits(pid)) continue;
        std::string comm = readWhole(procRoot + "/" + pid + "/comm").content;
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        found.push_back({pid, comm});
    }
    // Sorts by number, so entries "10" and "9" come out as 9, 10 instead of the lexicographic 10,
    // 9.
    std::sort(found.begin(), found.end(),
              [](const Process& a, const Process& b) { return std::stoll(a.pid) < std::stoll(b.pid); });
    return found;
}

// Comma-separated, for example "12, 345".
std::string joinPids(const std::vector<Process>& ps) {
    std::string out;
    for (const Process& p : ps) out += (out.empty() ? "" : ", ") + p.pid;
    return out;
}

// The revision a release is numbered by: the version up to its "+".
std::string_view revisionOf(std::string_view version) { return version.substr(0, version.find('+')); }

// The daemon writes "Revision: <n>" into the log file of each start; the newest
// file (by the start time in its name) is the running daemon's.
// `who`: "gripperd", or with its pid when several run.
void checkRevision(Report& report, const std::string& procRoot, const Process& daemon, const std::string& who) {
    // The full version goes into messages; only the part before "+" is compared.
    const std::string ours(gripperctlVersion());
    // The cwd link leads into the daemon's working directory. K_LOGS is later joined to file names
    // with no separator, so it ends in one.
    const std::string dir = procRoot + "/" + daemon.pid + "/cwd/" + K_LOGS;
    int error = 0;
    std::vector<std::string> names = entriesOf(dir, &error);
    // A permission error gets the sudo hint; any other error, such as no logs directory, is
    // reported as a missing directory.
    if (error) {
        if (notPermitted(error)) {
            report.line(Verdict::Warn, fmt::format("{}'s revision unknown: reading {}/{}/cwd needs root or the "
                                                   "gripperd user (sudo gripperctl doctor); gripperctl {}",
                                                   who, procRoot, daemon.pid, ours));
        } else {
            report.line(Verdict::Warn, fmt::format("{}'s revision unknown: no {} in its working directory "
                                                   "(gripperd needs a writable working directory); gripperctl {}",
                                                   who, K_LOGS, ours));
        }
        return;
    }
    std::string newest;
    unsigned long long newestStart = 0;
    // Picks the largest start number, not the last name in sort order: of debugK_95.klog and
    // debugK_120.klog, 120 wins even though "95" sorts after "120". On a tie, ">=" keeps the later
    // name.
    for (const std::string& name : names) {
        constexpr std::string_view kPrefix = "debugK_", kSuffix = ".klog";
        if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
        const std::string digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
        if (!allDigits(digits)) continue;
        const unsigned long long start = std::strtoull(digits.c_str(), nullptr, 10);
        if (newest.empty() || start >= newestStart) newest = name, newestStart = start;
    }
    // Having no log file is treated as ENOENT so the check below reports it with the other
    // unreadable cases.
    const FileRead log = newest.empty() ? FileRead{ENOENT, {}} : readWhole(dir + newest);
    const size_t at = log.content.find("Revision: ");
    // One Warn line that names the first reason that applies: no log, an unreadable log, or no
    // revision line.
    if (log.error || at == std::string::npos) {
        report.line(Verdict::Warn,
                    fmt::format("{}'s revision unknown: {}; gripperctl {}", who,
                                newest.empty() ? "no debug log in " + std::string(K_LOGS)
                                : log.error    ? fmt::format("{}{} cannot be read", K_LOGS, newest)
                                               : fmt::format("no \"Revision: \" line in {}{}", K_LOGS, newest),
                                ours));
        return;
    }
    const size_t from = at + std::string_view("Revision: ").size();
    // Takes the rest of the line. When the file has no newline after it, find returns npos and
    // substr takes everything to the end.
    const std::string revision = log.content.substr(from, log.content.find('\n', from) - from);
    // A mismatch warns rather than fails, because the daemon may simply not have been restarted
    // after an upgrade.
    if (revision != revisionOf(ours)) {
        report.line(Verdict::Warn, fmt::format("{} runs revision {}, gripperctl is {}: a gripperd started before "
                                               "an upgrade? systemctl restart gripperd",
                                               who, revision, ours));
        return;
    }
    report.line(Verdict::Ok, fmt::format("{} revision {} ({}{}), gripperctl {}", who, revision, K_LOGS, newest, ours));
}

// The pid is added only when several daemons run, so that their lines can be told apart.
std::string nameOf(const Process& daemon, const std::vector<Process>& daemons) {
    return daemons.size() > 1 ? "gripperd (pid " + daemon.pid + ")" : std::string(kDaemonName);
}

// No daemon is a failure, and gripperctl's own version is still printed. Several daemons only
// warn, and each one's revision is then checked.
void checkDaemons(Report& report, const std::string& procRoot, const std::vector<Process>& daemons) {
    if (daemons.empty()) {
        report.line(Verdict::Fail,
                    "gripperd is not running; start it: systemctl start gripperd (journalctl -u gripperd says why it "
                    "stopped)");
        // Without a daemon there is no revision to compare, so only gripperctl's version is shown.
        report.line(Verdict::Ok, "gripperctl " + std::string(gripperctlVersion()));
        return;
    }
    if (daemons.size() == 1) {
        report.line(Verdict::Ok, "gripperd running (pid " + daemons.front().pid + ")");
    } else {
        report.line(Verdict::Warn, fmt::format("gripperd running {} times (pids {}): only one owns the ports and the "
                                               "serial line; stop the others",
                                               daemons.size(), joinPids(daemons)));
    }
    for (const Process& d : daemons) checkRevision(report, procRoot, d, nameOf(d, daemons));
}

// Two processes driving one RS485 line garble each other's frames: whoever else
// holds the device open is the first suspect.
void checkDevice(Report& report, const DoctorSettings& s, const std::vector<Process>& all) {
    struct stat st {};
    // A device that is missing ends this check; no process scan is done.
    if (::stat(s.device.c_str(), &st) != 0) {
        report.line(Verdict::Fail,
                    fmt::format("{} missing: the tool flange's serial device; is tool communication enabled on the "
                                "robot? A unit with DeviceAllow= must allow it",
                                s.device));
        return;
    }
    // Descriptor links show resolved paths, so both the given path and its realpath are matched.
    // realpath allocates its result, which is why it is freed right after.
    std::vector<std::string> names = {s.device};
    if (char* real = ::realpath(s.device.c_str(), nullptr)) {
        names.emplace_back(real);
        std::free(real);
    }
    // A pseudo-terminal standing in for the line (a simulated gripper) has its
    // other end in the process that holds its master: that one is no second
    // master on the line.
    const std::string& resolved = names.back();
    const size_t slash = resolved.rfind('/');
    // For "/dev/pts/3" the last slash is at 8 and the five characters from 4 are "/pts/", so
    // pseudo is true and ptyIndex is "3". The slash >= 4 test keeps slash - 4 from going below
    // zero.
    const bool pseudo = slash != std::string::npos && slash >= 4 && resolved.compare(slash - 4, 5, "/pts/") == 0;
    const std::string ptyIndex = pseudo ? resolved.substr(slash + 1) : "";
    std::vector<Process> daemonHolders, otherHolders, farEnds;
    // Counts processes whose descriptor directory is closed to us. Such a process yields no
    // descriptors, so it can never be found holding the device.
    size_t unreadable = 0;
    bool daemonUnreadable = false;
    for (const Process& p : all) {
        const std::string fdDir = s.procRoot + "/" + p.pid + "/fd";
        int error = 0;
        const std::vector<std::string> fds = entriesOf(fdDir, &error);
        if (notPermitted(error)) {
            ++unreadable;
            daemonUnreadable = daemonUnreadable || p.comm == kDaemonName;
        }
        bool holds = false, holdsMaster = false;
        for (const std::string& fd : fds) {
            char buf[PATH_MAX];
            // readlink adds no terminating NUL; the length it returns bounds the string, and one
            // byte is held back.
            const ssize_t n = ::readlink((fdDir + "/" + fd).c_str(), buf, sizeof buf - 1);
            if (n <= 0) continue;
            const std::string target(buf, static_cast<size_t>(n));
            holds = holds || std::find(names.begin(), names.end(), target) != names.end();
            // A process counts as the far end only if its master's index matches this terminal's.
            if (pseudo && target.ends_with("/ptmx")) {
                // The kernel names the master's terminal; without that line, any
                // master counts.
                const std::string info = readWhole(s.procRoot + "/" + p.pid + "/fdinfo/" + fd).content;
                // The offset 10 is the length of "tty-index:". Going through strtoul and to_string
                // drops leading spaces before the number is compared with ptyIndex.
                const size_t at = info.find("tty-index:");
                holdsMaster = holdsMaster || at == std::string::npos ||
                              std::to_string(std::strtoul(info.c_str() + at + 10, nullptr, 10)) == ptyIndex;
            }
        }
        // A process is sorted into a group only if it has the device itself open. One that holds
        // just the matching master never reaches the lists below.
        if (!holds) continue;
        // The daemon is recognised by name alone, so it never counts as a second master, whatever
        // else it holds.
        if (p.comm == kDaemonName) {
            daemonHolders.push_back(p);
        } else {
            (holdsMaster ? farEnds : otherHolders).push_back(p);
        }
    }
    std::string farEnd;
    for (const Process& p : farEnds) {
        farEnd += fmt::format("; pid {} ({}) holds the other end of its pseudo-terminal", p.pid, p.comm);
    }
    // The outcomes are checked in order of precedence: a foreign holder fails; the daemon holding
    // the device is ok; unreadable processes warn; a daemon that runs without holding the device
    // warns; no daemon at all is ok. Only the ok lines mention the far ends.
    if (!otherHolders.empty()) {
        std::string who;
        for (const Process& p : otherHolders)
            who += fmt::format("{}pid {} ({})", who.empty() ? "" : ", ", p.pid, p.comm);
        report.line(Verdict::Fail, fmt::format("{} held open by {}: two masters on one line garble each other; stop it",
                                               s.device, who));
    } else if (!daemonHolders.empty()) {
        report.line(Verdict::Ok, fmt::format("{} present, held open by gripperd (pid {}){}", s.device,
                                             joinPids(daemonHolders), farEnd));
    } else if (unreadable > 0) {
        report.line(Verdict::Warn,
                    fmt::format("{} present; who holds it open is unknown: the open files of {} processes{} are "
                                "readable by root only (sudo gripperctl doctor)",
                                s.device, unreadable, daemonUnreadable ? ", gripperd's among them," : ""));
    } else if (std::any_of(all.begin(), all.end(), [](const Process& p) { return p.comm == kDaemonName; })) {
        report.line(Verdict::Warn, fmt::format("{} present, but gripperd does not hold it open: it opens it at start "
                                               "(journalctl -u gripperd says why it could not)",
                                               s.device));
    } else {
        report.line(Verdict::Ok, s.device + " present, held open by no process" + farEnd);
    }
}

// Empty elements stand for the current directory, so "/usr/bin::/opt" tries /usr/bin, then ".",
// then /opt, and an empty PATH tries only ".". A candidate must be a regular file that access()
// reports as executable.
std::optional<std::string> findOnPath(std::string_view name, std::string_view path) {
    while (true) {
        const size_t colon = path.find(':');
        std::string dir(path.substr(0, colon));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + std::string(name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        path.remove_prefix(colon + 1);
    }
}

// The daemon's own PATH, which a service's unit sets, not the shell's; nothing
// when it cannot be read, with the reason.
std::optional<std::string> daemonPath(const std::string& procRoot, const Process& daemon, std::string& why) {
    // environ holds the process's environment as NUL-terminated entries.
    const FileRead environ = readWhole(procRoot + "/" + daemon.pid + "/environ");
    if (environ.error) {
        // `why` is filled in only on failure, so that the caller can say why the daemon's PATH is
        // unknown.
        why = notPermitted(environ.error) ? "reading it needs root or the gripperd user" : "not readable";
        return std::nullopt;
    }
    size_t at = 0;
    while (at < environ.content.size()) {
        // The last entry may have no NUL; min turns npos into the string's end.
        const size_t end = std::min(environ.content.find('\0', at), environ.content.size());
        const std::string_view var(environ.content.data() + at, end - at);
        // The first PATH= entry is the one used.
        if (var.starts_with("PATH=")) return std::string(var.substr(5));
        at = end + 1;
    }
    // A daemon with no PATH variable is judged by the fallback search path.
    return std::string(kDefaultSearchPath);
}

// The program on the PATH of one daemon, or on gripperctl's when that is unknown.
void checkSettingsProgramOf(Report& report, const DoctorSettings& s, const Process* daemon, const std::string& who) {
    const std::string name = SETTINGS_PROGRAM;
    const auto ours = findOnPath(name, s.path);
    constexpr std::string_view kWithout = "without it gripperd allows no manual control and refuses status and batch";
    // This default remains only when no daemon is passed; daemonPath overwrites it otherwise.
    std::string why = "gripperd is not running";
    const auto theirs = daemon ? daemonPath(s.procRoot, *daemon, why) : std::nullopt;
    // With the daemon's PATH unknown, only gripperctl's own PATH can be judged.
    if (!theirs) {
        if (ours) {
            report.line(Verdict::Ok, fmt::format("{} on your PATH: {} ({}'s PATH unknown: {})", name, *ours, who, why));
        } else {
            report.line(Verdict::Fail, fmt::format("{} not found on your PATH ({}'s PATH unknown: {}): install it; {}",
                                                   name, who, why, kWithout));
        }
        return;
    }
    // Once the daemon's PATH is known, it alone decides; our own PATH only shapes the advice in
    // the failure message.
    if (const auto found = findOnPath(name, *theirs)) {
        report.line(Verdict::Ok, fmt::format("{} on {}'s PATH: {}", name, who, *found));
    } else if (ours) {
        report.line(Verdict::Fail, fmt::format("{} on your PATH ({}) but not on {}'s ({}): set PATH in its unit "
                                               "(Environment=PATH=...); {}",
                                               name, *ours, who, *theirs, kWithout));
    } else {
        report.line(Verdict::Fail, fmt::format("{} not found on {}'s PATH ({}) nor yours: install it; {}", name, who,
                                               *theirs, kWithout));
    }
}

// Without a daemon, the program is checked once against our PATH; otherwise once for each daemon.
void checkSettingsProgram(Report& report, const DoctorSettings& s, const std::vector<Process>& daemons) {
    if (daemons.empty()) return checkSettingsProgramOf(report, s, nullptr, std::string(kDaemonName));
    for (const Process& d : daemons) checkSettingsProgramOf(report, s, &d, nameOf(d, daemons));
}

// One message on a connection of its own; the reply and how long it took.
struct Asked {
    Result<std::string> reply;
    std::chrono::milliseconds took{};
    // Holds the connection only when the reply was received, so that a follow-up query can use it.
    DaemonConnection conn;
};

// The time taken covers connect, send and receive, and it is measured whether the exchange
// succeeds or fails.
Asked ask(const DoctorSettings& s, uint16_t port, std::string_view message, ReplyForm form) {
    const auto start = std::chrono::steady_clock::now();
    Asked a{{{}, {}}, {}, {}};
    auto conn = DaemonConnection::open({s.host, port}, s.waits);
    if (!conn.ok()) {
        a.reply = {{}, conn.error};
    } else if (Error err = conn.value.send(message)) {
        a.reply = {{}, err};
    } else {
        a.reply = conn.value.receive(form);
        a.conn = std::move(conn.value);
    }
    a.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return a;
}

// Everything up to the first newline, or the whole text if it has none.
std::string firstLine(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

void portNotAnswering(Report& report, uint16_t port, const Error& err) {
    report.line(Verdict::Fail, fmt::format("port {} not answering: {}", port, err.text()));
}

// True for a reply that carries no state: the flags field is exactly the not-handled flag, and
// every field from the second on is zero.
bool onlyNotHandled(const RecordFields& f) {
    return f[kFeedbackFlags] == FEEDBACK_FLAG_UNHANDLED &&
           std::all_of(f.begin() + 1, f.end(), [](uint32_t v) { return v == 0; });
}

// The port's state as the IO-Link thread last saw it, and the gripper's status.
void reportIolState(Report& report, const RecordFields& f) {
    // One field packs the port status, the port error code and the daemon flag as bytes 0, 1 and
    // 2, as byteOf picks them.
    const uint32_t port = f[kIoLinkDaemonAndPortStatus];
    const uint32_t status = byteOf(port, 0), error = byteOf(port, 1), thread = byteOf(port, 2);
    // Ok needs both the run status and no error. A daemon flag at or above the daemon-fail code
    // fails; anything else warns.
    const Verdict v = status == DEVICE_STATUS_IOLINK_RUN && error == DEVICE_ERROR_CODE_NO_ERROR ? Verdict::Ok
                      : thread >= DEVICE_ERROR_CODE_DAEMON_FAIL                                 ? Verdict::Fail
                                                                                                : Verdict::Warn;
    report.line(v, fmt::format("IO-Link port status {} {}, port error code {} {}, daemon flag {} {}", status,
                               portStatusName(status), error, portErrorName(error), thread, daemonFlagName(thread)));
    report.more(fmt::format("StatusWord 0x{:04X} {}  DeviceId {}  VendorId {}", f[kStatusWord],
                            describeBits(f[kStatusWord], iolStatusWordBits()), f[kDeviceId], f[kVendorId]));
}

void checkPorts(Report& report, const DoctorSettings& s) {
    // Never refused, and changes nothing on this port.
    constexpr std::string_view kHarmless = R"({"Command":"getRobotSettings"})";
    const Asked oneShot = ask(s, s.oneShotPort, kHarmless, ReplyForm::Json);
    if (!oneShot.reply.ok()) {
        portNotAnswering(report, s.oneShotPort, oneShot.reply.error);
    } else if (const Decoded d = decodeReply(ReplyForm::Json, oneShot.reply.value); d.outcome != Outcome::Success) {
        report.line(Verdict::Fail,
                    fmt::format("port {} answers, but not as gripperd does: {}", s.oneShotPort, firstLine(d.text)));
    } else {
        report.line(Verdict::Ok, fmt::format("port {} answering ({} ms)", s.oneShotPort, oneShot.took.count()));
    }

    // The long-lived port knows no robot query: it answers with the record a name
    // it does not handle gets, and changes no mode (it does reset the check
    // time-out to its default, as every message on that port does).
    Asked longLived = ask(s, s.longLivePort, kHarmless, ReplyForm::StateRecord);
    if (!longLived.reply.ok()) {
        portNotAnswering(report, s.longLivePort, longLived.reply.error);
        return;
    }
    // A reply of any other length cannot be parsed as a record, so it is shown decoded instead.
    if (longLived.reply.value.size() != kRecordSize) {
        report.line(Verdict::Fail,
                    fmt::format("port {} answers, but not as gripperd does: {}", s.longLivePort,
                                firstLine(decodeReply(ReplyForm::StateRecord, longLived.reply.value).text)));
        return;
    }
    const RecordFields record = parseRecord(longLived.reply.value);
    // If the record has state in it, that state is shown without a further query.
    const bool carriesState = !onlyNotHandled(record);
    // The --iol-state hint is added only when it would show something more, that is, when the
    // record carries no state and the flag is off.
    report.line(Verdict::Ok, fmt::format("port {} answering ({} ms){}", s.longLivePort, longLived.took.count(),
                                         carriesState || s.readIolState
                                             ? ""
                                             : "; --iol-state also reads the IO-Link state (this hands the serial "
                                               "line to the IO-Link thread)"));
    if (carriesState) {
        reportIolState(report, record);
    } else if (s.readIolState) {
        // Reuses the connection ask() kept open on the long-lived port.
        auto state = readIolState(longLived.conn);
        if (state.ok()) {
            reportIolState(report, state.value);
        } else {
            report.line(Verdict::Fail, "IO-Link state: " + state.error.text() + "; journalctl -u gripperd");
        }
    }
}

}  // namespace

// An unset PATH becomes empty, and findOnPath then searches only the current directory.
DoctorSettings::DoctorSettings()
    : device(SERIAL_DEVICE),
      path(std::getenv("PATH") ? std::getenv("PATH") : ""),
      oneShotPort(PORT),
      longLivePort(LONG_LIVE_PORT) {}

// The process list is read once and shared by the checks. The ports are asked even when no daemon
// was found, since something else may be listening on them.
int runDoctor(const DoctorSettings& s, Io& io) {
    Report report(io);
    const std::vector<Process> all = processes(s.procRoot);
    std::vector<Process> daemons;
    std::copy_if(all.begin(), all.end(), std::back_inserter(daemons),
                 [](const Process& p) { return p.comm == kDaemonName; });
    checkDaemons(report, s.procRoot, daemons);
    checkDevice(report, s, all);
    checkSettingsProgram(report, s, daemons);
    checkPorts(report, s);
    return report.failed() ? kExitFailed : kExitOk;
}

}  // namespace gripperd::ctl
