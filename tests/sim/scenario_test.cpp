// Scenarios: their text read into timed steps, and the steps played on a running
// simulator.
#include "scenario.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace gripperd::sim::testing {
namespace scenario_test {
namespace {

// Steps come out sorted by time, and steps with equal times keep their file order. Comment lines,
// blank lines, CR-LF endings and extra spaces are ignored.
TEST(ScenarioText, GivesTheStepsInTheOrderOfTheirTimes) {
    const auto steps =
        parseScenario("# rehearse a jam\n\nat 1500 jam 1 30%\r\nat 500   part 1 40  \nat 500 clear 1\n  # done\n");
    ASSERT_TRUE(steps.ok()) << steps.error.text();
    ASSERT_EQ(steps.value.size(), 3u);
    EXPECT_EQ(steps.value[0].at, Millis(500));
    EXPECT_EQ(steps.value[0].command, "part 1 40");
    EXPECT_EQ(steps.value[0].line, 4);
    EXPECT_EQ(steps.value[1].command, "clear 1") << "same time: in the order of the file";
    EXPECT_EQ(steps.value[2].at, Millis(1500));
    EXPECT_EQ(steps.value[2].command, "jam 1 30%");
}

struct BadScenario {
    const char* name;
    const char* text;
    const char* error;
};

// Makes gtest print only the case's name rather than its raw text.
void PrintTo(const BadScenario& c, std::ostream* os) { *os << c.name; }

class BadScenarios : public ::testing::TestWithParam<BadScenario> {};

TEST_P(BadScenarios, AreRefusedBeforeTheyStartNamingTheLine) {
    const auto steps = parseScenario(GetParam().text);
    EXPECT_FALSE(steps.ok());
    EXPECT_EQ(steps.error.text(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadScenarios,
    ::testing::Values(BadScenario{"NotAStep", "at 0 part 1 40\npart 1 none\n", "line 2: expected \"at MS COMMAND\""},
                      BadScenario{"NoCommand", "at 100\n", "line 1: expected \"at MS COMMAND\""},
                      BadScenario{"TimeNotInMilliseconds", "\nat 1s part 1 40\n",
                                  "line 2: bad time '1s' (milliseconds)"},
                      BadScenario{"UnknownCommand", "at 5 squeeze 1\n", "line 1: unknown command 'squeeze'"}),
    [](const auto& info) { return std::string(info.param.name); });

class Player : public SimTest {
protected:
    // Returns a copy taken under the lock, because the player reports from its own thread while
    // the test reads.
    std::vector<std::string> lines() {
        std::lock_guard lock(mu);
        return reported;
    }
    std::function<void(const std::string&)> report() {
        return [this](const std::string& line) {
            std::lock_guard lock(mu);
            reported.push_back(line);
        };
    }
    std::vector<ScenarioStep> steps(const char* text) {
        auto parsed = parseScenario(text);
        // EXPECT rather than ASSERT, because this helper returns a value; a bad text then yields
        // whatever `parsed.value` holds.
        EXPECT_TRUE(parsed.ok()) << parsed.error.text();
        return parsed.value;
    }

    std::mutex mu;
    std::vector<std::string> reported;
    std::atomic<bool> quit{false};
};

TEST_F(Player, RunsEachStepAtItsTimeAndReportsIt) {
    const auto started = Clock::now();
    // The player starts playing as soon as it is constructed; the step for gripper 7 fails, yet
    // play goes on to the end without calling quit.
    ScenarioPlayer player(*sim, steps("at 0 part 1 40\nat 100 jam 2 30%\nat 200 motor-fault iol\nat 300 part 7 1\n"),
                          report(), [this] { quit = true; });
    ASSERT_TRUE(eventually([&] { return !lines().empty() && lines().back() == "scenario: played to the end"; }));
    // Lower bound only: the last step is due at 300 ms, so the play cannot have ended sooner.
    EXPECT_GE(Clock::now() - started, Millis(300));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "scenario: at 0 ms (line 1): part 1 40: ok",
                           "scenario: at 100 ms (line 2): jam 2 30%: ok",
                           "scenario: at 200 ms (line 3): motor-fault iol: ok",
                           "scenario: at 300 ms (line 4): part 7 1: error: bad gripper '7' (1, 2 or iol)",
                           "scenario: played to the end",
                       }));
    EXPECT_DOUBLE_EQ(sim->jaws(GripperId::Port1).part.value_or(-1), 40.0);
    // "30%" is stored as a share, 0.3.
    EXPECT_DOUBLE_EQ(sim->jaws(GripperId::Port2).jamShare.value_or(-1), 0.3);
    EXPECT_TRUE(sim->jaws(GripperId::IoLink).motorFault);
    EXPECT_FALSE(quit);
}

TEST_F(Player, QuitEndsThePlayAndAPlayCutShortStopsAtOnce) {
    {
        // The player is destroyed at the end of this block, so the assertion after it shows the
        // step due at 60 ms never ran.
        ScenarioPlayer player(*sim, steps("at 50 quit\nat 60 part 1 40\n"), report(), [this] { quit = true; });
        ASSERT_TRUE(eventually([&] { return quit.load(); }));
    }
    EXPECT_FALSE(sim->jaws(GripperId::Port1).part) << "nothing runs after quit";
    EXPECT_EQ(lines(), std::vector<std::string>{"scenario: at 50 ms (line 1): quit: ok"});

    const auto started = Clock::now();
    {
        // A step ten minutes out: destroying the player must end the play without waiting for it,
        // within kPatience.
        ScenarioPlayer longPlay(*sim, steps("at 600000 part 1 40\n"), report(), [] {});
    }
    EXPECT_LT(Clock::now() - started, kPatience) << "the play did not stop with its player";
    EXPECT_FALSE(sim->jaws(GripperId::Port1).part);
}

}  // namespace
}  // namespace scenario_test
}  // namespace gripperd::sim::testing
