// End to end: the gripperd binary inside the sandbox (scripts/sandbox), which
// gives this test its own loopback network and its own /dev.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "built_program.h"
#include "child_process.h"
#include "feedback_packet.h"
#include "primary_interface_server.h"
#include "settings_program.h"
#include "tcp_client.h"

using namespace std::chrono_literals;
using gripperd::testing::ChildProcess;
using gripperd::testing::connectLoopback;
using gripperd::testing::exchange;
using gripperd::testing::makeTempDir;
using gripperd::testing::packet;
namespace fs = std::filesystem;

namespace {

constexpr uint16_t kOneShotPort = 22446;
constexpr uint16_t kLongLivePort = 22555;

class DaemonE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("GRIPPERD_SANDBOX"), nullptr)
            << "end-to-end tests use the fixed ports and /dev/ttyTool: run them through scripts/sandbox (ctest does)";
        ASSERT_FALSE(fs::exists("/dev/ttyTool"));
        workdir = makeTempDir();
        // The settings poll finds what the daemon assumes at start: a program
        // runs, the robot is off, so the robot's state does not move under the tests.
        const std::string settings = workdir + "/robot.settings";
        gripperd::robotsim::SettingsProgramBehaviour robot;
        robot.output = "[2, 0, 0, 0, 1.0, 1.0]\n";
        ASSERT_FALSE(gripperd::robotsim::writeSettingsProgramBehaviour(settings, robot).failed());
        ::setenv("ROBOT_SIM_SETTINGS", settings.c_str(), 1);
    }
    void TearDown() override { gripperd::testing::removeTempDir(workdir); }

    std::unique_ptr<ChildProcess> startDaemon() {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{gripperd::testing::builtProgram(GRIPPERD_BINARY)}, workdir);
    }

    // The one-shot port takes connections once start-up has reached it.
    static bool waitForPort(std::chrono::milliseconds timeout) {
        return gripperd::testing::waitUntilListening(kOneShotPort, timeout);
    }

    std::string workdir;
};

// Positions of `parts` in `text`, each after the previous; npos if missing.
bool appearInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t pos = 0;
    for (const auto& p : parts) {
        pos = text.find(p, pos);
        if (pos == std::string::npos) return false;
        pos += p.size();
    }
    return true;
}

TEST_F(DaemonE2e, WithoutSerialDeviceShutsDownWithStatusThreeAfterFourSeconds) {
    // An old log file from an earlier start is pruned; a recent one stays.
    fs::create_directories(workdir + "/K_LOGS/rs485DebugK");
    const std::string oldLog = workdir + "/K_LOGS/rs485DebugK/debugK_1.klog";
    const std::string recentLog = workdir + "/K_LOGS/rs485DebugK/debugK_2.klog";
    std::ofstream(oldLog) << "old\n";
    std::ofstream(recentLog) << "recent\n";
    fs::last_write_time(oldLog, fs::file_time_type::clock::now() - std::chrono::hours(121));
    fs::last_write_time(recentLog, fs::file_time_type::clock::now() - std::chrono::hours(119));

    const auto startMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto start = std::chrono::steady_clock::now();
    auto daemon = startDaemon();
    auto status = daemon->waitExit(20s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(status.has_value()) << daemon->output();
    EXPECT_EQ(*status, 3);
    EXPECT_GE(elapsed, 3900ms);
    EXPECT_LT(elapsed, 12s);

    const std::string out = daemon->output();
    EXPECT_EQ(out.rfind("Start Logging session ...\nRevision: 202407121400\n", 0), 0u) << out;
    // Each server prints its own three lines after its mark, one-shot then long-lived.
    // (A pending accept may fail once after "Stop requested", with its own line.)
    EXPECT_TRUE(appearInOrder(out, {"communication thread hangs? ... prepare for exit demon .1 .2 .3 Stop requested\n",
                                    "Shutting down...\n", "Stopped successfully\n", ".4 Stop requested\n",
                                    "Shutting down...\n", "Stopped successfully\n.5  exit demon :( ... "}))
        << out;
    const std::string tail = "Stopped successfully\n.5  exit demon :( ... ";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(out.find("workingHubCommunicationMode"), std::string::npos) << "no beat, no mode line";

    EXPECT_FALSE(fs::exists(oldLog));
    EXPECT_TRUE(fs::exists(recentLog));
    std::vector<fs::path> created;
    for (const auto& e : fs::directory_iterator(workdir + "/K_LOGS/rs485DebugK")) {
        if (e.path() != recentLog) created.push_back(e.path());
    }
    ASSERT_EQ(created.size(), 1u);
    std::smatch m;
    const std::string name = created[0].filename().string();
    ASSERT_TRUE(std::regex_match(name, m, std::regex("debugK_(\\d+)\\.klog"))) << name;
    const long long stamp = std::stoll(m[1]);
    EXPECT_GE(stamp, startMs);
    EXPECT_LE(stamp, startMs + 5000);

    std::ifstream log(created[0]);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    const std::string stampRe = "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ";
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(stampRe + "Start Logging session \\.\\.\\."))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(stampRe + "Revision: 202407121400"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(stampRe + "communication thread hangs\\? \\.\\.\\. ")));
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(stampRe + "prepare for exit demon \\.\\.\\. ")));
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(stampRe + " exit demon :\\( \\.\\.\\. ")));
}

