// The robot side misbehaving against the real daemon: a controller whose
// primary interface sends wrong messages, closes or says nothing, and a settings
// program that hangs, fails or prints rubbish or too much. One table of faults,
// run twice: with the daemon serving (what it answers about the robot, what it
// refuses, and that it keeps no thread, descriptor or process of the fault), and
// through a shutdown that meets the fault under way.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_with_sim.h"
#include "eventually.h"
#include "feedback_packet.h"
#include "krelioTypes/constants.h"
#include "primary_interface_server.h"
#include "proc_self.h"
#include "settings_program.h"
#include "tcp_client.h"

using namespace std::chrono_literals;
using gripperd::robotsim::Behaviour;
using gripperd::robotsim::BehaviourSetting;
using gripperd::robotsim::RobotValues;
using gripperd::robotsim::SettingsProgramBehaviour;
using gripperd::testing::eventually;
using gripperd::testing::exchange;
using gripperd::testing::kOneShotPort;
using gripperd::testing::packet;

namespace robot_faults {
namespace {

// ---- the robot ---------------------------------------------------------------------

// Before a fault both sides report the same robot: powered, 24 V on the tool, tool
// communication on, no program running; the permission bits of that are 1 + 4 + 8.
const std::string kRobotList = "[1, 24, 1, 0, 0.0, 0.0]\n";
constexpr int kRobotPermission = 13;

SettingsProgramBehaviour reports(const std::string& output) {
    SettingsProgramBehaviour program;
    program.output = output;
    return program;
}

// The four fields of the record that the settings poll writes.
struct RobotSettings {
    int power = 1;
    int voltage = 24;
    int program = 0;
    int toolCommunication = 1;
};

// The controller's values during a fault: the same robot, with tool settings unlike
// the default ones in every field shown, so that each sub-package taken in shows.
RobotValues faultValues() {
    RobotValues v;
    v.ControlMode = 2;
    v.AnalogInputRange0 = 1;
    v.AnalogInputRange1 = 2;
    v.BaudRate = 9600;
    v.Parity = 2;
    v.StopBits = 2;
    v.ToolOutputMode = 1;
    v.ToolModeDigitalOutput0 = 1;
    v.ToolModeDigitalOutput1 = 2;
    return v;
}

// `before` with the fields of the sub-packages in `taken` from `after`.
RobotValues takeSubPackages(RobotValues before, const RobotValues& after, const std::set<uint8_t>& taken) {
    if (taken.count(0)) before.ControlMode = after.ControlMode;
    if (taken.count(2)) {
        before.AnalogInputRange0 = after.AnalogInputRange0;
        before.AnalogInputRange1 = after.AnalogInputRange1;
    }
    if (taken.count(11)) {
        before.BaudRate = after.BaudRate;
        before.Parity = after.Parity;
        before.StopBits = after.StopBits;
    }
    if (taken.count(12)) {
        before.ToolOutputMode = after.ToolOutputMode;
        before.ToolModeDigitalOutput0 = after.ToolModeDigitalOutput0;
        before.ToolModeDigitalOutput1 = after.ToolModeDigitalOutput1;
    }
    return before;
}

// The record as clients see it: "getRobotSettings", and the control mode from
// "getRobotStatus", which is "refused" while a program runs.
using RecordView = std::map<std::string, std::string>;

RecordView expectedRecord(const RobotSettings& s, const RobotValues& tool) {
    auto text = [](auto value) { return std::to_string(value); };
    return {
        {"RobotPowerOn", text(s.power)},
        {"ToolOutputVoltage", text(s.voltage)},
        {"RobotProgramRunning", text(s.program)},
        {"SerialCommEnabled", text(s.toolCommunication)},
        {"RobotControlMode", s.program == 1 ? "refused" : text(tool.ControlMode)},
        {"ToolAIRange0", text(tool.AnalogInputRange0)},
        {"ToolAIRange1", text(tool.AnalogInputRange1)},
        {"SerialCommBaudrate", text(tool.BaudRate)},
        {"SerialCommParity", text(tool.Parity)},
        {"SerialCommStopBits", text(tool.StopBits)},
        {"ToolOutputMode", text(tool.ToolOutputMode)},
        {"ToolModeDigitalOutput0", text(tool.ToolModeDigitalOutput0)},
        {"ToolModeDigitalOutput1", text(tool.ToolModeDigitalOutput1)},
    };
}

// The value of "key" in a flat JSON reply, as written.
std::string jsonValue(const std::string& reply, const std::string& key) {
    const std::string start = "\"" + key + "\":";
    const size_t at = reply.find(start);
    if (at == std::string::npos) return "<missing>";
    const size_t from = at + start.size();
    return reply.substr(from, reply.find_first_of(",}", from) - from);
}

// ---- the faults --------------------------------------------------------------------

// What the primary-interface reader does with the controller's fault.
enum class Reader {
    idle,          // no run: the fault is the settings program's
    keepsReading,  // no message decodes: the run goes on, each failure sets the permission to 0
    decodes,       // wrong messages between good ones: the run ends with a good one
    givesUp,       // the connection fails: after its pause, ProgramRunning 3
};

struct RobotFault {
    const char* name = "";
    Reader reader = Reader::idle;
    BehaviourSetting controller;
    std::set<uint8_t> taken;  // sub-packages a failing decode takes in before it fails
    // The settings program during the fault, what the poll makes of it (the
    // record's four fields and the permission) and the line it prints.
    SettingsProgramBehaviour settings = reports(kRobotList);
    RobotSettings record;
    int permission = kRobotPermission;
    std::string pollLine;
    bool programHangs = false;
};

void PrintTo(const RobotFault& f, std::ostream* os) { *os << f.name; }

RobotFault readerFault(const char* name, Reader reader, BehaviourSetting controller, std::set<uint8_t> taken = {}) {
    RobotFault f;
    f.name = name;
    f.reader = reader;
    f.controller = controller;
    f.taken = std::move(taken);
    if (reader == Reader::givesUp) {
        // The settings program fails too (a controller that is down takes its
        // settings with it), so the reader's ProgramRunning stays to be seen.
        f.settings.exitStatus = 1;
        f.record.program = 3;
        f.permission = 0;
        f.pollLine = "exit status 1\n";
    }
    return f;
}

RobotFault settingsFault(const char* name, SettingsProgramBehaviour settings, RobotSettings record, int permission,
                         std::string pollLine = "") {
    RobotFault f;
    f.name = name;
    f.settings = std::move(settings);
    f.record = record;
    f.permission = permission;
    f.pollLine = std::move(pollLine);
    return f;
}

// A robot that is not the one before: a program runs, the robot is off.
const std::string kOtherRobotList = "[2, 0, 0, 0, 1.0, 1.0]\n";

SettingsProgramBehaviour hangs() {
    SettingsProgramBehaviour program = reports(kOtherRobotList);
    program.hang = true;
    return program;
}

SettingsProgramBehaviour failsWithTraceback() {
    SettingsProgramBehaviour program = reports(kOtherRobotList);
    program.stderrText =
        "Traceback (most recent call last):\n  File \"<string>\", line 1, in <module>\n"
        "socket.error: [Errno 111] Connection refused\n";
    program.exitStatus = 3;
    return program;
}

// A list, then a megabyte of warnings on standard error (with no ", " in them).
SettingsProgramBehaviour printsTooMuch() {
    SettingsProgramBehaviour program = reports("[2, 24, 1, 0, 0.0, 0.0]\n");
    for (int i = 0; i < 30000; ++i) program.stderrText += "Warning: the controller answered late\n";
    return program;
}

SettingsProgramBehaviour printsTooManyValues() {
    std::string list = "[";
    for (int i = 0; i < 100000; ++i) list += "1, ";
    return reports(list + "1]\n");
}

RobotFault hangingProgram() {
    // The poll waits for the program up to its time limit; until then nothing
    // changes, after it the run counts as failed.
    RobotFault f = settingsFault("SettingsProgramHangs", hangs(), {}, 0,
                                 std::string(krelioTypes::SETTINGS_PROGRAM) + ": no answer within " +
                                     std::to_string(krelioTypes::SETTINGS_PROGRAM_TIME_LIMIT.count()) + " ms, ended\n");
    f.programHangs = true;
    return f;
}

const std::vector<RobotFault> kRobotFaults = {
    readerFault("OtherMessageTypeOnly", Reader::keepsReading, {.kind = Behaviour::otherType}),
    readerFault("OtherMessageTypeMixedIn", Reader::decodes, {.kind = Behaviour::otherType, .mixed = true}),
    readerFault("LengthFieldLongerThanTheMessage", Reader::keepsReading,
                {.kind = Behaviour::wrongLength, .lengthError = 3}),
    readerFault("LengthFieldShorterThanTheMessage", Reader::keepsReading,
                {.kind = Behaviour::wrongLength, .lengthError = -7}),
    readerFault("SubPackageShorterThanItsHeader", Reader::keepsReading,
                {.kind = Behaviour::shortSubPackage, .shortLength = 3}),
    readerFault("SubPackageOfLengthZero", Reader::keepsReading, {.kind = Behaviour::shortSubPackage, .shortLength = 0}),
    readerFault("SubPackageShorterThanItsFields", Reader::keepsReading, {.kind = Behaviour::shortFields}, {0, 2}),
    readerFault("ToolModeMissing", Reader::keepsReading, {.kind = Behaviour::missingToolMode}, {0, 2, 11}),
    readerFault("MessageLargerThanTheReceiveBuffer", Reader::keepsReading, {.kind = Behaviour::oversized}),
    readerFault("LargeMessagesMixedIn", Reader::decodes, {.kind = Behaviour::oversized, .mixed = true}),
    readerFault("MessagesJoinedInOneRead", Reader::keepsReading, {.kind = Behaviour::joined}),
    readerFault("ControllerClosesTheConnection", Reader::givesUp, {.kind = Behaviour::closeConnection}),
    readerFault("ControllerSilent", Reader::givesUp, {.kind = Behaviour::silence}),
    hangingProgram(),
    settingsFault("SettingsProgramFails", failsWithTraceback(), {}, 0, "exit status 3\n"),
    settingsFault("SettingsProgramPrintsRubbish", reports(std::string("<\0\xff rubbish>\n", 13)), {}, 0),
    // Six values, but not in the forms counted: neither "2" nor "24".
    settingsFault("SettingsProgramPrintsValuesInOtherForms", reports("[2.0, 24.0, 3, 0, 0.0, 0.0]\n"),
                  {.power = 1, .voltage = 0, .program = 0, .toolCommunication = 1}, 9),
    // Still six values; the last one runs on into the warnings.
    settingsFault("SettingsProgramPrintsTooMuch", printsTooMuch(),
                  {.power = 1, .voltage = 24, .program = 1, .toolCommunication = 0}, 7),
    settingsFault("SettingsProgramPrintsTooManyValues", printsTooManyValues(), {}, 0),
};

// ---- the daemon as seen from outside -----------------------------------------------

// What the daemon holds: descriptors, threads and child processes (zombies too).
struct Held {
    size_t descriptors = 0;
    size_t threads = 0;
    std::vector<pid_t> children;

