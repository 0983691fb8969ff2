#pragma once
// A scenario: timed steps of commands (control.h) that gripper-sim plays by itself, so a
// plug-in's developer can rehearse a failure without typing. One step a line:
//   at MS COMMAND...    run COMMAND MS milliseconds after the play began
// for example "at 500 part 1 40", "at 1500 jam 1 30%", "at 3000 clear 1". Blank lines and
// lines whose first word begins with # are skipped. Steps run in the order of their
// times, steps of the same time in the order of the file; a step that asks to quit ends
// the play (and the program).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gripper_sim.h"
#include "util/error.h"

namespace gripperd::sim {

struct ScenarioStep {
    Millis at{0};
    std::string command;
    int line = 0;  // in the file, for the messages
};

// The steps of a scenario's text; an unknown command or a line that is not a step is an
// error naming its line ("line 3: ..."), so a script fails before it starts.
Result<std::vector<ScenarioStep>> parseScenario(std::string_view text);
Result<std::vector<ScenarioStep>> loadScenario(const std::string& path);

// Plays the steps on a thread of its own from construction on; the destructor stops a
// play that has not ended.
class ScenarioPlayer {
public:
    // `report` gets a line for each step and each line of its reply; `quit` is called
    // when a step asks the program to end.
    ScenarioPlayer(GripperSim& sim, std::vector<ScenarioStep> steps, std::function<void(const std::string&)> report,
                   std::function<void()> quit);
    ~ScenarioPlayer();
    ScenarioPlayer(const ScenarioPlayer&) = delete;
    ScenarioPlayer& operator=(const ScenarioPlayer&) = delete;

private:
    void play(const std::stop_token& stop);

    GripperSim& sim_;
    std::vector<ScenarioStep> steps_;
    std::function<void(const std::string&)> report_;
    std::function<void()> quit_;
    std::mutex mu_;
    std::condition_variable_any wake_;
    std::jthread thread_;  // last: it starts once everything above is there
};

}  // namespace gripperd::sim
