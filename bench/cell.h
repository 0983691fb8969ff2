#pragma once
// The simulated cell a soak or a benchmark runs against, inside scripts/sandbox:
// the gripper module (in this process, so its record and counters are at hand)
// behind /dev/ttyTool, the controller's primary interface and the settings
// program (robot-sim), and the real gripperd with its output in a file.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gripper_sim.h"
#include "primary_interface_server.h"
#include "settings_program.h"

namespace gripperd::bench {

// The daemon's two ports.
inline constexpr uint16_t kOneShotPort = 22446;
inline constexpr uint16_t kLongLivePort = 22555;

// A robot that is on, at 24 V with tool communication, running a program.
inline const char* const kRobotList = "[2, 24, 1, 0, 0.0, 0.0]\n";

struct CellOptions {
    // Changes to the simulator's options before it starts (its timing, say).
    std::function<void(sim::SimOptions&)> simOptions;
    std::string robotList = kRobotList;  // what the settings program prints
    // Whether start waits for the IO-Link port to reach status 66.
    bool waitForIoLink = true;
    // The simulator's probe through the line, which shows the kernel holding up
    // requests: what a soak judges the daemon's failures by. A benchmark leaves
    // it off, so the line carries the daemon's bytes alone.
    bool lineProbe = false;
};

class Cell {
public:
    // Starts all three; "" when they run, else what failed.
    std::string start(const std::string& gripperd, const std::string& workdir, const CellOptions& cellOptions = {});
    ~Cell();

    sim::GripperSim& sim() { return *sim_; }
    robotsim::PrimaryInterfaceServer& controller() { return *controller_; }
    void setSettingsProgram(const robotsim::SettingsProgramBehaviour& behaviour);
    // The daemon's process of the moment (a restart makes a new one).
    pid_t daemonPid() const { return daemon_.load(); }
    bool daemonAlive();
    // How the daemon's process ended, once it has: its exit status, or 128 +
    // the signal that ended it.
    std::optional<int> daemonExitStatus();
    // Starts the daemon again, as a service manager does, once it has ended;
    // its output goes on in the same log. "" when it was started.
    std::string restartDaemon();
    std::string daemonOutput() const;
    // The daemon's output from byte `offset` on; `offset` moves on to its end.
    std::string daemonOutputSince(size_t& offset) const;
    const std::string& daemonLog() const { return logPath_; }
    // The simulator's lines about collisions, each naming the request whose reply was overtaken.
    std::vector<uint64_t> collidedRequests() const;
    // The simulator's lines about gateway faults it acted on ("... (fault isdu-stuck)"), with
    // when they came.
    struct FaultEvent {
        sim::TimePoint at;
        std::string line;
    };
    std::vector<FaultEvent> faultEvents() const;

private:
    std::string launchDaemon(bool appendToLog);

    std::unique_ptr<sim::GripperSim> sim_;
    std::unique_ptr<robotsim::PrimaryInterfaceServer> controller_;
    std::string settingsFile_;
    std::string logPath_;
    std::string gripperd_;
    std::string workdir_;
    std::atomic<pid_t> daemon_{-1};
    bool reaped_ = false;
    std::optional<int> exitStatus_;
    mutable std::mutex mu_;
    std::vector<uint64_t> collided_;
    std::vector<FaultEvent> faultEvents_;
};

}  // namespace gripperd::bench
