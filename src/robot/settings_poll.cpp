#include "robot/settings_poll.h"

#include "krelioTypes/constants.h"
#include "net/process_runner.h"
#include "robot/settings_state.h"
#include "state/iol_data_storage.h"
#include "util/print.h"

namespace gripperd::robot {

using namespace krelioTypes;

namespace {

// The text of a run that did not end well, nothing when it did.
std::optional<std::string> runFailure(const Result<net::ProcessOutput>& run, const SettingsPollOptions& options) {
    if (!run.ok()) return run.error.text();
    if (run.value.timedOut) {
        return options.program + ": no answer within " + std::to_string(options.timeLimit.count()) + " ms, ended";
    }
    if (!run.value.exitedZero) return "exit status " + std::to_string(run.value.status);
    return std::nullopt;
}

}  // namespace

void readRobotState30004(DaemonState& state, const SettingsPollOptions& options, const std::stop_token& stop) {
    // However long the output, it is read to its end and parsed as it comes: it
    // is a list of six values only if the whole of it is. Cut at 64 KiB (what the
    // runner keeps as text) and parsed as if whole, a seventh value past the cut
    // would pass for six, and the values behind one that runs past the cut would
    // be missed; refusing every output that long would refuse a list followed by
    // a flood of warnings, to which the whole output gives six values. The reader
    // keeps a few bytes of each value, so a program that prints without end costs
    // no memory; the program's time limit still ends the run, and the read.
    SettingsOutputReader output;
    const auto run = net::runProcess(
        options.program, {"-c", SETTINGS_PROGRAM_SCRIPT}, options.timeLimit,
        [&output](std::string_view bytes) { output.feed(bytes); }, stop);
    if (stop.stop_requested()) return;  // shutting down: nothing to report
    if (auto failure = runFailure(run, options)) {
        printLine(*failure);
        printStoreFailure(setManualControlPermissionInIolDataStorage(state.iolDataStorage, 0));
        return;
    }
    const auto reading = output.reading();
    if (!reading) {
        printStoreFailure(setManualControlPermissionInIolDataStorage(state.iolDataStorage, 0));
        return;
    }
    RobotModeDataType& robot = state.URrobotModeDataPtr;
    robot.RobotPowerOn.store(reading->RobotPowerOn);
    robot.ToolOutputVoltage.store(reading->ToolOutputVoltage);
    robot.ProgramRunning.store(reading->ProgramRunning);
    robot.ToolCommunicationIsEnabled.store(reading->ToolCommunicationIsEnabled);
    printStoreFailure(setManualControlPermissionInIolDataStorage(state.iolDataStorage, reading->permission));
}

SettingsPoll::SettingsPoll(DaemonState& state, SettingsPollOptions options, Clock& clock)
    : thread_(krelioTypes::STOP_BOUND, [&state, options, &clock](std::stop_token stop) {
          while (!stop.stop_requested()) {
              readRobotState30004(state, options, stop);
              clock.sleepOrStop(options.period, stop);  // a stop is seen at the top of the loop
          }
      }) {}

}  // namespace gripperd::robot
