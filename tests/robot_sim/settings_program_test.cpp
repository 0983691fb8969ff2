// The settings program stand-in, run the way the daemon runs it: the built "python"
// symlink, the settings-state script, the behaviour file named in the environment.
#include "settings_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "built_program.h"
#include "child_process.h"
#include "program_run.h"

namespace gripperd::robotsim::testing {
namespace {

using namespace std::chrono_literals;

// With the defaults the list is [1, 24, 1, 0, 0.0, 0.0]; in the third case a running program shows
// as 2, power off as 0, and tool communication off turns the last two values to 1.0.
TEST(SettingsList, IsTheSixValuesAsPrinted) {
    EXPECT_EQ(settingsList("2", "24", "1", "0", "0.0", "0.0"), "[2, 24, 1, 0, 0.0, 0.0]\n");
    EXPECT_EQ(settingsList(SettingsValues{}), "[1, 24, 1, 0, 0.0, 0.0]\n");
    EXPECT_EQ(settingsList(SettingsValues{.programRunning = true,
                                          .toolVoltage = 12,
                                          .powerOn = false,
                                          .toolOutputMode = 1,
                                          .toolCommunication = false}),
              "[2, 12, 0, 1, 1.0, 1.0]\n");
}

enum class File { none, missing, written, text };

// One run of the program and what it must do, built up step by step.
struct ProgramCase {
    // Starts with no file, the settings script as arguments and no expected status, which means
    // the program must still be running at the deadline.
    explicit ProgramCase(const char* caseName) : name(caseName) {}

    // The file: none (no variable), missing, or written by the library's writer from
    // the behaviour fields set below, or by hand.
    ProgramCase& missingFile() { return withFile(File::missing); }
    // Each behaviour setter also switches the file to written, so setting any one field makes the
    // test write a file from `behaviour`.
    ProgramCase& output(std::string text) { return withFile(File::written).set(behaviour.output, std::move(text)); }
    ProgramCase& stderrText(std::string text) {
        return withFile(File::written).set(behaviour.stderrText, std::move(text));
    }
    ProgramCase& exitStatus(int status) { return withFile(File::written).set(behaviour.exitStatus, status); }
    ProgramCase& delayMs(int ms) { return withFile(File::written).set(behaviour.delayMs, ms); }
    ProgramCase& hang() { return withFile(File::written).set(behaviour.hang, true); }
    // this-> is needed because the parameter `text` hides the member of the same name.
    ProgramCase& fileText(std::string text) { return withFile(File::text).set(this->text, std::move(text)); }
    ProgramCase& arguments(std::vector<std::string> words) { return set(args, std::move(words)); }

    // What it must do: print exactly `text`; name `part` on standard error (else
    // nothing there); end with `status` (else still run after half a second).
    ProgramCase& prints(std::string text) { return set(out, std::move(text)); }
    ProgramCase& complains(std::string part) { return set(errHas, std::move(part)); }
    ProgramCase& exits(int code) { return set(status, code); }
    ProgramCase& takesAtLeast(std::chrono::milliseconds time) { return set(atLeast, time); }

    const char* name;
    File file = File::none;
    SettingsProgramBehaviour behaviour;
    std::string text;
    // The default arguments are the ones the daemon passes; the test puts argv[0] in front of
    // them.
    std::vector<std::string> args{"-c", kSettingsScript};
    std::string out;
    std::string errHas;
    // Empty means the program must not have ended, so the test uses the short deadline and expects
    // runProgram to kill it.
    std::optional<int> status;
    std::chrono::milliseconds atLeast{0};

private:
    template <class T, class V>
    ProgramCase& set(T& field, V&& value) {
        field = std::forward<V>(value);
        return *this;
    }
    ProgramCase& withFile(File kind) { return set(file, kind); }
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

// What the program prints for the default robot, with no file or with a file that gives no output.
const std::string kDefaultList = "[1, 24, 1, 0, 0.0, 0.0]\n";

class SettingsProgram : public ::testing::TestWithParam<ProgramCase> {
protected:
    // A fresh directory for each case; the settings file inside it is created only for written and
    // text files, and the unlink in TearDown ignores its absence.
    void SetUp() override { dir_ = gripperd::testing::makeTempDir(); }
    void TearDown() override {
        unlink(path().c_str());
        rmdir(dir_.c_str());
    }
    std::string path() const { return dir_ + "/settings"; }

