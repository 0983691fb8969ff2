// gripperctl doctor against a scratch directory playing /proc, a plain file
// playing the serial device and stand-ins for the daemon's two ports.
#include "doctor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "hex_bytes.h"
#include "scripted_server.h"
#include "version.h"

using namespace gripperd::ctl;
using gripperd::UniqueFd;
using gripperd::testing::fromHex;
using gripperd::testing::listenOnLoopback;
using gripperd::testing::ScriptedServer;
namespace fs = std::filesystem;

// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace doctor_test {
namespace {

// The one-shot port's reply to the settings request, ending with a newline.
const std::string kSettingsReply = R"({"Command":"getRobotSettings","ResponseSuccess":"1","RobotPowerOn":1})"
                                   "\n";
// The long-lived port answers doctor's harmless request with this reply: the hex prefix followed
// by 64 zero bytes.
const std::string kNotHandled = fromHex("80000000") + std::string(64, '\0');
// The port in its run state (66), no error, the IO-Link thread running (96).
const std::string kRunningPortRecord = fromHex(
    "0100420F 00020406 000001A5 00001003 00000000 00000FA0 00000001 00000003 00000064"
    "0000002C 00000032 00000064 0000006E 00000F96 00000FA0 00600042 00020406");
// The only request either port may receive, unless the IO-Link state is asked for.
const std::string kHarmless = R"({"Command":"getRobotSettings"})";

// Parent folders are made first so nested /proc paths can be written in one call. Binary mode
// keeps the NUL separators of environ intact.
void write(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// A machine as doctor sees it: gripperd (pid 100) running in its working
// directory with two debug logs, holding the device; an editor (pid 200) holding
// nothing; the settings program on both PATHs.
struct Machine {
    fs::path root;
    DoctorSettings settings;

    Machine() {
        char templ[] = "/tmp/doctor_test.XXXXXX";
        root = ::mkdtemp(templ);
        settings.procRoot = root / "proc";
        settings.device = root / "ttyTool";
        // The second PATH folder is never created, so doctor has to cope with a folder that does
        // not exist.
        settings.path = (root / "bin").string() + ":" + (root / "nothing").string();
        settings.waits.socket = std::chrono::milliseconds(2000);
        write(settings.device, "");
        addProgram(root / "bin");
        addProgram(root / "daemon-bin");
        addProcess("100", "gripperd");
        // Only the newest log, debugK_1000, carries gripperctl's own revision. Because
        // "debugK_1000" sorts before "debugK_900" as text, the AllOk case passes only if doctor
        // picks that log by number rather than by name.
        const std::string revision(gripperctlVersion().substr(0, gripperctlVersion().find('+')));
        write(root / "daemon-cwd/K_LOGS/rs485DebugK/debugK_900.klog", "2026/01/01 10:00:00 Revision: 100000000000\n");
        write(root / "daemon-cwd/K_LOGS/rs485DebugK/debugK_1000.klog",
              "2026/01/02 10:00:00 Start Logging session ...\n2026/01/02 10:00:00 Revision: " + revision + "\n");
        // Doctor reaches the daemon's logs through its cwd link.
        fs::create_directory_symlink(root / "daemon-cwd", proc() / "100/cwd");
        // The literal holds an embedded NUL, so its length is given: "HOME=/" (6) plus NUL (1)
        // plus "PATH=" (5) makes 12. The path that follows ends with one more NUL.
        write(proc() / "100/environ",
              std::string("HOME=/\0PATH=", 12) + (root / "daemon-bin").string() + std::string("\0", 1));
        holdDevice("100");
        // The editor has only fd 0 on /dev/null, so it holds nothing of interest.
        addProcess("200", "vi");
    }
    ~Machine() { fs::remove_all(root); }

    fs::path proc() const { return settings.procRoot; }

    void addProcess(const std::string& pid, const std::string& comm) {
        write(proc() / pid / "comm", comm + "\n");
        fs::create_directories(proc() / pid / "fd");
        // Every process gets one descriptor that does not point at the device, so doctor must look
        // past it.
        fs::create_symlink("/dev/null", proc() / pid / "fd/0");
    }
    // Always fd 7; a second call for the same pid fails because the link already exists.
    void holdDevice(const std::string& pid) { fs::create_symlink(settings.device, proc() / pid / "fd/7"); }
    static void addProgram(const fs::path& dir) {
        write(dir / "python", "#!/bin/sh\n");
        // The script must be executable for a PATH search to count it.
        fs::permissions(dir / "python", fs::perms::owner_all);
    }
};

struct Ran {
    int status;
    std::string out;
};

Ran runOn(const DoctorSettings& settings) {
    std::istringstream in;
    std::ostringstream out, err;
    Io io{in, out, err};
    const int status = runDoctor(settings, io);
    // Every report goes to standard output; anything on standard error fails the test.
    EXPECT_EQ(err.str(), "");
    return {status, out.str()};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "{device}" in an expected line stands for the scratch device's path.
std::string withDevice(std::string line, const std::string& device) {
    // 8 is the length of "{device}". Only the first occurrence is replaced.
    if (const size_t at = line.find("{device}"); at != std::string::npos) line.replace(at, 8, device);
    return line;
}

TEST(Doctor, OneLinePerCheckAndTheStatusOfTheWorst) {
    const struct {
        const char* name;
        // Runs on a fresh Machine after the ports are set, so a case can also override settings
        // such as the device path.
        std::function<void(Machine&)> breakIt;
        // False leaves the one-shot port with no listener.
        bool oneShotAnswers;
        bool iolState;  // doctor --iol-state
        int status;
        std::vector<std::string> expected;  // beginnings of lines that must be there
    } cases[] = {
        {"AllOk",
         [](Machine&) {},
         true,
         false,
         0,
         {"ok    gripperd running (pid 100)", "ok    gripperd revision ",
          "ok    {device} present, held open by gripperd (pid 100)",
          "ok    python on gripperd's PATH: ", "ok    port "}},
        {"DaemonMissing",
         [](Machine& m) { fs::remove_all(m.proc() / "100"); },
         true,
         false,
         1,
         {"FAIL  gripperd is not running; start it: systemctl start gripperd (journalctl -u gripperd says why it "
          "stopped)",
          "ok    gripperctl ", "ok    {device} present, held open by no process", "ok    python on your PATH: "}},
        {"TwoDaemons",
         [](Machine& m) { m.addProcess("101", "gripperd"); },
         true,
         false,
         0,
         {"warn  gripperd running 2 times (pids 100, 101)", "ok    gripperd (pid 100) revision ",
          "warn  gripperd (pid 101)'s revision unknown", "ok    python on gripperd (pid 100)'s PATH: "}},
        {"OldDaemonStillRunning",
         [](Machine& m) { fs::remove(m.root / "daemon-cwd/K_LOGS/rs485DebugK/debugK_1000.klog"); },
         true,
         false,
         0,
         {"warn  gripperd runs revision 100000000000, gripperctl is "}},
        {"DeviceMissing",
         [](Machine& m) { fs::remove(m.settings.device); },
         true,
         false,
         1,
         {"FAIL  {device} missing: the tool flange's serial device"}},
        {"DeviceHeldByAnother",
         [](Machine& m) { m.holdDevice("200"); },
         true,
         false,
         1,
         {"FAIL  {device} held open by pid 200 (vi): two masters on one line"}},
        // A simulated gripper behind a pseudo-terminal holds its other end.
        {"DeviceIsAPseudoTerminal",
         [](Machine& m) {
             m.settings.device = m.root / "pts/5";
             write(m.settings.device, "");
             write(m.root / "pts/ptmx", "");
             // The old fd 7 link must go before holdDevice makes it again toward the new path.
             fs::remove(m.proc() / "100/fd/7");
             m.holdDevice("100");
             m.addProcess("300", "gripper-sim");
             m.holdDevice("300");
             fs::create_symlink(m.root / "pts/ptmx", m.proc() / "300/fd/8");
             // tty-index 5 matches pts/5, tying the ptmx descriptor to this device. Pid 300 then
             // counts as the other end rather than a second master, and the status stays 0.
             write(m.proc() / "300/fdinfo/8", "pos:\t0\nflags:\t02\ntty-index:\t5\n");
         },
         true,
         false,
         0,
         {"ok    {device} present, held open by gripperd (pid 100); pid 300 (gripper-sim) holds the other end of its "
          "pseudo-terminal"}},
        {"SettingsProgramNowhere",
         [](Machine& m) {
             fs::remove(m.root / "bin/python");
             // With python gone from both folders the failure names the daemon's PATH. Removing it
             // only from daemon-bin, as the next case does, names the user's.
             fs::remove(m.root / "daemon-bin/python");
         },
         true,
         false,
         1,
         {"FAIL  python not found on gripperd's PATH ("}},
        {"SettingsProgramOnlyOnTheShellsPath",
         [](Machine& m) { fs::remove(m.root / "daemon-bin/python"); },
         true,
         false,
         1,
         {"FAIL  python on your PATH ("}},
        {"PortNotAnswering", [](Machine&) {}, false, false, 1, {"FAIL  port "}},
        {"IolStateOnRequest",
         [](Machine&) {},
         true,
         true,
         0,
         {"ok    IO-Link port status 66 IOLINK_RUN, port error code 0 NO_ERROR, daemon flag 96 DAEMON_RUNS_IOLINK",
          "      StatusWord 0x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        std::optional<ScriptedServer> oneShot;
        if (c.oneShotAnswers) {
            oneShot.emplace(std::vector<ScriptedServer::Reply>{{kSettingsReply}}, true);
            m.settings.oneShotPort = static_cast<uint16_t>(std::stoi(oneShot->port()));
        } else {
            UniqueFd taken = listenOnLoopback(m.settings.oneShotPort);  // taken, then given back: nobody listens
        }
        // The first reply answers kHarmless. The port record answers the IO-Link request when that
        // is enabled.
        std::vector<ScriptedServer::Reply> longLivedReplies = {{kNotHandled}};
        if (c.iolState) longLivedReplies.push_back({kRunningPortRecord});
        ScriptedServer longLived(longLivedReplies, false);
        m.settings.readIolState = c.iolState;
        m.settings.longLivePort = static_cast<uint16_t>(std::stoi(longLived.port()));
        c.breakIt(m);
        const Ran r = runOn(m.settings);
        // Nothing that changes the daemon's mode, unless asked to read the IO-Link state.
        if (oneShot) {
            // Only when a one-shot server exists can its traffic be checked.
            EXPECT_EQ(oneShot->received(), std::vector<std::string>{kHarmless});
        }
        std::vector<std::string> sent = {kHarmless};
        if (c.iolState) sent.push_back(R"({"Command":"iolHub_getGripperState_Num"})");
        EXPECT_EQ(longLived.received(), sent);
        const std::vector<std::string> lines = linesOf(r.out);
        for (const std::string& expected : c.expected) {
            const std::string want = withDevice(expected, m.settings.device);
            EXPECT_TRUE(
                std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(want); }))
                << "no line starting \"" << want << "\" in:\n"
                << r.out;
        }
        for (const std::string& line : lines) {
            // Each line starts with a six-character status column or is the StatusWord
            // continuation of the IO-Link line.
            EXPECT_TRUE(line.starts_with("ok    ") || line.starts_with("warn  ") || line.starts_with("FAIL  ") ||
                        line.starts_with("      StatusWord"))
                << line;
        }
        // Warnings still give status 0, as TwoDaemons shows, so only the absence of FAIL is
        // checked here.
        if (c.status == 0) {
            EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.status, c.status) << r.out;
    }
}

}  // namespace
}  // namespace doctor_test