TEST_F(DaemonE2e, AnswersOneShotCommandsAndStopsDespiteSilentClients) {
    auto daemon = startDaemon();
    ASSERT_TRUE(waitForPort(3s)) << daemon->output();

    const std::string settings = exchange(kOneShotPort, "{'Command':'getRobotSettings'}");
    EXPECT_EQ(settings.rfind(R"({"Command":"getRobotSettings","ResponseSuccess":"1","RobotPowerOn":0,)"
                             R"("RobotProgramRunning":1,"SerialCommBaudrate":0,)",
                             0),
              0u)
        << settings;
    EXPECT_EQ(settings.back(), '\n');

    EXPECT_EQ(exchange(kOneShotPort, R"({"Command":"getRobotStatus","SlaveId":1})"), packet(0x80));

    EXPECT_EQ(exchange(kOneShotPort, "{\"Command\":\"x\",\"CommandParam1\":\"1\"}"), "");
    EXPECT_TRUE(daemon->waitForOutput("Error unmarshalling receivedCommand: ", 2s));
    EXPECT_TRUE(daemon->waitForOutput("receivedCommand: {\"Command\":\"x\",\"CommandParam1\":\"1\"}\n", 2s));

    {
        // Connect and close without a word. (The port probe above did that too,
        // so the line alone proves little; the close of this one does.)
        gripperd::UniqueFd mute = connectLoopback(kOneShotPort);
        ASSERT_TRUE(mute.valid());
        ::shutdown(mute.get(), SHUT_WR);
        std::string nothing;
        EXPECT_TRUE(gripperd::testing::readUntilClosed(mute.get(), nothing, 2s));
        EXPECT_EQ(nothing, "");
        EXPECT_TRUE(daemon->waitForOutput("Read error EOF\n", 2s));
    }

    // Clients that connect and stay silent must not hold up the shutdown, on
    // either port.
    std::vector<gripperd::UniqueFd> silent;
    for (int i = 0; i < 10; ++i) silent.push_back(connectLoopback(kOneShotPort));
    for (int i = 0; i < 3; ++i) silent.push_back(connectLoopback(kLongLivePort));
    for (const auto& fd : silent) ASSERT_TRUE(fd.valid()) << daemon->output();
    auto status = daemon->waitExit(15s);
    ASSERT_TRUE(status.has_value()) << daemon->output();
    EXPECT_EQ(*status, 3);
    const std::string out = daemon->output();
    EXPECT_TRUE(appearInOrder(
        out, {".3 Stop requested\n", "Stopped successfully\n", ".4 Stop requested\n",
              "Closing long live connection from 127.0.0.1:", "Stopped successfully\n", ".5  exit demon :( ... "}))
        << out;
}