    bool operator==(const Held& o) const {
        return descriptors == o.descriptors && threads == o.threads && children.size() == o.children.size();
    }
};

std::ostream& operator<<(std::ostream& os, const Held& h) {
    return os << h.descriptors << " descriptors, " << h.threads << " threads, " << h.children.size() << " children";
}

// The state letter and parent of a process, from /proc/<pid>/stat; nothing once it is gone.
std::optional<std::pair<char, pid_t>> processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return std::nullopt;
    const size_t end = text.rfind(')');  // the command name may hold anything
    if (end == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(end + 1));
    char state = '?';
    pid_t parent = 0;
    rest >> state >> parent;
    return std::pair{state, parent};
}

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return children;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        const auto state = processState(static_cast<pid_t>(pid));
        if (state && state->second == parent) children.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return children;
}

bool stillRuns(pid_t pid) {
    const auto state = processState(pid);
    return state && state->first != 'Z';
}

Held held(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    return {gripperd::testing::countDirectoryEntries((proc + "/fd").c_str()),
            gripperd::testing::countDirectoryEntries((proc + "/task").c_str()), childrenOf(pid)};
}

class RobotSide : public gripperd::testing::DaemonWithSim {
protected:
    void setSettings(const SettingsProgramBehaviour& program) {
        ASSERT_FALSE(gripperd::robotsim::writeSettingsProgramBehaviour(settingsFile, program).failed());
    }

