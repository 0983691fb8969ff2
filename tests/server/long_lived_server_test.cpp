/*
 * Tests the long-lived server. The first test drives its per-connection handler directly over a
 * socket pair; the rest start a server on a loopback port and talk to it as TCP clients. They
 * check that one connection answers command after command, skips messages it cannot decode, and
 * lets a slow check block only its own connection, and that Stop joins every handler promptly.
 * Most checks read the server's printed lines, caught from stdout, and compare the order they
 * appear in.
 */
#include "server/long_lived_server.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <regex>
#include <thread>

#include "gripper_sim.h"
#include "modbus/rtu_client_handler.h"
#include "punctual_simulator.h"
#include "stdout_capture.h"
#include "tcp_client.h"

using namespace gripperd;
using namespace std::chrono_literals;
using gripperd::testing::connectLoopback;
using gripperd::testing::countOf;
using gripperd::testing::readAtLeast;
using gripperd::testing::readUntilClosed;
using gripperd::testing::sendAll;
using gripperd::testing::StdoutCapture;

namespace {

// Every reply these tests expect equals this record: one 0x80 byte and 67 zero bytes, 68 in all.
// That is also how many bytes ask waits for.
const std::string kStateRecord = std::string("\x80", 1) + std::string(67, '\0');

// Counts every entry, "." and ".." included, and returns 0 if the directory cannot be opened.
// Counts taken before and after a run both include those two, so comparing them still works.
size_t countEntries(const char* dir) {
    size_t n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// "127.0.0.1:<port>" of the client's own end: the peer the server sees.
std::string localAddress(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Sends one message and reads the 68-byte reply it must get.
std::string ask(int fd, const std::string& message) {
    // The appended marker makes a failed EXPECT_EQ show both what did arrive and why the read
    // stopped.
    if (!sendAll(fd, message)) return "<send failed>";
    std::string reply;
    if (!readAtLeast(fd, reply, kStateRecord.size(), 5s)) reply += "<no full reply>";
    return reply;
}

TEST(HandleLongLiveConnection, ClosesBeforeItSaysSo) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    UniqueFd client(pair[0]);
    ASSERT_TRUE(sendAll(client.get(), "{'Command':'getRobotSettings'}"));
    ::shutdown(client.get(), SHUT_WR);  // the client's end of file follows its one message

    DaemonState state;
    net::SocketConnection conn(pair[1], "127.0.0.1:4711");
    std::string beforeClose, afterClose;
    int closes = 0;
    ::testing::internal::CaptureStdout();
    // The callback splits the capture in two, so the test can prove the socket was closed before
    // the Closing line was printed.
    server::handleLongLiveConnection(state, conn, [&] {
        beforeClose = ::testing::internal::GetCapturedStdout();
        ++closes;
        ::close(pair[1]);
        ::testing::internal::CaptureStdout();
    });
    afterClose = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(closes, 1);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(beforeClose, m,
                                 std::regex("Accepted long live connection from 127\\.0\\.0\\.1:4711 (\\d{13})\n"
                                            "Read error EOF\n")))
        << beforeClose;
    std::smatch closing;
    ASSERT_TRUE(std::regex_match(afterClose, closing,
                                 std::regex("Closing long live connection from 127\\.0\\.0\\.1:4711 (\\d{13})\n")))
        << afterClose;
    // Both lines carry a 13-digit number; the one on the closing line must not be smaller than the
    // one on the accepted line.
    EXPECT_LE(std::stoll(m[1]), std::stoll(closing[1]));
    std::string reply;
    // The client sent its message and then its end of file, yet it still gets exactly one record
    // before the connection closes.
    EXPECT_TRUE(readUntilClosed(client.get(), reply, 2s));
    EXPECT_EQ(reply, kStateRecord);
}

// Each test gets a server on a free port, sharing this fixture's DaemonState. TearDown stops the
// server before the members go.
class LongLivedServer : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = server::NewLongLiveServer(state, server::ServerOptions{});
        ASSERT_TRUE(started.ok()) << started.error.text();
        server_ = std::move(started.value);
        port = server_->port();
    }
    void TearDown() override {
        if (server_) server_->Stop();
    }
    void aLongCheck(sim::testing::SimWatch& watch);

    StdoutCapture capture;  // first in, last out: it sees the server's last lines
    DaemonState state;
    std::unique_ptr<server::Server> server_;
    uint16_t port = 0;
};

