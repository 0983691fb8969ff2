// What the robot side can send the daemon: a primary-interface message and the
// settings program's output. Both parsers must end with a result for any bytes,
// never loop, and never read outside what came.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "robot/robot_message.h"
#include "robot/settings_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    krelioTypes::RobotModeDataType record;
    const std::string result = gripperd::robot::decodeMessage({data, size}, size, record, 0);
    if (result.empty()) __builtin_trap();
    const auto reading =
        gripperd::robot::parseSettingsState(std::string_view(reinterpret_cast<const char*>(data), size));
    if (reading && reading->permission > 15) __builtin_trap();
    return 0;
}