    // Every "getRobotSettings" goes through here: the first one starts a reader
    // run, and so does every 21st after it.
    std::string askSettings() {
        ++askedSettings_;
        if (askedSettings_ % 21 == 1 && !startingRun_) ADD_FAILURE() << "this question starts a reader run";
        return exchange(kOneShotPort, R"({"Command":"getRobotSettings"})");
    }

    // Starts a reader run, as the controller's record of connections shows. A
    // request that comes while the last run is still ending is dropped; the next
    // trigger is then tried.
    bool startReaderRun() {
        const uint64_t accepted = controller->counters().connectionsAccepted;
        startingRun_ = true;
        for (int attempt = 0; attempt < 3; ++attempt) {
            do (void)askSettings();
            while (askedSettings_ % 21 != 1);
            if (eventually([&] { return controller->counters().connectionsAccepted > accepted; }, 3s)) break;
        }
        startingRun_ = false;
        return controller->counters().connectionsAccepted > accepted;
    }

    // The manual-control permission, from the IO-Link state record; -1 without one.
    static int permission() {
        const std::string record = exchange(kOneShotPort, R"({"Command":"iolHub_getGripperState_Num"})");
        return record.size() == 68 ? static_cast<uint8_t>(record[3]) : -1;
    }

    RecordView record() {
        RecordView view;
        const std::string settings = askSettings();
        for (const char* key :
             {"RobotPowerOn", "ToolOutputVoltage", "RobotProgramRunning", "SerialCommEnabled", "ToolAIRange0",
              "ToolAIRange1", "SerialCommBaudrate", "SerialCommParity", "SerialCommStopBits", "ToolOutputMode",
              "ToolModeDigitalOutput0", "ToolModeDigitalOutput1"}) {
            view[key] = jsonValue(settings, key);
        }
        const std::string status = exchange(kOneShotPort, R"({"Command":"getRobotStatus","SlaveId":1})");
        view["RobotControlMode"] = status == packet(0x80) ? "refused" : jsonValue(status, "RobotControlMode");
        return view;
    }