TEST_F(LongLivedServer, ServesCommandsUntilTheClientCloses) {
    UniqueFd client = connectLoopback(port);
    ASSERT_TRUE(client.valid());
    const std::string peer = localAddress(client.get());
    EXPECT_EQ(ask(client.get(), "{'Command':'getRobotSettings'}"), kStateRecord);
    EXPECT_EQ(ask(client.get(), R"({"Command":"nonsense","CommandParam4":250})"), kStateRecord);
    // CommandParam4 is applied even though the command name is unknown.
    EXPECT_EQ(state.sendTimeout.load(), 250);
    client.reset();

    // Waits for the closing line before reading the whole capture, so all three lines are present
    // when their order is checked.
    ASSERT_TRUE(capture.waitFor("Closing long live connection from " + peer + " ", 5s)) << capture.text();
    const std::string out = capture.text();
    const size_t accepted = out.find("Accepted long live connection from " + peer + " ");
    const size_t readError = out.find("Read error EOF\n");
    const size_t closing = out.find("Closing long live connection from " + peer + " ");
    EXPECT_LT(accepted, readError);
    EXPECT_LT(readError, closing);
}

TEST_F(LongLivedServer, SkipsMessagesThatDoNotDecodeAndReadsOn) {
    const struct {
        std::string message;
        size_t reads;  // each read is one message that fails
    } cases[] = {
        {R"({"Command":"nonsense"}{"Command":"nonsense"})", 1},  // two commands in one read
        {"not json", 1},
        {R"({"Command":"nonsense","CommandParam1":"1"})", 1},
        {"{\"Command\":\"" + std::string(1100, 'x') + "\"}", 2},  // split at 1024 bytes
    };
    UniqueFd client = connectLoopback(port);
    ASSERT_TRUE(client.valid());
    size_t failures = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(sendAll(client.get(), c.message));
        // The total is cumulative, and waitFor waits until that many failure lines exist. For
        // example, after the fourth case it waits for 1 + 1 + 1 + 2 = 5.
        failures += c.reads;
        // Wait for the server to have read it all, so the next message comes in a read of its own.
        ASSERT_TRUE(capture.waitFor("Error unmarshalling receivedCommand: ", 5s, failures))
            << c.message.substr(0, 40) << "\n"
            << capture.text();
    }
    // Nothing was answered before: the first bytes to arrive are this reply.
    EXPECT_EQ(ask(client.get(), R"({"Command":"nonsense"})"), kStateRecord);
    // The server prints the text it received, so the undecodable message shows up on its own line.
    EXPECT_TRUE(capture.waitFor("\nreceivedCommand: not json\n", 2s));
    const std::string out = capture.text();
    EXPECT_EQ(countOf(out, "Error unmarshalling receivedCommand: "), failures);
    EXPECT_EQ(out.find("Closing long live connection"), std::string::npos);
}

// A status read answered later than the daemon's 50 ms ends the check early; the
// simulator's record says whether that happened, so the daemon's own link is used.
TEST_F(LongLivedServer, ALongCheckHoldsOnlyItsOwnConnection) {
    sim::testing::expectUnlessSimulatorLate([&](sim::testing::SimWatch& watch) { aLongCheck(watch); });
    server_->Stop();  // before the module goes
}

