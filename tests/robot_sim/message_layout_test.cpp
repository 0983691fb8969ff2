// The robot-state messages a client of the primary-interface server receives: their
// layout decoded by hand, their pace, and the server's clients and ending.
#include <gtest/gtest.h>

#include "eventually.h"
#include "state_reading.h"
#include "tcp_client.h"

namespace gripperd::robotsim::testing {
namespace {

using namespace std::chrono_literals;
using gripperd::testing::connectLoopback;
using gripperd::testing::eventually;
using Clock = std::chrono::steady_clock;

// Unlike the defaults and unlike each other, so a field at a wrong offset shows.
RobotValues distinctValues() {
    RobotValues v;
    v.PhysicalRobotConnected = 11;
    v.RealRobotEnabled = 12;
    v.RobotPowerOn = 13;
    v.ProgramRunning = 14;
    v.ProgramPaused = 15;
    v.RobotMode = 16;
    v.ControlMode = 17;
    v.AnalogInputRange0 = 21;
    v.AnalogInputRange1 = 22;
    v.ToolOutputVoltage = 23;
    // 1.25, 2.5 and 4.5 are exact in binary floating point, so comparing their bit patterns
    // through bit_cast is exact.
    v.ToolCurrent = 1.25f;
    v.ToolCommunicationIsEnabled = 31;
    v.BaudRate = 9600;
    v.Parity = 2;
    v.StopBits = 3;
    v.RxIdleChars = 2.5f;
    v.TxIdleChars = 4.5f;
    v.ToolOutputMode = 41;
    v.ToolModeDigitalOutput0 = 42;
    v.ToolModeDigitalOutput1 = 43;
    return v;
}

// Where one field sits: offset counts from the start of its sub-package, including the five header
// bytes. Four-byte fields are compared through be32, and floats by their bit pattern.
struct FieldAt {
    const char* name;
    uint8_t subPackage;
    size_t offset;
    size_t width;  // 1 or 4 bytes
    uint32_t expected;
};

// Every field lies inside its sub-package's length. For example, TxIdleChars at offsets 22 to 25
// ends on the last byte of the 26-byte sub-package 11, and ToolCurrent at 28 to 31 fits inside the
// 37 bytes of sub-package 2.
const FieldAt kFields[] = {
    {"PhysicalRobotConnected", 0, 13, 1, 11},
    {"RealRobotEnabled", 0, 14, 1, 12},
    {"RobotPowerOn", 0, 15, 1, 13},
    {"ProgramRunning", 0, 18, 1, 14},
    {"ProgramPaused", 0, 19, 1, 15},
    {"RobotMode", 0, 20, 1, 16},
    {"ControlMode", 0, 21, 1, 17},
    {"AnalogInputRange0", 2, 5, 1, 21},
    {"AnalogInputRange1", 2, 6, 1, 22},
    {"ToolOutputVoltage", 2, 27, 1, 23},
    {"ToolCurrent", 2, 28, 4, std::bit_cast<uint32_t>(1.25f)},
    {"ToolCommunicationIsEnabled", 11, 5, 1, 31},
    {"BaudRate", 11, 6, 4, 9600},
    {"Parity", 11, 10, 4, 2},
    {"StopBits", 11, 14, 4, 3},
    {"RxIdleChars", 11, 18, 4, std::bit_cast<uint32_t>(2.5f)},
    {"TxIdleChars", 11, 22, 4, std::bit_cast<uint32_t>(4.5f)},
    {"ToolOutputMode", 12, 5, 1, 41},
    {"ToolModeDigitalOutput0", 12, 6, 1, 42},
    {"ToolModeDigitalOutput1", 12, 7, 1, 43},
};

TEST(RobotStateMessage, CarriesEveryFieldAtItsOffset) {
    // With a one-hour period, the only message is the one sent right after accept, so the values
    // are read from a single, whole message.
    auto server = startServer(1h, distinctValues());
    ASSERT_TRUE(server);
    UniqueFd client = connectLoopback(server->port());
    const std::optional<std::string> message = receiveOnce(client.get(), 5s);
    ASSERT_TRUE(message && !message->empty()) << "no message right after connecting";

    EXPECT_EQ(be32(*message, 0), message->size());
    EXPECT_EQ(static_cast<uint8_t>((*message)[4]), 16);
    // The sum starts at 5 for the message's own length and type bytes. Each sub-package length
    // already counts its own header.
    size_t total = 5;
    std::vector<uint8_t> known;
    std::vector<size_t> unknownBefore;  // unknown sub-packages seen before each known one
    size_t unknown = 0;
    for (const SubPackage& sub : subPackages(*message)) {
        total += static_cast<size_t>(sub.length);
        const bool read = sub.type == 0 || sub.type == 2 || sub.type == 11 || sub.type == 12;
        if (!read) {
            ++unknown;
            continue;
        }
        known.push_back(sub.type);
        unknownBefore.push_back(unknown);
        // Expected lengths: 47 for sub-package 0, 37 for 2, 26 for 11 and 8 for 12.
        const int32_t expectedLength = sub.type == 0 ? 47 : sub.type == 2 ? 37 : sub.type == 11 ? 26 : 8;
        EXPECT_EQ(sub.length, expectedLength) << "sub-package " << int{sub.type};
    }
    EXPECT_EQ(total, message->size()) << "sub-package lengths do not add up to the message";
    EXPECT_EQ(known, (std::vector<uint8_t>{0, 2, 11, 12}));
    ASSERT_EQ(unknownBefore.size(), 4u);
    // A reader has to skip sub-packages it does not know between the ones it reads.
    EXPECT_GT(unknownBefore[1], unknownBefore[0]);
    EXPECT_GT(unknownBefore[2], unknownBefore[1]);

    for (const FieldAt& field : kFields) {
        const std::optional<SubPackage> sub = findSubPackage(*message, field.subPackage);
        ASSERT_TRUE(sub) << field.name;
        const size_t at = sub->offset + field.offset;
        // One-byte fields are read directly. Four-byte fields go through be32 at the same
        // position.
        const uint32_t value = field.width == 1 ? static_cast<uint8_t>(message->at(at)) : be32(*message, at);
        EXPECT_EQ(value, field.expected) << field.name;
    }
}

TEST(RobotStateMessage, ComeOnePerPeriodEachInOneWrite) {
    auto server = startServer(100ms);
    ASSERT_TRUE(server);
    UniqueFd client = connectLoopback(server->port());
    std::optional<std::string> chunk = receiveOnce(client.get(), 5s);
    ASSERT_TRUE(chunk && !chunk->empty());
    const auto first = Clock::now();
    // Timing starts at the first message, so it is not counted. A first read holding no whole
    // message fails here.
    int more = wholeMessages(*chunk) - 1;
    ASSERT_GE(more, 0) << "a read ended inside a message";
    while (more < 10) {
        chunk = receiveOnce(client.get(), 5s);
        ASSERT_TRUE(chunk && !chunk->empty()) << "after " << more << " messages";
        const int messages = wholeMessages(*chunk);
        ASSERT_GT(messages, 0) << "a read ended inside a message: " << chunk->size() << " bytes";
        more += messages;
    }
    const auto elapsed = Clock::now() - first;
    EXPECT_GE(elapsed, 500ms);
    // Ten messages at 100 ms take about one second. The bounds allow scheduling jitter but catch a
    // server that runs at the wrong pace.
    EXPECT_LE(elapsed, 3s);
}

TEST(RobotStateMessage, NewPeriodReachesConnectedClients) {
    auto server = startServer(1h);
    ASSERT_TRUE(server);
    UniqueFd client = connectLoopback(server->port());
    ASSERT_TRUE(receiveOnce(client.get(), 5s)) << "the first message comes right after accept";
    // The new period must reach a client already connected. Otherwise the next message would come
    // an hour later, and the 5 s receive would fail.
    server->setPeriod(20ms);
    int messages = 0;
    while (messages < 10) {
        const std::optional<std::string> chunk = receiveOnce(client.get(), 5s);
        ASSERT_TRUE(chunk && !chunk->empty()) << "after " << messages << " messages at the new period";
        // A read that ends inside a message still counts as one, so the loop keeps advancing.
        messages += std::max(wholeMessages(*chunk), 1);
    }
}

TEST(PrimaryInterfaceServer, ServesEveryClientAndCountsThem) {
    auto server = startServer(20ms);
    ASSERT_TRUE(server);
    UniqueFd a = connectLoopback(server->port());
    UniqueFd b = connectLoopback(server->port());
    int received = 0;
    for (int fd : {a.get(), b.get()}) {
        for (int i = 0; i < 3; ++i) {
            const std::optional<std::string> chunk = receiveOnce(fd, 5s);
            ASSERT_TRUE(chunk && !chunk->empty());
            received += wholeMessages(*chunk);
        }
    }
    EXPECT_EQ(server->clientCount(), 2u);
    EXPECT_EQ(server->counters().connectionsAccepted, 2u);
    // The server's count covers sends to both clients, including any not yet read, so it can only
    // exceed what was received.
    EXPECT_GE(server->counters().messagesSent, static_cast<uint64_t>(received));

    // Closing a's socket must make the server drop that client, while b keeps getting messages.
    a.reset();
    EXPECT_TRUE(eventually([&] { return server->clientCount() == 1; }));
    EXPECT_TRUE(receiveOnce(b.get(), 5s).value_or("").size() > 0) << "the other client lost its messages";
}

TEST(PrimaryInterfaceServer, StopClosesClientsAndListenerPromptly) {
    auto server = startServer(20ms);
    ASSERT_TRUE(server);
    const uint16_t port = server->port();
    UniqueFd client = connectLoopback(port);
    ASSERT_TRUE(receiveOnce(client.get(), 5s));
    const auto before = Clock::now();
    server->stop();
    // stop must return within a second even with a client connected, and afterwards the client
    // sees the socket closed.
    EXPECT_LT(Clock::now() - before, 1s);
    std::string rest;
    EXPECT_TRUE(gripperd::testing::readUntilClosed(client.get(), rest, 5s)) << "client still open";
    // A connect to the old port fails once the listener is closed.
    EXPECT_FALSE(connectLoopback(port).valid()) << "still listening";
}

TEST(PrimaryInterfaceServer, StartFailsWhereItCannotListen) {
    auto first = startServer(100ms);
    ASSERT_TRUE(first);
    // Both must fail: a port already held by the first server, and a host that is not an address.
    for (const auto& [host, port] : {std::pair<std::string, uint16_t>{"127.0.0.1", first->port()},
                                     std::pair<std::string, uint16_t>{"no-address", 0}}) {
        ServerOptions options;
        options.host = host;
        options.port = port;
        EXPECT_FALSE(PrimaryInterfaceServer::start(options).ok()) << host << ":" << port;
    }
}

}  // namespace
}  // namespace gripperd::robotsim::testing