    // The ProgramRunning each finished reader run printed, in order.
    std::vector<std::string> readerLines() const {
        std::vector<std::string> values;
        const std::string out = daemon->output();
        for (size_t at = out.find("readRobotState30002 "); at != std::string::npos;
             at = out.find("readRobotState30002 ", at + 1)) {
            const size_t end = out.find('\n', at);
            if (end == std::string::npos) break;
            const size_t space = out.rfind(' ', end);
            values.push_back(out.substr(space + 1, end - space - 1));
        }
        return values;
    }

    // What the daemon holds when nothing comes and goes: the least of each over a
    // short while, so a poll or a reply under way is not counted.
    Held heldAtRest() const {
        Held least = held(daemon->pid());
        const auto until = std::chrono::steady_clock::now() + 500ms;
        while (std::chrono::steady_clock::now() < until) {
            const Held now = held(daemon->pid());
            least.descriptors = std::min(least.descriptors, now.descriptors);
            least.threads = std::min(least.threads, now.threads);
            if (now.children.size() < least.children.size()) least.children = now.children;
            std::this_thread::sleep_for(5ms);
        }
        return least;
    }

private:
    int askedSettings_ = 0;
    bool startingRun_ = false;
};

// ---- the daemon serving ------------------------------------------------------------

// How long the daemon may take to follow a robot side that behaves again: a
// settings program that hung before it recovered ends only at its time limit.
constexpr std::chrono::milliseconds kRecoveryPatience = krelioTypes::SETTINGS_PROGRAM_TIME_LIMIT + 10s;

class RobotFaults : public RobotSide, public ::testing::WithParamInterface<RobotFault> {
protected:
    // The fault's own course, while it lasts.
    void duringReaderFault(const RobotFault& fault) {
        const uint64_t accepted = controller->counters().connectionsAccepted;
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(startReaderRun()) << "no reader run reached the controller\n" << daemon->output();
        const RobotValues before;
        switch (fault.reader) {
            case Reader::keepsReading: {
                EXPECT_TRUE(eventually([] { return permission() == 0; }, 10s))
                    << "no failed decode took the permission";
                // A few more wrong messages went out to the reader, as the controller counts them.
                const uint64_t sent = controller->counters().messagesSent;
                ASSERT_TRUE(eventually([&] { return controller->counters().messagesSent >= sent + 10; }, 10s));
                EXPECT_EQ(readerLines().size(), 1u) << "the run ended on wrong messages\n" << daemon->output();
                EXPECT_EQ(controller->clientCount(), 1u);
                EXPECT_EQ(controller->counters().connectionsAccepted, accepted + 1) << "the run connected again";
                EXPECT_EQ(record(), expectedRecord(fault.record, takeSubPackages(before, faultValues(), fault.taken)));
                break;
            }
            case Reader::decodes:
                ASSERT_TRUE(eventually([&] { return readerLines().size() == 2; }, 10s)) << daemon->output();
                EXPECT_EQ(readerLines().back(), "0");
                EXPECT_TRUE(eventually([] { return permission() == kRobotPermission; }));
                EXPECT_EQ(record(), expectedRecord(fault.record, faultValues()));
                break;
            case Reader::givesUp:
                ASSERT_TRUE(eventually([&] { return readerLines().size() == 2; }, 15s)) << daemon->output();
                EXPECT_GE(std::chrono::steady_clock::now() - asked, krelioTypes::PRIMARY_INTERFACE_FAILURE_WAIT - 500ms)
                    << "no pause before the failure is told";
                EXPECT_EQ(readerLines().back(), "3");
                EXPECT_TRUE(daemon->waitForOutput(fault.pollLine, 5s)) << daemon->output();
                EXPECT_TRUE(eventually([&] { return permission() == fault.permission; }));
                EXPECT_EQ(record(), expectedRecord(fault.record, before));
                break;
            case Reader::idle:
                break;
        }
    }

