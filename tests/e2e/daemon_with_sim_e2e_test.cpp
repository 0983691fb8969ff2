// End to end with the simulated gripper module behind /dev/ttyTool: the real
// gripperd binary in the sandbox, the simulator in this process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "daemon_with_sim.h"
#include "eventually.h"
#include "feedback_packet.h"
#include "gripper_sim.h"
#include "krelioTypes/constants.h"
#include "primary_interface_server.h"
#include "punctual_simulator.h"
#include "settings_program.h"
#include "tcp_client.h"

using namespace std::chrono_literals;
using gripperd::sim::GripperSim;
using gripperd::testing::ChildProcess;
using gripperd::testing::connectLoopback;
using gripperd::testing::eventually;
using gripperd::testing::exchange;
using gripperd::testing::packet;
namespace fs = std::filesystem;

namespace {

using gripperd::testing::DaemonWithSim;
using gripperd::testing::kLongLivePort;
using gripperd::testing::kOneShotPort;

TEST_ON_PUNCTUAL_SIM(DaemonWithSim, StaysUpForAMinuteWithThePortRunningIoLink) {
    const auto started = std::chrono::steady_clock::now();
    startDaemon();
    ASSERT_TRUE(gripperd::testing::waitUntilListening(kLongLivePort, 5s)) << daemon->output();
    auto portReads = [&] {
        size_t n = 0;
        for (const auto& entry : sim->requestLog()) {
            if (entry.function == 4 && entry.address == 514 && entry.count == 1 &&
                entry.framing == gripperd::sim::Framing::K1) {
                ++n;
            }
        }
        return n;
    };
    EXPECT_TRUE(daemon->waitForOutput("workingHubCommunicationMode:  1\n", 10s)) << daemon->output();
    eventually([&] { return portReads() > 100; }, 10s);
    EXPECT_GT(portReads(), 100u) << "the thread reads the port status every cycle";
    EXPECT_TRUE(eventually([&] { return sim->gateway().portStatus == 66; }, 10s)) << daemon->output();

    // The device runs and is known: flag 66 in the state record, the simulator's device id.
    gripperd::UniqueFd longLived = connectLoopback(kLongLivePort);
    ASSERT_TRUE(longLived.valid());
    std::string record;
    EXPECT_TRUE(eventually(
        [&] {
            record = stateRecord(longLived.get());
            return record.size() == 68 && record.substr(0, 3) == std::string("\x01\x00\x42", 3);
        },
        10s))
        << "record of " << record.size() << " bytes, flag " << (record.size() > 2 ? int{uint8_t(record[2])} : -1);
    EXPECT_EQ(record.substr(4, 4), std::string("\x00\x02\x04\x06", 4)) << "the device id";

    // Still up after fifteen supervision periods: the length of the run is the point.
    EXPECT_FALSE(daemon
                     ->waitExit(std::chrono::duration_cast<std::chrono::milliseconds>(started + 60s -
                                                                                      std::chrono::steady_clock::now()))
                     .has_value())
        << daemon->output();
    const std::string out = daemon->output();
    EXPECT_EQ(count(out, "communicationThread2 started \n"), 1u);
    EXPECT_EQ(count(out, "workingHubCommunicationMode:  1\n"), 1u) << out;
    EXPECT_EQ(count(out, "workingHubCommunicationMode"), 1u);
    EXPECT_EQ(out.find("communication thread hangs"), std::string::npos);
    EXPECT_EQ(sim->counters().collisions, 0u);
}

// The simulator is late here on purpose, so this one does not run as attempts.
class DaemonWithStuckLine : public DaemonWithSim {
protected:
    // From the next port status reply on, the line chatters `bytes` bytes 40 ms
    // apart: every exchange that meets it drains it for seconds, holding the line.
    void chatterAfterPortStatus(int bytes) {
        gripperd::sim::Fault noise;
        noise.kind = gripperd::sim::FaultKind::Noise;
        noise.address = 514;
        noise.noiseBytes = bytes;
        noise.pause = gripperd::sim::Millis(40);
        sim->injectFault(noise);
    }
};

TEST_F(DaemonWithStuckLine, ShutdownEndsWithStatusThreeWhileTheThreadIsStuckInAnExchange) {
    // The port status reply is followed by a slowly chattering line: the thread's
    // next exchange fails and its drain reads the noise for seconds, holding the
    // line and the shared link, so the heartbeat stands still.
    startDaemon();
    ASSERT_TRUE(daemon->waitForOutput("workingHubCommunicationMode:  1\n", 10s)) << daemon->output();
    chatterAfterPortStatus(1000);
    ASSERT_TRUE(daemon->waitForOutput("prepare for exit demon .1 ", 30s)) << daemon->output();
    const auto hangs = std::chrono::steady_clock::now();

    // A client's serial command during shutdown sets the mode back from 10 to 2
    // and then waits for the line the stuck thread holds.
    std::thread client(
        [] { (void)exchange(kOneShotPort, R"({"Command":"serialHub_S_Grip","CommandParam1":1})", 20s); });
    ASSERT_TRUE(daemon->waitForOutput(" exit demon :( ... ", 20s)) << daemon->output();
    const auto exitDemon = std::chrono::steady_clock::now();
    const std::optional<int> status = daemon->waitExit(20s);
    const auto ended = std::chrono::steady_clock::now();
    client.join();

    ASSERT_TRUE(status.has_value()) << "the daemon hangs in its shutdown:\n" << daemon->output();
    EXPECT_EQ(*status, 3);
    EXPECT_LT(ended - exitDemon, 5s) << "threads left running must not be waited for";
    EXPECT_LT(ended - hangs, 10s);
    // Lines of other threads may fall between the pieces; the pieces keep their order.
    const std::string out = daemon->output();
    size_t at = 0;
    for (const char* piece :
         {"communication thread hangs? ... ", "prepare for exit demon .1 ", ".2 ", ".3 ", "Stop requested\n",
          "Shutting down...\n", "Stopped successfully\n", ".4 ", "Stop requested\n", "Shutting down...\n",
          "Stopped successfully\n", ".5 ", " exit demon :( ... "}) {
        at = out.find(piece, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: '" << piece << "'\n" << out;
    }
}

// The parts of a shutdown share one deadline rather than adding their bounds.
// The line chatters for a minute, and every exchange that meets the chatter
// drains it for seconds while holding the line: the IO-Link thread, the shared
// link's close and commands on both ports are held up, yet the daemon is gone
// soon after the hang line.
TEST_F(DaemonWithStuckLine, ShutdownEndsAtOneDeadlineHoweverManyPartsAreStuck) {
    // A robot ready for the serial gripper: in serial mode the IO-Link thread
    // keeps using the line (to hold the gateway in IO modulation) instead of resting.
    setRobotSettings("[2, 24, 1, 0, 0.0, 0.0]\n");
    startDaemon();
    ASSERT_TRUE(gripperd::testing::waitUntilListening(kLongLivePort, 5s)) << daemon->output();
    ASSERT_TRUE(daemon->waitForOutput("workingHubCommunicationMode:  1\n", 10s)) << daemon->output();
    chatterAfterPortStatus(1500);
    ASSERT_TRUE(eventually([&] { return sim->faults().empty(); }, 5s)) << "the line never started chattering";

    // Commands on the shared link from both ports queue up for the line behind
    // the draining IO-Link thread; none of them looks at its socket meanwhile.
    constexpr int kClientsPerPort = 3;
    std::array<std::string, kClientsPerPort> oneShotReplies;
    std::vector<std::jthread> oneShots;
    for (std::string& reply : oneShotReplies) {
        oneShots.emplace_back([&reply] {
            reply = exchange(kOneShotPort, R"({"Command":"serialHub_K_Homing_v2","CommandParam1":1})", 40s);
        });
    }
    std::vector<gripperd::UniqueFd> longLived;
    std::vector<std::string> longLivedPeers;
    for (int i = 0; i < kClientsPerPort; ++i) {
        gripperd::UniqueFd fd = connectLoopback(kLongLivePort);
        ASSERT_TRUE(fd.valid());
        sockaddr_in local{};
        socklen_t localSize = sizeof local;
        ASSERT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &localSize), 0);
        longLivedPeers.push_back("127.0.0.1:" + std::to_string(ntohs(local.sin_port)));
        ASSERT_TRUE(gripperd::testing::sendAll(fd.get(), R"({"Command":"serialHub_K_Grip_v2","CommandParam1":1})"));
        longLived.push_back(std::move(fd));
    }