void LongLivedServer::aLongCheck(sim::testing::SimWatch& watch) {
    sim::SimOptions options;
    options.lineProbe = true;  // the link writes each request whole
    auto sim = sim::GripperSim::start(options);
    ASSERT_TRUE(sim.ok()) << sim.error.text();
    auto record = watch.watch(*sim.value);
    const std::string path = sim.value->slavePath();
    // Connects the daemon to the simulator's serial end under that path's line lock, so the check
    // uses the same link as the daemon.
    state.modbusRtuClientHandler = modbus::connectToModbusRtuClientHandler(path, state.serialLineLocks.get(path));
    ASSERT_NE(state.modbusRtuClientHandler, nullptr);
    // Resets the handler on every way out of this method, including an ASSERT that returns early.
    struct DropLink {
        DaemonState& state;
        ~DropLink() { state.modbusRtuClientHandler.reset(); }
    } dropLink{state};
    sim.value->setStatusWord(2, 0);  // never closed: the check runs to its time-out
    // Counts logged requests with function 4 at address 515; the check's first such read shows it
    // has started.
    auto statusReads = [&] {
        size_t n = 0;
        for (const auto& entry : sim.value->requestLog()) n += entry.function == 4 && entry.address == 515;
        return n;
    };

    UniqueFd slow = connectLoopback(port);
    UniqueFd quick = connectLoopback(port);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(sendAll(slow.get(), R"({"Command":"serialHub_K_IsClosed_v2","CommandParam1":2,"CommandParam2":2,)"
                                    R"("CommandParam4":2000})"));
    const auto deadline = start + 5s;
    while (statusReads() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GT(statusReads(), 0u) << "the check never started";
    // Sent while the check runs: it waits unread until the check has ended.
    ASSERT_TRUE(sendAll(slow.get(), R"({"Command":"nonsense"})"));

    // Sent on a second connection while the check is still running.
    EXPECT_EQ(ask(quick.get(), R"({"Command":"nonsense"})"), kStateRecord);
    const auto quickAnswered = std::chrono::steady_clock::now();

    std::string slowReply;
    // Keeps reading one more byte at a time until the data holds at least one 16-byte packet and
    // ends in a full record. For example, three packets give 48 + 68 = 116 bytes.
    while (slowReply.size() < 16 + kStateRecord.size() ||
           slowReply.substr(slowReply.size() - kStateRecord.size()) != kStateRecord) {
        ASSERT_TRUE(readAtLeast(slow.get(), slowReply, slowReply.size() + 1, 10s)) << slowReply.size();
    }
    const auto slowAnswered = std::chrono::steady_clock::now();
    EXPECT_GE(slowAnswered - start, 1900ms);
    // The quick connection must be answered in under half the slow one's time, which shows it did
    // not wait behind the check.
    EXPECT_LT(quickAnswered - start, (slowAnswered - start) / 2) << "the quick connection waited for the check";

    const std::string packets = slowReply.substr(0, slowReply.size() - kStateRecord.size());
    ASSERT_EQ(packets.size() % 16, 0u);
    EXPECT_EQ(packets.substr(packets.size() - 16), std::string("\x04", 1) + std::string(15, '\0'))
        << "the check's last packet comes before the next command's reply";
    // The condition skips the last packet, which was checked above; every earlier packet must
    // begin with a zero byte.
    for (size_t at = 0; at + 16 < packets.size(); at += 16) EXPECT_EQ(packets[at], 0) << "keep-alive at " << at;
}

TEST(LongLivedServerStop, ReturnsPromptlyWithIdleConnections) {
    StdoutCapture capture;
    DaemonState state;
    // Counted before the server starts, so after Stop the count must be back to this value.
    const size_t threadsBefore = countEntries("/proc/self/task");
    auto started = server::NewLongLiveServer(state, server::ServerOptions{});
    ASSERT_TRUE(started.ok());
    const uint16_t port = started.value->port();
    std::vector<UniqueFd> clients;
    for (int i = 0; i < 10; ++i) clients.push_back(connectLoopback(port));
    EXPECT_EQ(ask(clients[0].get(), R"({"Command":"nonsense"})"), kStateRecord);  // one that has been served
    // Leaves a partial message waiting, so Stop has to end a handler that is blocked mid-read.
    sendAll(clients[1].get(), R"({"Command":)");                                  // one in mid-message
    // The third argument makes this wait for all ten accepted lines, so every handler is running
    // before Stop.
    ASSERT_TRUE(capture.waitFor("Accepted long live connection from ", 5s, clients.size()));

    const auto begin = std::chrono::steady_clock::now();
    started.value->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
    EXPECT_FALSE(started.value->leftHandlersBehind());
    EXPECT_EQ(countEntries("/proc/self/task"), threadsBefore) << "every handler thread must be joined";
    // Once Stop returns, the port must refuse new connections.
    EXPECT_FALSE(connectLoopback(port).valid());
    for (auto& client : clients) {
        std::string rest;
        EXPECT_TRUE(readUntilClosed(client.get(), rest, 2s));
    }
    ASSERT_TRUE(capture.waitFor("Stopped successfully\n", 2s));  // the capture reads behind the printing
    const std::string out = capture.text();
    EXPECT_EQ(countOf(out, "Closing long live connection from "), clients.size());
    // A pending accept may fail once in between, with its own line.
    const size_t shuttingDown = out.find("Shutting down...\n", out.find("Stop requested\n"));
    const size_t stopped = out.find("Stopped successfully\n");
    ASSERT_NE(shuttingDown, std::string::npos) << out;
    ASSERT_NE(stopped, std::string::npos) << out;
    // Every connection must be closed after shutdown begins, and all of them before Stopped
    // successfully is printed.
    EXPECT_GT(out.find("Closing long live connection from "), shuttingDown);
    EXPECT_GT(stopped, out.rfind("Closing long live connection from "));
}

}  // namespace
