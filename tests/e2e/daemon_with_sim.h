#pragma once
// The real gripperd binary in the sandbox with the simulated gripper module behind
// /dev/ttyTool (in this process), the settings program stood in for by robot-sim,
// and, when a case starts one, the controller's primary interface: what every
// end-to-end case against the simulators starts from.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "built_program.h"
#include "child_process.h"
#include "gripper_sim.h"
#include "primary_interface_server.h"
#include "settings_program.h"
#include "tcp_client.h"

namespace gripperd::testing {

inline constexpr uint16_t kOneShotPort = 22446;
inline constexpr uint16_t kLongLivePort = 22555;

// The daemon gives up on a reply after 50 ms; where a test needs every exchange
// to go through, it runs as attempts, and a failure counts against the daemon only
// when the simulator's own record shows it answered in time.
class DaemonWithSim : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("GRIPPERD_SANDBOX"), nullptr) << "run through scripts/sandbox (ctest does)";
        auto started = gripperd::sim::GripperSim::start(simOptions);
        ASSERT_TRUE(started.ok()) << started.error.text();
        sim = std::move(started.value);
        ASSERT_FALSE(sim->createLink("/dev/ttyTool").failed());
        workdir = gripperd::testing::makeTempDir();
        // What the daemon assumes at start: a program runs and the robot is off.
        settingsFile = workdir + "/robot.settings";
        setRobotSettings("[2, 0, 0, 0, 1.0, 1.0]\n");
        ::setenv("ROBOT_SIM_SETTINGS", settingsFile.c_str(), 1);
    }
    // What the settings program prints (and how it ends) from its next run on.
    void setRobotSettings(const std::string& output, int exitStatus = 0) {
        gripperd::robotsim::SettingsProgramBehaviour robot;
        robot.output = output;
        robot.exitStatus = exitStatus;
        ASSERT_FALSE(gripperd::robotsim::writeSettingsProgramBehaviour(settingsFile, robot).failed());
    }
    // The robot controller's primary interface on its fixed port.
    void startController(gripperd::robotsim::ServerOptions options = {}) {
        auto started = gripperd::robotsim::PrimaryInterfaceServer::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error.text();
        controller = std::move(started.value);
    }
    void TearDown() override {
        daemon.reset();
        controller.reset();
        sim.reset();
        gripperd::testing::removeTempDir(workdir);
    }
    void startDaemon(const gripperd::testing::ChildOptions& options = {}) {
        daemon = std::make_unique<gripperd::testing::ChildProcess>(
            std::vector<std::string>{gripperd::testing::builtProgram(GRIPPERD_BINARY)}, workdir, options);
        ASSERT_TRUE(gripperd::testing::waitUntilListening(kOneShotPort, std::chrono::seconds(5))) << daemon->output();
    }
    // The 68-byte state record asked for on an open long-lived connection.
    static std::string stateRecord(int fd) {
        if (!gripperd::testing::sendAll(fd, R"({"Command":"iolHub_getGripperState_Num"})")) return "<not sent>";
        std::string record;
        (void)gripperd::testing::readAtLeast(fd, record, 68, std::chrono::seconds(5));
        return record;
    }
    // What the reader's line says about ProgramRunning ("" while there is no line).
    std::string readerReport() const {
        const std::string out = daemon->output();
        const size_t at = out.find("readRobotState30002  ");
        const size_t end = at == std::string::npos ? at : out.find('\n', at);
        if (end == std::string::npos) return "";
        return out.substr(out.rfind(' ', end) + 1, end - out.rfind(' ', end) - 1);
    }
    static size_t count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
        return n;
    }

    // What the simulator starts with; a case sets it in its constructor. The
    // daemon writes each request whole, so the probe through the line can go.
    // These cases are about the daemon and the line, not the jaws: a command shows
    // in the status word after the status delay alone, as the cases count on.
    gripperd::sim::SimOptions simOptions = [] {
        gripperd::sim::SimOptions options;
        options.lineProbe = true;
        options.timing.fullStroke = gripperd::sim::Millis(0);
        return options;
    }();
    std::unique_ptr<gripperd::sim::GripperSim> sim;
    std::unique_ptr<gripperd::robotsim::PrimaryInterfaceServer> controller;
    std::unique_ptr<gripperd::testing::ChildProcess> daemon;
    std::string workdir;
    std::string settingsFile;
};

}  // namespace gripperd::testing