    ASSERT_TRUE(daemon->waitForOutput("communication thread hangs? ... ", 30s)) << daemon->output();
    const auto hangs = std::chrono::steady_clock::now();
    const std::optional<int> status = daemon->waitExit(30s);
    const auto ended = std::chrono::steady_clock::now();
    oneShots.clear();

    ASSERT_TRUE(status.has_value()) << daemon->output();
    EXPECT_EQ(*status, 3);
    // Generous beyond the limit for a loaded machine; the parts' own bounds
    // added up come to twice the limit.
    EXPECT_LT(ended - hangs, krelioTypes::SHUTDOWN_TIME_LIMIT + 2s) << daemon->output();
    // Each server still had a command held up when the daemon ended: the test
    // had stuck parts to wait for.
    const std::string out = daemon->output();
    EXPECT_TRUE(std::any_of(oneShotReplies.begin(), oneShotReplies.end(), [](const auto& r) { return r.empty(); }))
        << ::testing::PrintToString(oneShotReplies);
    EXPECT_TRUE(std::any_of(longLivedPeers.begin(), longLivedPeers.end(), [&](const std::string& peer) {
        return out.find("Accepted long live connection from " + peer + " ") != std::string::npos &&
               out.find("Closing long live connection from " + peer + " ") == std::string::npos;
    })) << out;
    const std::string lastWords = ".5  exit demon :( ... ";
    ASSERT_GE(out.size(), lastWords.size());
    EXPECT_EQ(out.substr(out.size() - lastWords.size()), lastWords) << out;
}