    void duringSettingsFault(const RobotFault& fault, const RecordView& before) {
        if (fault.programHangs) {
            // The one that hangs, not a last run of the program that answers: it
            // is still the same program half a second later.
            std::vector<pid_t> children;
            ASSERT_TRUE(eventually(
                [&] {
                    children = childrenOf(daemon->pid());
                    if (children.size() != 1) return false;
                    std::this_thread::sleep_for(500ms);
                    return childrenOf(daemon->pid()) == children;
                },
                10s))
                << "the next poll did not start the settings program";
            std::ifstream comm("/proc/" + std::to_string(children[0]) + "/comm");
            std::string name;
            std::getline(comm, name);
            EXPECT_EQ(name, krelioTypes::SETTINGS_PROGRAM);
            // It printed another robot before it hung: nothing of that counts yet.
            EXPECT_EQ(permission(), kRobotPermission);
            EXPECT_EQ(record(), before);
            ASSERT_TRUE(daemon->waitForOutput(fault.pollLine, krelioTypes::SETTINGS_PROGRAM_TIME_LIMIT + 5s))
                << daemon->output();
            EXPECT_TRUE(eventually([&] { return !stillRuns(children[0]); }))
                << "the settings program still runs past its time limit";
        } else if (!fault.pollLine.empty()) {
            EXPECT_TRUE(daemon->waitForOutput(fault.pollLine, 10s)) << daemon->output();
        }
        EXPECT_TRUE(eventually([&] { return permission() == fault.permission; }, 10s));
        EXPECT_EQ(record(), expectedRecord(fault.record, RobotValues{}));
    }
};

TEST_P(RobotFaults, DaemonAnswersAsTheRobotSideSaysAndKeepsNothingOfTheFault) {
    const RobotFault& fault = GetParam();
    // Before: both sides report the same robot, and the reader has taken it in once.
    startController();
    setSettings(reports(kRobotList));
    startDaemon();
    ASSERT_TRUE(eventually([] { return permission() == kRobotPermission; }, 10s)) << daemon->output();
    ASSERT_TRUE(startReaderRun()) << daemon->output();
    ASSERT_TRUE(eventually([&] { return readerLines().size() == 1; }, 10s)) << daemon->output();
    const RecordView before = record();
    ASSERT_EQ(before, expectedRecord({}, RobotValues{}));
    ASSERT_TRUE(eventually([&] { return controller->clientCount() == 0; }));
    const Held atRest = heldAtRest();
    ASSERT_TRUE(atRest.children.empty());

    setSettings(fault.settings);
    if (fault.reader == Reader::idle) {
        duringSettingsFault(fault, before);
    } else {
        controller->setValues(faultValues());
        controller->setBehaviour(fault.controller);
        duringReaderFault(fault);
    }
    if (HasFatalFailure()) return;

    // After: the robot side behaves again, and the daemon follows it.
    controller->setBehaviour(Behaviour::normal);
    setSettings(reports(kRobotList));
    if (fault.reader == Reader::keepsReading) {
        EXPECT_TRUE(eventually([&] { return readerLines().size() == 2; }, 10s)) << daemon->output();
    }
    EXPECT_TRUE(eventually([] { return permission() == kRobotPermission; }, kRecoveryPatience));
    const bool decoded = fault.reader == Reader::keepsReading || fault.reader == Reader::decodes;
    EXPECT_EQ(record(), expectedRecord({}, decoded ? faultValues() : RobotValues{}));
    EXPECT_TRUE(eventually([&] { return controller->clientCount() == 0; })) << "the reader's connection is open";
    Held now;
    EXPECT_TRUE(eventually(
        [&] {
            now = held(daemon->pid());
            return now == atRest;
        },
        kRecoveryPatience))
        << "holds " << now << ", at rest before the fault " << atRest;
    EXPECT_FALSE(daemon->waitExit(0ms).has_value()) << daemon->output();
    // In a sanitizer's build the daemon reports what it found as it runs; this
    // daemon is not ended through its exit status, which would say so too.
    EXPECT_EQ(daemon->output().find("Sanitizer"), std::string::npos) << daemon->output();
}

