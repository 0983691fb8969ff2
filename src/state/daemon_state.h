#pragma once
// The process-wide state, made once at start-up and passed by reference to
// whoever needs it. Nothing here is a global: a test can make two of these.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "krelioTypes/constants.h"
#include "krelioTypes/iolink_records.h"
#include "krelioTypes/last_data.h"
#include "krelioTypes/robot_state.h"
#include "krelioTypes/timed_lock.h"
#include "util/debug_log.h"
#include "util/fair_lock.h"

namespace gripperd::modbus {
class RTUClientHandler;
}

namespace gripperd {

struct DaemonState {
    DaemonState() { iolDataStorage.BlockMutex = &iolDataStorageLock; }
    DaemonState(const DaemonState&) = delete;
    DaemonState& operator=(const DaemonState&) = delete;

    std::atomic<uint16_t> workingHubCommunicationMode{krelioTypes::HUB_MODE_IOLINK};
    std::atomic<uint64_t> hubCommunicationThreadHeartbeat{0};
    std::atomic<int32_t> getRobotStateTimeout{0};
    std::atomic<int32_t> sendTimeout{0};  // milliseconds, set per long-lived command

    // The IO-Link data store; every access goes through its timed lock, which
    // lives here and which the store refers to as BlockMutex.
    krelioTypes::Mutex iolDataStorageLock;
    krelioTypes::IolDataStorageStruct iolDataStorage;

    krelioTypes::RobotModeDataType URrobotModeDataPtr;

    // Indexed by device index 1 and 2; entry 0 is never written.
    std::array<krelioTypes::HubRegistersLastDataStruct, 3> HubRegistersLastData;

    // The serial device of every link, shared or private.
    std::string serialDevicePath = krelioTypes::SERIAL_DEVICE;

    // One fair lock per serial device: every link on a device, shared or private,
    // holds it for one whole exchange so two masters never talk at once.
    KeyedFairLocks serialLineLocks;

    // A gripper action holds the lock of the command word it changes for its
    // whole read-modify-write, so two clients' actions never interleave.
    KeyedFairLocks commandLocks;

    // The shared serial link, or none when the device could not be opened.
    std::shared_ptr<modbus::RTUClientHandler> modbusRtuClientHandler;

    // The standard logger with the debug log file as its destination.
    DebugLog debugLogK;

    // Starts the primary-interface reader in the background. Set by whoever owns
    // the robot monitor; while it is empty the trigger only counts.
    std::function<void()> startRobotStateReader;
};

}  // namespace gripperd