TEST_F(DaemonE2e, EndsWithStatusZeroWhenLogDirectoryCannotBeCreated) {
    // The sandbox gives this test its own mount namespace: a read-only working
    // directory makes the mkdir fail even for root.
    ASSERT_EQ(::mount("tmpfs", workdir.c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
    auto daemon = startDaemon();
    auto status = daemon->waitExit(5s);
    ::umount(workdir.c_str());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(daemon->output(), "mkdir K_LOGS: Read-only file system\n");
}

TEST_F(DaemonE2e, GoesOnWithoutLogFileWhenLogPathIsAFile) {
    std::ofstream(workdir + "/K_LOGS") << "not a directory";
    auto daemon = startDaemon();
    ASSERT_TRUE(waitForPort(3s)) << daemon->output();
    auto status = daemon->waitExit(15s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 3);
    EXPECT_TRUE(appearInOrder(daemon->output(), {"Failed to create debug log file", "\nStart Logging session ...\n",
                                                 "Revision: 202407121400\n", " exit demon :( ... "}))
        << daemon->output();
}

// A reader run still going at shutdown (in its pause after a refused
// connection, or waiting for a controller that says nothing) ends before the
// last words without its line, and nothing is printed after them.
TEST_F(DaemonE2e, ReaderRunInProgressEndsBeforeTheLastWords) {
    for (const bool controllerListens : {false, true}) {
        SCOPED_TRACE(controllerListens ? "silent controller" : "nothing listening");
        std::unique_ptr<gripperd::robotsim::PrimaryInterfaceServer> controller;
        if (controllerListens) {
            auto started = gripperd::robotsim::PrimaryInterfaceServer::start();
            ASSERT_TRUE(started.ok()) << started.error.text();
            controller = std::move(started.value);
            controller->setBehaviour(gripperd::robotsim::Behaviour::silence);
        }
        auto daemon = startDaemon();
        ASSERT_TRUE(waitForPort(3s)) << daemon->output();
        // The run lasts 5 s at least (its pause), the daemon 4 s.
        (void)exchange(kOneShotPort, "{'Command':'getRobotSettings'}");
        auto status = daemon->waitExit(20s);
        ASSERT_TRUE(status.has_value()) << daemon->output();
        EXPECT_EQ(*status, 3);
        const std::string out = daemon->output();
        // The run is stopped once the servers are, and a run that the stop
        // ends says nothing: the servers' lines are followed by ".5 " alone.
        EXPECT_TRUE(appearInOrder(out, {"prepare for exit demon .1 .2 .3 Stop requested\n", ".4 ",
                                        "Stopped successfully\n", ".5  exit demon :( ... "}))
            << out;
        EXPECT_EQ(out.find("readRobotState30002"), std::string::npos) << out;
        const std::string lastWords = ".5  exit demon :( ... ";
        ASSERT_GE(out.size(), lastWords.size());
        EXPECT_EQ(out.substr(out.size() - lastWords.size()), lastWords) << out;
    }
}

// Taking 22446 ends start-up before the long-lived server exists; taking 22555
// finds the one-shot server running already, and it goes without a word. Either
// way the failure line is the last thing printed.
TEST_F(DaemonE2e, EndsWithStatusOneWhenAPortIsTaken) {
    for (const uint16_t port : {kOneShotPort, kLongLivePort}) {
        gripperd::UniqueFd taken(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;  // earlier tests leave connections in TIME_WAIT on this port
        ::setsockopt(taken.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(taken.get(), 1), 0);
        auto daemon = startDaemon();
        auto status = daemon->waitExit(10s);
        ASSERT_TRUE(status.has_value()) << port;
        EXPECT_EQ(*status, 1) << port;
        const std::string out = daemon->output();
        const std::string failure = "Failed to create listener listen tcp 127.0.0.1:" + std::to_string(port) +
                                    ": bind: Address already in use\n";
        ASSERT_GE(out.size(), failure.size()) << out;
        EXPECT_EQ(out.substr(out.size() - failure.size()), failure) << "nothing after the failure line:\n" << out;
        EXPECT_EQ(out.find("Stop requested"), std::string::npos) << out;
        EXPECT_EQ(out.find("exit demon"), std::string::npos) << "no shutdown sequence";
    }
}

}  // namespace
