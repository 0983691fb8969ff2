#pragma once
// The primary-interface reader: on request it connects to the robot
// controller's primary client interface, reads until a robot-state message comes
// in the 75-125 ms window after the previous read, decodes it into the
// robot-state record and sets the manual-control permission from it.
#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "state/daemon_state.h"
#include "util/clock.h"
#include "util/stoppable_thread.h"

namespace gripperd::robot {

struct PrimaryInterfaceOptions {
    std::string host = krelioTypes::PRIMARY_INTERFACE_HOST;
    uint16_t port = krelioTypes::PRIMARY_INTERFACE_PORT;
    std::chrono::milliseconds connectTimeLimit = krelioTypes::PRIMARY_INTERFACE_CONNECT_TIME_LIMIT;
    std::chrono::milliseconds readTimeLimit = krelioTypes::PRIMARY_INTERFACE_READ_TIME_LIMIT;
};

// One run. Ends after the first message decoded in full, or 5 s after the
// connection or a read failed (ProgramRunning 2 or 3), or at a stop request;
// prints "readRobotState30002 <timestamp> <ProgramRunning>", unless a stop
// request has come (a failure whose pause it cut short is not recorded either).
// True when ProgramRunning is 1 at the end.
bool readRobotState30002(DaemonState& state, const PrimaryInterfaceOptions& options, Clock& clock,
                         const std::stop_token& stop = {});

// Starts runs on request, one at a time: a request while a run is under way is
// dropped (that run answers it), so runs never pile up.
class RobotStateReader {
public:
    RobotStateReader(DaemonState& state, PrimaryInterfaceOptions options, Clock& clock = realClock());
    ~RobotStateReader();
    // Starts a run unless one is running; true when it started one.
    bool start();
    // Stops a running run; false when it had to be left behind.
    [[nodiscard]] bool stopWithin(std::chrono::nanoseconds bound);

private:
    DaemonState& state_;
    const PrimaryInterfaceOptions options_;
    Clock& clock_;
    std::mutex mu_;
    std::unique_ptr<StoppableThread> run_;
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace gripperd::robot
