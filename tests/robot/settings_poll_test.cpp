// One poll against stand-in settings programs written by the test.
#include "robot/settings_poll.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <vector>

#include "child_process.h"
#include "eventually.h"
#include "stdout_capture.h"
#include "util/print.h"

using namespace gripperd;
using namespace gripperd::robot;
using gripperd::testing::StdoutCapture;
using krelioTypes::RobotModeDataType;

namespace {

// Everything one poll printed: a marker printed after it shows that the poll's
// own lines (if any) have come through.
std::string printedBy(DaemonState& state, const SettingsPollOptions& options) {
    StdoutCapture out;
    readRobotState30004(state, options);
    printLine("-- end of poll --");
    EXPECT_TRUE(out.waitFor("-- end of poll --\n", std::chrono::seconds(5)));
    std::string text = out.text();
    return text.substr(0, text.find("-- end of poll --\n"));
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A clock for the poll task: each wait is noted, with what `look` saw as it
// began, and lasts until the test lets it end or the task is stopped.
class GatedClock final : public Clock {
public:
    struct Wait {
        std::chrono::nanoseconds length;
        std::string seen;
    };
    explicit GatedClock(std::function<std::string()> look) : look_(std::move(look)) {}

    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::nanoseconds d) override { (void)sleepOrStop(d, {}); }
    bool sleepOrStop(std::chrono::nanoseconds d, const std::stop_token& stop) override {
        std::unique_lock lock(mu_);
        waits_.push_back({d, look_()});
        const size_t mine = waits_.size();
        changed_.notify_all();
        (void)changed_.wait(lock, stop, [&] { return released_ >= mine; });
        return !stop.stop_requested();
    }

    // The waits so far, once there are at least `count` of them (fewer at the deadline).
    std::vector<Wait> waitsOnceThereAre(size_t count) {
        std::unique_lock lock(mu_);
        (void)changed_.wait_for(lock, gripperd::testing::kPatience, [&] { return waits_.size() >= count; });
        return waits_;
    }
    void releaseOne() {
        std::lock_guard lock(mu_);
        ++released_;
        changed_.notify_all();
    }

private:
    std::function<std::string()> look_;
    std::mutex mu_;
    std::condition_variable_any changed_;
    std::vector<Wait> waits_;
    size_t released_ = 0;
};

class SettingsPollTest : public ::testing::Test {
protected:
    void SetUp() override { dir = gripperd::testing::makeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A settings program that runs `body` when called with exactly the poll's
    // arguments, and fails loudly otherwise.
    std::string program(const std::string& body) {
        const std::string path = dir + "/python";
        std::ofstream out(path);
        out << "#!/bin/sh\n"
            << "[ $# -eq 2 ] && [ \"$1\" = -c ] && [ \"$2\" = '" << krelioTypes::SETTINGS_PROGRAM_SCRIPT << "' ] || "
            << "{ echo \"bad arguments: $*\"; exit 9; }\n"
            << body << "\n";
        out.close();
        ::chmod(path.c_str(), 0755);
        return path;
    }
    void setRecord(uint8_t value) {
        RobotModeDataType& r = state.URrobotModeDataPtr;
        r.RobotPowerOn = value;
        r.ToolOutputVoltage = value;
        r.ProgramRunning = value;
        r.ToolCommunicationIsEnabled = value;
    }
    std::array<uint8_t, 4> record() const {
        const RobotModeDataType& r = state.URrobotModeDataPtr;
        return {r.RobotPowerOn.load(), r.ToolOutputVoltage.load(), r.ProgramRunning.load(),
                r.ToolCommunicationIsEnabled.load()};
    }

    std::string dir;
    DaemonState state;
};

// A slow interpreter on a busy control computer is not a hang: with the
// daemon's own limit, an answer that takes 2 s still counts. Output longer than
// 64 KiB counts as a whole: text behind the list makes no value of its own, and a
// long value in the middle hides none behind it.
TEST_F(SettingsPollTest, ListSetsTheFourFieldsAndThePermission) {
    struct Case {
        const char* name;
        std::string body;
        std::array<uint8_t, 4> record;  // power, voltage, program, tool communication
        uint8_t permission;
    };
    const Case cases[] = {
        {"list", "echo '[2, 24, 1, 0, 0.0, 0.0]'", {1, 24, 1, 1}, 15},
        {"slow list", "sleep 2; echo '[2, 24, 1, 0, 0.0, 0.0]'", {1, 24, 1, 1}, 15},
        // The last value runs on into the text, as the whole output has it.
        {"six values followed by long text",
         "echo '[2, 24, 1, 0, 0.0, 0.0]'; yes 'warning: the module is old' | head -c 70000; echo",
         {1, 24, 1, 0},
         7},
        {"six values, an unused one longer than the output kept",
         "printf '[2, 24, 1, '; head -c 70000 /dev/zero | tr '\\0' x; echo ', 0.0, 0.0]'",
         {1, 24, 1, 1},
         15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsPollOptions options;
        options.program = program(c.body);
        setRecord(7);
        EXPECT_EQ(printedBy(state, options), "");
        EXPECT_EQ(record(), c.record);
        EXPECT_EQ(state.iolDataStorage.ManualControlAllowed, c.permission);
    }
}

TEST_F(SettingsPollTest, FailedPollsSetPermissionZeroAndKeepTheRecord) {
    struct Case {
        const char* name;
        std::string body;  // empty: no program at all
        std::string printed;
    };
    const Case cases[] = {
        {"five values", "echo '[2, 24, 1, 0, 0.0]'", ""},
        {"too short to trim", "printf ']'", ""},
        {"nothing printed", "true", ""},
        // Six values within the first 64 KiB, a seventh behind them.
        {"list longer than the output kept",
         "printf '[2, 24, 1, 0, 0.0, 0.0'; head -c 70000 /dev/zero | tr '\\0' 0; echo ', 7]'", ""},
        {"module missing", "echo 'ImportError: No module named KrelioXmlRpcDaemon' >&2; exit 1", "exit status 1\n"},
        {"list but failed", "echo '[2, 24, 1, 0, 0.0, 0.0]'; exit 3", "exit status 3\n"},
        {"killed", "kill -9 $$", "exit status 137\n"},
        {"no interpreter", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsPollOptions options;
        options.program = c.body.empty() ? dir + "/no-such-python" : program(c.body);
        setRecord(7);
        state.iolDataStorage.ManualControlAllowed = 15;
        const std::string text = printedBy(state, options);
        EXPECT_EQ(record(), (std::array<uint8_t, 4>{7, 7, 7, 7}));
        EXPECT_EQ(state.iolDataStorage.ManualControlAllowed, 0);
        if (c.body.empty()) {
            EXPECT_EQ(text, "exec " + options.program + ": No such file or directory\n");
        } else {
            EXPECT_EQ(text, c.printed);
        }
    }
}

TEST_F(SettingsPollTest, HangingProgramIsEndedAtItsLimit) {
    SettingsPollOptions options;
    options.program = program("sleep 30");
    options.timeLimit = std::chrono::milliseconds(200);
    state.iolDataStorage.ManualControlAllowed = 15;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(printedBy(state, options), options.program + ": no answer within 200 ms, ended\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(state.iolDataStorage.ManualControlAllowed, 0);
}

// Shutdown must not wait for a settings program that hangs, nor leave it running.
TEST_F(SettingsPollTest, PollTaskStopsAtOnceWhileTheProgramHangs) {
    SettingsPollOptions options;
    options.program = program("echo started > " + dir + "/started; sleep 60");
    options.timeLimit = std::chrono::seconds(60);
    SettingsPoll poll(state, options);
    ASSERT_TRUE(gripperd::testing::eventually([&] { return std::filesystem::exists(dir + "/started"); }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(poll.stopWithin(std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The poll task as the daemon runs it: after each poll, once the program has
// ended, it waits 2 s before the next one.
TEST_F(SettingsPollTest, PollTaskWaitsTwoSecondsAfterEachPoll) {
    const std::string runs = dir + "/runs";
    SettingsPollOptions options;  // the daemon's own period and limit
    options.program =
        program("echo start >> " + runs + "; sleep 0.2; echo end >> " + runs + "; echo '[2, 24, 1, 0, 0.0, 0.0]'");
    GatedClock clock([&] { return fileText(runs); });
    SettingsPoll poll(state, options, clock);

    ASSERT_EQ(clock.waitsOnceThereAre(1).size(), 1u);
    clock.releaseOne();
    const auto waits = clock.waitsOnceThereAre(2);
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0].length, std::chrono::seconds(2));
    EXPECT_EQ(waits[0].seen, "start\nend\n");
    EXPECT_EQ(waits[1].length, std::chrono::seconds(2));
    EXPECT_EQ(waits[1].seen, "start\nend\nstart\nend\n");
    EXPECT_TRUE(poll.stopWithin(std::chrono::seconds(5)));
}

}  // namespace
