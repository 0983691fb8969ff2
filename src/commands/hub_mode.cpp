#include "commands/hub_mode.h"

namespace gripperd::commands {

using namespace krelioTypes;

namespace {
// Hands the line to the direct serial commands and gives the IO-Link thread a
// moment to leave the gateway before the command's first exchange.
void switchToSerial(DaemonState& state, Clock& clock) {
    if (state.workingHubCommunicationMode.load() != HUB_MODE_SERIAL) {
        state.workingHubCommunicationMode.store(HUB_MODE_SERIAL);
        clock.sleepFor(MODE_SWITCH_SETTLE_TIME);
    }
}
}  // namespace

bool setHubCommunicationMode(DaemonState& state, std::string_view command, Clock& clock) {
    auto contains = [&](std::string_view part) { return command.find(part) != std::string_view::npos; };
    if (contains("serialHub_")) {
        switchToSerial(state, clock);
        state.URrobotModeDataPtr.ProgramRunning.store(1);
        return true;
    }
    if (contains("iolHub_")) {
        state.workingHubCommunicationMode.store(HUB_MODE_IOLINK);
        return true;
    }
    if (contains("mbCommands") || contains("getRobotStatus")) {
        switchToSerial(state, clock);
        // Raw register access and the status query stay away from a running
        // robot program.
        return state.URrobotModeDataPtr.ProgramRunning.load() != 1;
    }
    return true;
}

}  // namespace gripperd::commands