INSTANTIATE_TEST_SUITE_P(Faults, RobotFaults, ::testing::ValuesIn(kRobotFaults),
                         [](const ::testing::TestParamInfo<RobotFault>& info) { return info.param.name; });

// ---- shutdown meeting the fault ----------------------------------------------------

class RobotFaultShutdown : public RobotSide, public ::testing::WithParamInterface<RobotFault> {};

// Without a serial device the IO-Link thread never beats, and supervision shuts
// the daemon down about 4 s after start: with the fault set from the start, the
// shutdown meets it under way (a reader run still reading or in its pause, a
// settings program that hangs), as the order of the lines and the hung program
// show for each fault.
TEST_P(RobotFaultShutdown, EndsWithStatusThreeInTimeAndNothingAfterItsLastWords) {
    const RobotFault& fault = GetParam();
    ASSERT_EQ(::unlink("/dev/ttyTool"), 0);
    setSettings(fault.settings);
    if (fault.reader != Reader::idle) {
        gripperd::robotsim::ServerOptions options;
        options.values = faultValues();
        startController(options);
        controller->setBehaviour(fault.controller);
    }
    startDaemon();
    if (fault.reader != Reader::idle) {
        ASSERT_TRUE(startReaderRun()) << daemon->output();
    }
    std::vector<pid_t> program;
    if (fault.programHangs) {
        ASSERT_TRUE(eventually(
            [&] {
                program = childrenOf(daemon->pid());
                return program.size() == 1;
            },
            3s))
            << "the settings program did not start\n"
            << daemon->output();
    }

    ASSERT_TRUE(daemon->waitForOutput("communication thread hangs? ... ", 15s)) << daemon->output();
    const auto hangs = std::chrono::steady_clock::now();
    const std::optional<int> status = daemon->waitExit(15s);
    const auto ended = std::chrono::steady_clock::now();
    ASSERT_TRUE(status.has_value()) << "the daemon hangs in its shutdown\n" << daemon->output();
    EXPECT_EQ(*status, 3);
    EXPECT_LT(ended - hangs, krelioTypes::SHUTDOWN_TIME_LIMIT + 2s) << daemon->output();

    const std::string out = daemon->output();
    const std::string lastWords = ".5  exit demon :( ... ";
    ASSERT_GE(out.size(), lastWords.size());
    EXPECT_EQ(out.substr(out.size() - lastWords.size()), lastWords) << out;
    const size_t hangAt = out.find("communication thread hangs? ... ");
    const size_t readerAt = out.find("readRobotState30002 ");
    switch (fault.reader) {
        case Reader::keepsReading:
        case Reader::givesUp:
            // The shutdown cut the run short, and such a run says nothing; a
            // line before the hang text would be a run over before it began.
            EXPECT_EQ(readerAt, std::string::npos) << out;
            break;
        case Reader::decodes:
            EXPECT_LT(readerAt, hangAt) << out;
            break;
        case Reader::idle:
            EXPECT_EQ(readerAt, std::string::npos) << out;
            break;
    }
    if (fault.programHangs) {
        EXPECT_TRUE(eventually([&] { return !stillRuns(program[0]); })) << "the settings program outlived the daemon";
        if (stillRuns(program[0])) ::kill(program[0], SIGKILL);
        EXPECT_EQ(out.find("no answer within"), std::string::npos) << "the time limit, not the shutdown, ended it";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, RobotFaultShutdown, ::testing::ValuesIn(kRobotFaults),
                         [](const ::testing::TestParamInfo<RobotFault>& info) { return info.param.name; });

}  // namespace
}  // namespace robot_faults