TEST_ON_PUNCTUAL_SIM(DaemonWithSim, AnswersActionsChecksAndRefusesTheBatchWhileAProgramRuns) {
    sim->setPartPresent(1, true);  // a part at the teach position: the grip ends on it
    startDaemon();
    // Grip device 1: the packet carries the command word read back, reversed.
    const std::string grip = exchange(kOneShotPort, R"({"Command":"serialHub_S_Grip","CommandParam1":1})");
    ASSERT_EQ(grip.size(), 16u) << daemon->output();
    EXPECT_EQ(grip[0], 0x01);
    EXPECT_EQ(grip.substr(4, 4), std::string("\x00\x00\x02\x00", 4));
    EXPECT_EQ(sim->devicePort(1).commandWord, 0x00020000u);

    // Wait for the gripped bit (status bit 17) with a check that has a time-out
    // of its own; the packet's data are the status word, second register first.
    const std::string check =
        exchange(kOneShotPort, R"({"Command":"serialHub_K_IsOnTeachPos","CommandParam1":1})", 10s);
    ASSERT_EQ(check.size() % 16, 0u);
    ASSERT_GE(check.size(), 16u);
    const std::string last = check.substr(check.size() - 16);
    EXPECT_EQ(last[0], 0x01);
    EXPECT_EQ(static_cast<uint8_t>(last[7]) & 0x02, 0x02);  // bits 16-23 travel in byte 7

    // The batch and the status query stay away from a running robot program.
    EXPECT_EQ(exchange(kOneShotPort, R"({"Command":"mbCommands","Commands":[{"Command":"RIR_1"}]})"), packet(0x80));

    EXPECT_FALSE(daemon->waitExit(0ms).has_value());
    EXPECT_TRUE(daemon->waitForOutput("workingHubCommunicationMode:  2\n", 10s)) << daemon->output();
    EXPECT_EQ(sim->counters().collisions, 0u);
}

