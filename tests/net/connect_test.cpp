/*
 * Tests the TCP helpers on real loopback sockets. connectWithin must report refusal, a silent peer
 * and a host name with distinct texts and error kinds within its limit; on success it must hand
 * back a blocking close-on-exec descriptor. readWithin must return what has arrived, time out on
 * silence and report a closed peer as end of stream. Small helpers bind loopback sockets on free
 * ports and build connected pairs for the cases.
 */
#include "net/connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>

using namespace std::chrono_literals;
using gripperd::Error;
using gripperd::UniqueFd;
using gripperd::net::connectWithin;
using gripperd::net::readWithin;

// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace connect_test {
namespace {

using Clock = std::chrono::steady_clock;

// Upper bound for every wait that should end early; a test reaching it has hung.
constexpr auto kPatience = 10s;

uint16_t portOf(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// A loopback socket on a free port, listening with `backlog` when it is not negative.
UniqueFd boundLoopback(int backlog) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Leaving the port at 0 lets the kernel pick a free one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A negative backlog leaves the socket bound but not listening, so connects to it are refused.
    if (backlog >= 0) {
        EXPECT_EQ(::listen(fd.get(), backlog), 0);
    }
    return fd;
}

std::string endpoint(uint16_t port) { return "dial tcp 127.0.0.1:" + std::to_string(port) + ": "; }

TEST(ConnectWithin, FailureSaysWhereAndWhy) {
    // A port that was just free and has nobody listening: the kernel refuses at once.
    const uint16_t closedPort = portOf(boundLoopback(-1).get());
    // A listener whose queue is full and who never accepts: the kernel drops further
    // handshakes, so a connect hangs like one to a silent controller.
    UniqueFd full = boundLoopback(0);
    const uint16_t fullPort = portOf(full.get());
    // This one connection fills the listener's zero-length queue, so the timeout case below sees
    // its handshake dropped.
    auto filler = connectWithin("127.0.0.1", fullPort, kPatience);
    ASSERT_TRUE(filler.ok()) << filler.error.text();

    const struct {
        const char* fault;
        std::string host;
        uint16_t port;
        std::chrono::milliseconds limit;
        std::string error;
        Error::Kind kind;
        bool waitsTheLimit;
    } cases[] = {
        {"refusal not reported", "127.0.0.1", closedPort, kPatience,
         endpoint(closedPort) + "connect: connection refused", Error::Kind::io, false},
        {"silent peer waited for beyond the limit", "127.0.0.1", fullPort, 300ms, endpoint(fullPort) + "i/o timeout",
         Error::Kind::timeout, true},
        {"host name taken for an address", "localhost", 30002, kPatience,
         "dial tcp localhost:30002: not an IPv4 address", Error::Kind::other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const auto started = Clock::now();
        auto r = connectWithin(c.host, c.port, c.limit);
        const auto took = Clock::now() - started;
        EXPECT_EQ(r.error.text(), c.error);
        EXPECT_EQ(r.error.kind(), c.kind);
        EXPECT_FALSE(r.value.valid());
        EXPECT_LT(took, kPatience);
        if (c.waitsTheLimit) {
            // 250 ms rather than 300 leaves slack for timer rounding, while kPatience catches a
            // wait that ignored the limit.
            EXPECT_GE(took, 250ms);
        }
    }
}

// A connected pair: our side made by connectWithin, the peer's by accept.
struct Pair {
    // Backlog 1 lets connectWithin finish before accept is called.
    UniqueFd listener = boundLoopback(1);
    UniqueFd ours;
    UniqueFd peer;

    Pair() {
        auto r = connectWithin("127.0.0.1", portOf(listener.get()), kPatience);
        EXPECT_TRUE(r.ok()) << r.error.text();
        ours = std::move(r.value);
        peer = UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        EXPECT_TRUE(peer.valid());
    }
};

TEST(ConnectWithin, GivesABlockingCloseOnExecSocketToTheListener) {
    Pair pair;
    ASSERT_TRUE(pair.ours.valid());
    EXPECT_NE(::fcntl(pair.ours.get(), F_GETFD) & FD_CLOEXEC, 0) << "a spawned program would inherit it";
    EXPECT_EQ(::fcntl(pair.ours.get(), F_GETFL) & O_NONBLOCK, 0) << "plain send loops would spin on EAGAIN";
    // MSG_NOSIGNAL keeps a broken connection from raising SIGPIPE in the test.
    ASSERT_EQ(::send(pair.ours.get(), "ping", 4, MSG_NOSIGNAL), 4);
    std::array<uint8_t, 16> buf{};
    auto r = readWithin(pair.peer.get(), buf, kPatience);
    ASSERT_TRUE(r.ok()) << r.error.text();
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(r.value)), "ping");
}

TEST(ReadWithin, ReturnsWhatIsThereOrSaysWhyNot) {
    enum class Peer { Silent, Sends, Closes };
    const struct {
        const char* fault;
        Peer peer;
        std::chrono::milliseconds limit;
        std::string data;
        std::string error;
        Error::Kind kind;
    } cases[] = {
        {"silent peer waited for beyond the limit", Peer::Silent, 300ms, "", "i/o timeout", Error::Kind::timeout},
        {"waits to fill the buffer instead of taking what is there", Peer::Sends, kPatience, "hello", "",
         Error::Kind::none},
        {"closed peer not told apart from a silent one", Peer::Closes, kPatience, "", "EOF", Error::Kind::endOfStream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Pair pair;
        ASSERT_TRUE(pair.ours.valid() && pair.peer.valid());
        if (c.peer == Peer::Sends) {
            ASSERT_EQ(::send(pair.peer.get(), "hello", 5, MSG_NOSIGNAL), 5);
        }
        // Closing the peer's end makes our side read end of stream instead of waiting.
        if (c.peer == Peer::Closes) pair.peer.reset();

        std::array<uint8_t, 64> buf{};
        const auto started = Clock::now();
        auto r = readWithin(pair.ours.get(), buf, c.limit);
        const auto took = Clock::now() - started;
        EXPECT_EQ(r.error.text(), c.error);
        EXPECT_EQ(r.error.kind(), c.kind);
        // Data is compared only on success; the failing cases check only the error text and kind.
        if (r.ok()) {
            EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(r.value)), c.data);
        }
        EXPECT_LT(took, kPatience);
        if (c.peer == Peer::Silent) {
            EXPECT_GE(took, 250ms);
        }
    }
}

}  // namespace
}  // namespace connect_test