    std::string dir_;
};

TEST_P(SettingsProgram, AnswersAsItsFileSays) {
    const ProgramCase& c = GetParam();
    std::vector<std::string> env;
    // With File::missing the variable is set but nothing is written, so the path names no file.
    if (c.file != File::none) env.push_back(std::string(kSettingsFileVariable) + "=" + path());
    if (c.file == File::written) {
        ASSERT_FALSE(writeSettingsProgramBehaviour(path(), c.behaviour).failed());
    } else if (c.file == File::text) {
        FILE* f = fopen(path().c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(c.text.c_str(), f);
        fclose(f);
    }
    // argv[0] is the built program's path, as the daemon would give it.
    std::vector<std::string> argv{gripperd::testing::builtProgram(ROBOT_SIM_PYTHON)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());

    const ProgramRun run =
        runProgram(gripperd::testing::builtProgram(ROBOT_SIM_PYTHON), argv, env, c.status ? 10s : 500ms);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    // Without complains(), standard error must be empty.
    if (c.errHas.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find(c.errHas), std::string::npos) << run.err;
    }
    // elapsed counts from the spawn, so a 300 ms delay must show as at least 300 ms.
    EXPECT_GE(run.elapsed, c.atLeast);
}

// The escaped strings check that backslashes and line feeds in output and stderr text pass through
// the file and come back byte for byte; the ImportError cases show the program accepts only -c
// followed by exactly the settings script.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsProgram,
    ::testing::Values(
        ProgramCase("DefaultRobotWithoutVariable").prints(kDefaultList).exits(0),
        ProgramCase("DefaultRobotWithoutFile").missingFile().prints(kDefaultList).exits(0),
        ProgramCase("OutputAndExitStatusFromFile")
            .output("[2, 12, 0, 1, 0.0, 0.0]\n")
            .exitStatus(4)
            .prints("[2, 12, 0, 1, 0.0, 0.0]\n")
            .exits(4),
        ProgramCase("EmptyOutputPrintsNothing").output("").prints("").exits(0),
        ProgramCase("LineFeedsAndBackslashesSurviveTheFile")
            .output("a\\nb\nc\\\n")
            .stderrText("warn\\n\ning\n")
            .prints("a\\nb\nc\\\n")
            .complains("warn\\n\ning\n")
            .exits(0),
        ProgramCase("DelayComesBeforeTheOutput").delayMs(300).prints(kDefaultList).exits(0).takesAtLeast(300ms),
        ProgramCase("HangPrintsAndNeverEnds")
            .output("[2, 24, 1, 0, 0.0, 0.0]\n")
            .hang()
            .prints("[2, 24, 1, 0, 0.0, 0.0]\n"),
        ProgramCase("HandWrittenFileWithComment")
            .fileText("# a comment\n\nexit=2\nstderr=oops\n")
            .prints(kDefaultList)
            .complains("oops")
            .exits(2),
        ProgramCase("UnknownKeyFails").fileText("output=x\nexti=3\n").complains("exti").exits(1),
        ProgramCase("BadValueFails").fileText("hang=yes\n").complains("hang").exits(1),
        ProgramCase("NoArguments").arguments({}).complains("ImportError").exits(1),
        ProgramCase("OnlyDashC").arguments({"-c"}).complains("ImportError").exits(1),
        ProgramCase("OtherScript").arguments({"-c", "print 1"}).complains("ImportError").exits(1),
        ProgramCase("ExtraArgument").arguments({"-c", kSettingsScript, "x"}).complains("ImportError").exits(1),
        ProgramCase("ScriptWithoutDashC").arguments({"-u", kSettingsScript}).complains("ImportError").exits(1)),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return info.param.name; });

}  // namespace
}  // namespace gripperd::robotsim::testing