// A plug-in's program against jaws that take their time: the grip is answered at once,
// the check waits while they travel (its keep-alive shows them under way) and is met
// once they hold the part; a jam on the way back is the error a check then sees.
TEST_ON_PUNCTUAL_SIM(DaemonWithSim, ChecksWaitForTheJawsAndSeeAJamOnTheWay) {
    using gripperd::sim::GripperId;
    gripperd::sim::SimTiming timing = sim->timing();
    timing.fullStroke = 3000ms;  // 40 mm in 2 s: the check's keep-alive after 1 s falls inside
    sim->setTiming(timing);
    sim->setPart(GripperId::Port1, 40.0);
    startDaemon();
    const std::string grip = exchange(kOneShotPort, R"({"Command":"serialHub_S_Grip","CommandParam1":1})");
    ASSERT_EQ(grip.size(), 16u) << daemon->output();
    EXPECT_EQ(grip[0], 0x01);
    const auto gripped = std::chrono::steady_clock::now();

    // Bits 16-23 of the status word travel in byte 7 of each packet.
    const std::string check =
        exchange(kOneShotPort, R"({"Command":"serialHub_K_IsOnTeachPos","CommandParam1":1})", 10s);
    const auto took = std::chrono::steady_clock::now() - gripped;
    ASSERT_EQ(check.size() % 16, 0u);
    ASSERT_GE(check.size(), 32u) << "a keep-alive while the jaws travel, then the last packet";
    EXPECT_EQ(static_cast<uint8_t>(check[7]) & 0x0F, 0x08) << "under way: the position is undefined";
    const std::string last = check.substr(check.size() - 16);
    EXPECT_EQ(last[0], 0x01);
    EXPECT_EQ(static_cast<uint8_t>(last[7]) & 0x0F, 0x02) << "gripped: the part on the teach position";
    // The jaws cannot hold the part sooner than 2 s after the grip reached them.
    EXPECT_GE(took, 1500ms);

    // Halfway back the jaws jam: 20 mm from the part, after a second.
    sim->changeJaws(GripperId::Port1,
                    [](gripperd::sim::Jaws& jaws, gripperd::sim::TimePoint now) { jaws.armJam(0.5, now); });
    const std::string release = exchange(kOneShotPort, R"({"Command":"serialHub_S_Release","CommandParam1":1})");
    ASSERT_EQ(release.size(), 16u) << daemon->output();
    EXPECT_EQ(release[0], 0x01);
    const std::string error = exchange(kOneShotPort, R"({"Command":"serialHub_K_IsError","CommandParam1":1})", 10s);
    ASSERT_GE(error.size(), 16u) << daemon->output();
    EXPECT_EQ(error[error.size() - 16], 0x01);
    const gripperd::sim::JawState jaws = sim->jaws(GripperId::Port1);
    EXPECT_TRUE(jaws.jammed);
    EXPECT_NEAR(jaws.position, 20.0, 1e-6);
    EXPECT_EQ(sim->counters().collisions, 0u);
}

TEST_ON_PUNCTUAL_SIM(DaemonWithSim, TimeOutSetOnTheLongLivedPortGovernsALaterCheckOnTheOneShotPort) {
    startDaemon();
    ASSERT_TRUE(gripperd::testing::waitUntilListening(kLongLivePort, 5s)) << daemon->output();
    gripperd::UniqueFd longLived = connectLoopback(kLongLivePort);
    ASSERT_TRUE(longLived.valid());
    // A second-generation grip on the shared link; its CommandParam4 sets the
    // time-out of every check from now on.
    ASSERT_TRUE(gripperd::testing::sendAll(
        longLived.get(), R"({"Command":"serialHub_K_Grip_v2","CommandParam1":2,"CommandParam4":250})"));
    std::string grip;
    ASSERT_TRUE(gripperd::testing::readAtLeast(longLived.get(), grip, 16, 10s)) << daemon->output();
    EXPECT_EQ(grip, std::string("\x01\0\0\0\0\0\x02\0", 8) + std::string(8, '\0'));
    EXPECT_EQ(sim->devicePort(2).commandWord, 0x00020000u);

    // Device 1 never closes: the check with its time-out enabled ends at 250 ms
    // with the time-out flag, not at the default 5 s.
    const auto start = std::chrono::steady_clock::now();
    const std::string check =
        exchange(kOneShotPort, R"({"Command":"serialHub_S_IsClosed","CommandParam1":1,"CommandParam2":2})", 10s);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(check.size(), 16u) << daemon->output();
    EXPECT_EQ(check[0], 0x04);
    EXPECT_GE(took, 240ms);
    EXPECT_LT(took, 2500ms);
    EXPECT_EQ(sim->counters().collisions, 0u);
}

