#pragma once
// Where the daemon finds its world. main() uses the defaults only; tests start a
// daemon core on free ports, a pseudo-terminal and a scratch directory.
#include <chrono>
#include <cstdint>
#include <string>

#include "krelioTypes/constants.h"
#include "util/clock.h"

namespace gripperd {

struct DaemonSettings {
    std::string logDirectory = krelioTypes::K_LOGS;
    std::string devicePath = krelioTypes::SERIAL_DEVICE;
    std::string serverHost = krelioTypes::SERVER_HOST;
    uint16_t oneShotPort = krelioTypes::PORT;
    uint16_t longLivePort = krelioTypes::LONG_LIVE_PORT;
    std::string settingsProgram = krelioTypes::SETTINGS_PROGRAM;
    uint16_t primaryInterfacePort = krelioTypes::PRIMARY_INTERFACE_PORT;
    std::chrono::nanoseconds supervisionPeriod = krelioTypes::SUPERVISION_PERIOD;
    Clock* supervisionClock = &realClock();  // the supervisor's sleeps between heartbeat checks
    std::chrono::nanoseconds memoryHousekeepingPeriod = krelioTypes::MEMORY_HOUSEKEEPING_PERIOD;
};

}  // namespace gripperd
