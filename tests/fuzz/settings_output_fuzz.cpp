// What the settings program may print (standard output and error together):
// the parser must end with a reading or nothing for any bytes, a reading's
// permission is exactly the bits of the four values it reports, and the output
// read as it comes, in pieces, reads as the whole.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "krelioTypes/constants.h"
#include "robot/settings_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace krelioTypes;
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const auto reading = gripperd::robot::parseSettingsState(output);
    // Cut where the first byte says, as a read of the program's output may end anywhere.
    const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    gripperd::robot::SettingsOutputReader pieces;
    pieces.feed(output.substr(0, cut));
    pieces.feed(output.substr(cut));
    if (pieces.reading() != reading) __builtin_trap();
    if (!reading) return 0;
    uint8_t bits = 0;
    if (reading->RobotPowerOn == 1) bits |= MANUAL_CONTROL_PERMISSION_FLAG_POWER_ON;
    if (reading->ProgramRunning == 1) bits |= MANUAL_CONTROL_PERMISSION_FLAG_PROGRAM_RUN;
    if (reading->ToolOutputVoltage == 24) bits |= MANUAL_CONTROL_PERMISSION_FLAG_TOOL_VOLTAGE_24V;
    if (reading->ToolCommunicationIsEnabled == 1) bits |= MANUAL_CONTROL_PERMISSION_FLAG_TOOL_COM_ENABLED;
    if (reading->permission != bits) __builtin_trap();
    if (reading->RobotPowerOn > 1 || reading->ProgramRunning > 1 || reading->ToolCommunicationIsEnabled > 1 ||
        (reading->ToolOutputVoltage != 0 && reading->ToolOutputVoltage != 24)) {
        __builtin_trap();
    }
    return 0;
}