// The IO-Link block of a request: control word 1, device mode 62, the given work position.
std::string blockRequest(const char* command, int workPosition) {
    return std::string(R"({"Command":")") + command +
           R"(","IoLinkData":{"NewPduOutData":{"ControlWord":1,"DeviceMode":62,"GripForce":44,"WorkPosition":)" +
           std::to_string(workPosition) + "}}}";
}

TEST_ON_PUNCTUAL_SIM(DaemonWithSim, GripperAndIoLinkClientsOnBothPortsAtOnceLeaveTheLastBlockOnTheGateway) {
    startDaemon();
    ASSERT_TRUE(gripperd::testing::waitUntilListening(kLongLivePort, 5s)) << daemon->output();
    ASSERT_TRUE(eventually([&] { return sim->gateway().portStatus == 66; }, 10s)) << daemon->output();

    // Every client stops after a few seconds or its number of requests, whichever comes first.
    const auto until = std::chrono::steady_clock::now() + 4s;
    constexpr int kRequestsEach = 5000;
    std::mutex mu;
    std::vector<std::string> faults;
    auto note = [&](const std::string& what, const std::string& reply) {
        std::lock_guard lock(mu);
        faults.push_back(what + ": " + std::to_string(reply.size()) + " bytes '" + reply.substr(0, 40) + "'");
    };
    auto going = [&](int i) { return i < kRequestsEach && std::chrono::steady_clock::now() < until; };
    auto onLongLived = [&](const char* what, auto request, size_t replySize, auto replyOk) {
        return [&, what, request, replySize, replyOk] {
            gripperd::UniqueFd fd = connectLoopback(kLongLivePort);
            for (int i = 0; going(i); ++i) {
                std::string reply;
                if (!gripperd::testing::sendAll(fd.get(), request(i)) ||
                    !gripperd::testing::readAtLeast(fd.get(), reply, replySize, 10s) || !replyOk(reply)) {
                    note(what, reply);
                    return;
                }
            }
        };
    };
    auto onOneShot = [&](const char* what, auto request, auto replyOk) {
        return [&, what, request, replyOk] {
            for (int i = 0; going(i); ++i) {
                const std::string reply = exchange(kOneShotPort, request(i), 10s);
                if (!replyOk(reply)) note(what, reply);
            }
        };
    };
    auto actionDone = [](const std::string& reply) { return reply.size() == 16 && reply[0] == 0x01; };
    auto stored = [](const std::string& reply) { return reply == std::string("\x01\0\0\0", 4); };
    auto storedJson = [](const std::string& reply) {
        return reply.find(R"("ResponseSuccess":"1")") != std::string::npos;
    };

    // Gripper clients alternate grip and release of device 1; IO-Link clients
    // store numbered blocks.
    std::vector<std::thread> clients;
    clients.emplace_back(onOneShot(
        "one-shot grip/release",
        [](int i) {
            return std::string(i % 2 ? R"({"Command":"serialHub_S_Release","CommandParam1":1})"
                                     : R"({"Command":"serialHub_S_Grip","CommandParam1":1})");
        },
        actionDone));
    clients.emplace_back(onLongLived(
        "long-lived grip/release",
        [](int i) {
            return std::string(i % 2 ? R"({"Command":"serialHub_K_Release_v2","CommandParam1":1})"
                                     : R"({"Command":"serialHub_K_Grip_v2","CommandParam1":1})");
        },
        16, actionDone));
    clients.emplace_back(onLongLived(
        "long-lived blocks", [](int i) { return blockRequest("iolHub_setNewProcessData_Num", 1000 + i); }, 4, stored));
    clients.emplace_back(onOneShot(
        "one-shot blocks", [](int i) { return blockRequest("iolHub_setNewProcessData", 2000 + i); }, storedJson));
    for (auto& t : clients) t.join();

    gripperd::UniqueFd last = connectLoopback(kLongLivePort);
    ASSERT_TRUE(gripperd::testing::sendAll(last.get(), blockRequest("iolHub_setNewProcessData_Num", 4321)));
    std::string ack;
    EXPECT_TRUE(gripperd::testing::readAtLeast(last.get(), ack, 4, 10s));
    EXPECT_EQ(ack, std::string("\x01\0\0\0", 4));
    const std::array<uint16_t, 16> lastBlock = {0x0001, 0x3E00, 0x0000, 0x2C00, 0, 0, 0, 4321};
    EXPECT_TRUE(eventually([&] { return sim->gateway().processDataOut == lastBlock; }, 10s))
        << "the last block stored is not the one on the gateway";

    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    EXPECT_FALSE(daemon->waitExit(0ms).has_value()) << daemon->output();
    EXPECT_EQ(daemon->output().find("communication thread hangs"), std::string::npos) << daemon->output();
    EXPECT_EQ(sim->counters().collisions, 0u);
}

// The settings poll decides whether the batch and the status query may use the
// line: refused while the poll reports a running program, served in full once it
// reports none, and refused again when a program starts.
TEST_ON_PUNCTUAL_SIM(DaemonWithSim, SettingsPollOpensAndClosesTheLineForTheBatchAndTheStatusQuery) {
    startDaemon();
    const std::string batch = R"({"Command":"mbCommands","Commands":[{"Command":"RIR_1"}]})";
    const std::string status = R"({"Command":"getRobotStatus","SlaveId":1})";
    EXPECT_EQ(exchange(kOneShotPort, batch), packet(0x80));

    setRobotSettings("[1, 24, 1, 0, 0.0, 0.0]\n");
    std::string reply;
    EXPECT_TRUE(eventually(
        [&] {
            reply = exchange(kOneShotPort, batch);
            return reply != packet(0x80);
        },
        10s));
    EXPECT_EQ(reply.rfind(R"({"Command":"mbCommands",)", 0), 0u) << reply;
    EXPECT_NE(reply.find(R"("SetOfResponses":[{"Command":"RIR",)"), std::string::npos) << reply;
    const std::string statusReply = exchange(kOneShotPort, status);
    EXPECT_EQ(statusReply.rfind(R"({"Command":"getRobotStatus",)", 0), 0u) << statusReply;
    EXPECT_NE(statusReply.find(R"("RobotProgramRunning":0,)"), std::string::npos) << statusReply;

    setRobotSettings("[2, 24, 1, 0, 0.0, 0.0]\n");
    EXPECT_TRUE(eventually([&] { return exchange(kOneShotPort, status) == packet(0x80); }, 10s));
    EXPECT_EQ(exchange(kOneShotPort, batch), packet(0x80));
}

// "getRobotSettings" starts the primary-interface reader: a full robot-state
// message gives the record the controller's tool communication settings, and the
// reader reports a running program.
TEST_ON_PUNCTUAL_SIM(DaemonWithSim, ReaderTakesTheControllersViewFromAFullMessage) {
    gripperd::robotsim::ServerOptions options;
    options.values.ProgramRunning = 1;
    options.values.BaudRate = 1000000;
    options.values.Parity = 2;
    startController(options);
    setRobotSettings("[2, 24, 1, 0, 0.0, 0.0]\n");  // the same robot as the controller shows
    startDaemon();
    const std::string settings = R"({"Command":"getRobotSettings"})";
    (void)exchange(kOneShotPort, settings);
    ASSERT_TRUE(eventually([&] { return !readerReport().empty(); }, 10s)) << daemon->output();
    EXPECT_EQ(readerReport(), "1");
    const std::string reply = exchange(kOneShotPort, settings);
    EXPECT_NE(reply.find(R"("SerialCommBaudrate":1000000,)"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"("SerialCommParity":2,)"), std::string::npos) << reply;
    // The permission both sides agree on: power, program, 24 V, tool communication.
    gripperd::UniqueFd conn = connectLoopback(kLongLivePort);
    ASSERT_TRUE(gripperd::testing::sendAll(conn.get(), R"({"Command":"iolHub_getGripperState_Num"})"));
    std::string record;
    ASSERT_TRUE(gripperd::testing::readAtLeast(conn.get(), record, 68, 5s));
    EXPECT_EQ(static_cast<uint8_t>(record[3]), 15);
}

// Reads 60 ms apart are passed over; the reader decodes once the controller
// sends at its usual 100 ms.
TEST_ON_PUNCTUAL_SIM(DaemonWithSim, ReaderPassesOverMessagesOutsideItsWindow) {
    gripperd::robotsim::ServerOptions options;
    options.period = 60ms;
    options.values.BaudRate = 9600;
    startController(options);
    startDaemon();
    (void)exchange(kOneShotPort, R"({"Command":"getRobotSettings"})");
    EXPECT_TRUE(eventually([&] { return controller->counters().messagesSent >= 15; }, 10s));
    EXPECT_EQ(daemon->output().find("readRobotState30002"), std::string::npos) << daemon->output();
    controller->setPeriod(100ms);
    EXPECT_TRUE(eventually([&] { return !readerReport().empty(); }, 10s)) << daemon->output();
    const std::string reply = exchange(kOneShotPort, R"({"Command":"getRobotSettings"})");
    EXPECT_NE(reply.find(R"("SerialCommBaudrate":9600,)"), std::string::npos) << reply;
}

// With nothing listening the reader says so after its 5-s wait, and the record
// shows it while the settings poll fails (a failed poll leaves the record alone).
TEST_ON_PUNCTUAL_SIM(DaemonWithSim, NothingListeningOnTheControllersPortGivesProgramRunningTwo) {
    setRobotSettings("", 1);
    startDaemon();
    const auto asked = std::chrono::steady_clock::now();
    (void)exchange(kOneShotPort, R"({"Command":"getRobotSettings"})");
    ASSERT_TRUE(eventually([&] { return !readerReport().empty(); }, 15s)) << daemon->output();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 4500ms);
    EXPECT_EQ(readerReport(), "2");
    EXPECT_TRUE(daemon->waitForOutput("exit status 1\n", 5s)) << daemon->output();
    const std::string reply = exchange(kOneShotPort, R"({"Command":"getRobotSettings"})");
    EXPECT_NE(reply.find(R"("RobotProgramRunning":2)"), std::string::npos) << reply;
}

}  // namespace
