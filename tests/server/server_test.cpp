#include "server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "proc_self.h"
#include "stdout_capture.h"
#include "tcp_client.h"
#include "util/print.h"

using namespace gripperd;
using namespace std::chrono_literals;
using gripperd::testing::connectLoopback;
using gripperd::testing::countOf;
using gripperd::testing::eventually;
using gripperd::testing::exchange;
using gripperd::testing::readUntilClosed;
using gripperd::testing::sendAll;
using gripperd::testing::threadCount;

namespace {

using Clock = std::chrono::steady_clock;

// With a bound of 40 s, only the stop itself can end the handler's read soon:
// the cut-off half-way through the bound would come far too late.
TEST(ServerStop, WakesAHandlerBlockedInItsRead) {
    struct Seen {
        std::atomic<bool> reading{false};
        std::atomic<bool> readEnded{false};
    };
    auto seen = std::make_shared<Seen>();
    server::ServerOptions options;
    options.stopBound = 40s;
    auto server =
        server::Server::start(options, [seen](net::SocketConnection& conn, const server::Server::CloseConnection&) {
            std::array<uint8_t, 16> buffer;
            seen->reading = true;
            (void)conn.readOnce(buffer);  // ends with an end of file once the stop shuts it down
            seen->readEnded = true;
        });
    ASSERT_TRUE(server.ok());
    UniqueFd client = connectLoopback(server.value->port());  // stays open and silent throughout
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(eventually([&] { return seen->reading.load(); }));

    const auto start = Clock::now();
    server.value->Stop();
    EXPECT_LT(Clock::now() - start, 10s) << "the handler's read was ended by the cut-off, not by the stop";
    EXPECT_TRUE(seen->readEnded.load());
    EXPECT_FALSE(server.value->leftHandlersBehind());
}

// A handler stuck away from its socket (in a serial exchange) is left behind;
// destroying the server then does not wait for it either, and the handler, once
// let go, still finds the connection it was given and ends cleanly.
TEST(ServerStop, DestroyingTheServerDoesNotWaitForAHandlerLeftBehind) {
    // A sanitizer runtime may start a thread of its own at the first thread
    // creation; one thread made and joined first puts it in the count before.
    std::thread([] {}).join();
    const size_t threadsBefore = threadCount();
    // Shared with the handler, which outlives the server.
    struct Stuck {
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::string peerAfterwards;  // written by the handler before `finished`
        std::atomic<bool> finished{false};
    };
    auto stuck = std::make_shared<Stuck>();
    server::ServerOptions options;
    options.stopBound = 100ms;
    auto server =
        server::Server::start(options, [stuck](net::SocketConnection& conn, const server::Server::CloseConnection&) {
            stuck->entered = true;
            // Should the server wait for it after all, the test fails rather than hangs.
            const auto givenUp = Clock::now() + 20s;
            while (!stuck->release.load() && Clock::now() < givenUp) std::this_thread::sleep_for(1ms);
            stuck->peerAfterwards = conn.peerAddress();
            stuck->finished = true;
        });
    ASSERT_TRUE(server.ok());
    UniqueFd client = connectLoopback(server.value->port());
    ASSERT_TRUE(eventually([&] { return stuck->entered.load(); }));

    const auto start = Clock::now();
    server.value->Stop();
    EXPECT_TRUE(server.value->leftHandlersBehind());
    server.value.reset();
    // The bounds add up to a fraction of a second; waiting for the handler takes 20 s.
    EXPECT_LT(Clock::now() - start, 10s) << "the server waited for the handler it left behind";

    stuck->release = true;
    ASSERT_TRUE(eventually([&] { return stuck->finished.load() && threadCount() == threadsBefore; }))
        << "the handler left behind did not come to its end";
    EXPECT_EQ(stuck->peerAfterwards.rfind("127.0.0.1:", 0), 0u) << stuck->peerAfterwards;
}

// However long a handler takes, a stop waits for it one stop bound in all: the
// grace for a running command and the wait after the cut-off share it, and a
// destructor that has to stop the server waits no longer than a stop. A handler
// stuck away from its socket shows the waits, since nothing ends them early.
TEST(ServerStop, TakesOneStopBoundForAHandlerThatCannotEnd) {
    constexpr std::chrono::milliseconds kBound = 2s;
    struct Case {
        const char* name;
        bool destroyWithoutStop;
    };
    for (const Case c : {Case{"Stop", false}, Case{"destructor without Stop", true}}) {
        SCOPED_TRACE(c.name);
        // Shared with the handler, which outlives the server.
        struct Stuck {
            std::atomic<bool> entered{false};
            std::atomic<bool> release{false};
        };
        auto stuck = std::make_shared<Stuck>();
        server::ServerOptions options;
        options.stopBound = kBound;
        auto server =
            server::Server::start(options, [stuck](net::SocketConnection&, const server::Server::CloseConnection&) {
                stuck->entered = true;
                const auto givenUp = Clock::now() + 30s;  // fails the test rather than hangs it
                while (!stuck->release.load() && Clock::now() < givenUp) std::this_thread::sleep_for(1ms);
            });
        ASSERT_TRUE(server.ok());
        UniqueFd client = connectLoopback(server.value->port());
        ASSERT_TRUE(eventually([&] { return stuck->entered.load(); }));

        const auto start = Clock::now();
        if (c.destroyWithoutStop) {
            server.value.reset();
        } else {
            server.value->Stop();
            EXPECT_TRUE(server.value->leftHandlersBehind());
        }
        // Waits never end early, so a second bound shows in full; the rest is
        // room for a loaded machine.
        EXPECT_LT(Clock::now() - start, kBound * 17 / 10);
        stuck->release = true;
        server.value.reset();
    }
}

// The stop's bound is shared, not cut short: a command that is running when the
// stop comes still writes its reply, and a handler blocked writing to a client
// that reads nothing is cut off, both within the bound and with nothing left
// behind.
TEST(ServerStop, LetsARunningCommandReplyAndCutsOffAWriterThatCannotGoOn) {
    constexpr std::chrono::milliseconds kBound = 4s;
    // Shared with the handlers.
    struct Seen {
        std::atomic<int> entered{0};
        std::atomic<bool> stopping{false};
        std::atomic<bool> floodEnded{false};
    };
    auto seen = std::make_shared<Seen>();
    server::ServerOptions options;
    options.stopBound = kBound;
    auto server =
        server::Server::start(options, [seen](net::SocketConnection& conn, const server::Server::CloseConnection&) {
            std::array<uint8_t, 16> buffer;
            const Result<size_t> got = conn.readOnce(buffer);
            if (!got.ok()) return;
            const std::string message(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.value));
            ++seen->entered;
            if (message == "flood") {
                const std::vector<uint8_t> chunk(64 * 1024, 'x');
                while (!conn.write(chunk)) {
                }
                seen->floodEnded = true;
            } else {
                // A command that ends a little after the stop came.
                (void)eventually([&] { return seen->stopping.load(); }, 30s);
                std::this_thread::sleep_for(50ms);
                (void)conn.write(std::string_view("done"));
            }
        });
    ASSERT_TRUE(server.ok());
    UniqueFd command = connectLoopback(server.value->port());
    UniqueFd flood = connectLoopback(server.value->port());  // never read from
    ASSERT_TRUE(sendAll(command.get(), "command"));
    ASSERT_TRUE(sendAll(flood.get(), "flood"));
    ASSERT_TRUE(eventually([&] { return seen->entered.load() == 2; }));

    const auto start = Clock::now();
    seen->stopping = true;
    server.value->Stop();
    EXPECT_LT(Clock::now() - start, kBound * 17 / 10);
    EXPECT_FALSE(server.value->leftHandlersBehind());
    EXPECT_TRUE(seen->floodEnded.load());
    std::string reply;
    EXPECT_TRUE(readUntilClosed(command.get(), reply, 5000ms));
    EXPECT_EQ(reply, "done");
}

// Lowers this process's limit of open descriptors to the lowest free number, so
// that no new descriptor can be made; the old limit comes back with the object.
class NoDescriptorLeft {
public:
    NoDescriptorLeft() {
        ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ok_ = ok_ && lowestFree >= 0;
        if (!ok_) return;
        ::close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoDescriptorLeft() {
        if (ok_) (void)::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

// The most accept calls that can fail within `elapsed` when every failed call
// waits its pause before the next one: the pause doubles from the first to the
// longest.
size_t mostFailedAccepts(std::chrono::nanoseconds elapsed) {
    size_t calls = 1;
    std::chrono::nanoseconds pause = krelioTypes::ACCEPT_RETRY_PAUSE_FIRST;
    for (std::chrono::nanoseconds spent{0}; spent + pause <= elapsed; ++calls) {
        spent += pause;
        pause = std::min<std::chrono::nanoseconds>(pause * 2, krelioTypes::ACCEPT_RETRY_PAUSE_LONGEST);
    }
    return calls;
}

// A greedy client takes the last descriptor. The accept loop says once that it
// failed, then tries again with a pause that grows, without a word; a client
// that waits in the listener's queue meanwhile is served once the greedy one
// lets go, and the loop says after how many failures it accepts again.
TEST(ServerOutOfDescriptors, SaysSoOnceBacksOffAndServesTheClientThatWaited) {
    server::ServerOptions options;
    auto server =
        server::Server::start(options, [](net::SocketConnection& conn, const server::Server::CloseConnection&) {
            std::array<uint8_t, 16> buffer;
            const Result<size_t> got = conn.readOnce(buffer);
            if (!got.ok()) return;
            if (std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.value)) == "hold") {
                while (conn.readOnce(buffer).ok()) {
                }
                return;
            }
            (void)conn.write(std::string_view("served"));
        });
    ASSERT_TRUE(server.ok());
    const uint16_t port = server.value->port();
    // The way a client is served is taken once before: a sanitizer's first check
    // of a kind may need a descriptor of its own.
    ASSERT_EQ(exchange(port, "hello"), "served");

    const std::string failure = "Failed to accept connection: Too many open files\n";
    gripperd::testing::StdoutCapture capture;
    // Its reader has started (and made its first call) once it caught a line.
    printLine("-- caught --");
    ASSERT_TRUE(capture.waitFor("-- caught --\n", 10s));
    // Made while there are descriptors; connecting needs none.
    UniqueFd greedy(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    UniqueFd waiting(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto connectTo = [&](const UniqueFd& fd) {
        return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    };
    std::chrono::nanoseconds outOfDescriptors{};
    {
        NoDescriptorLeft noneLeft;
        ASSERT_TRUE(noneLeft.ok());
        const auto start = Clock::now();
        // The accept call that waits already holds its descriptor: the greedy
        // client takes that one, and the next call finds none.
        ASSERT_TRUE(connectTo(greedy));
        ASSERT_TRUE(sendAll(greedy.get(), "hold"));
        ASSERT_TRUE(capture.waitFor(failure, 10s)) << capture.text();
        ASSERT_TRUE(connectTo(waiting));
        ASSERT_TRUE(sendAll(waiting.get(), "hello"));
        std::this_thread::sleep_for(1500ms);  // a measuring window, not a wait for anything
        greedy.reset();
        std::string reply;
        EXPECT_TRUE(readUntilClosed(waiting.get(), reply, 10000ms));
        EXPECT_EQ(reply, "served");
        outOfDescriptors = Clock::now() - start;
    }
    const std::string again = "accepting again after ";
    ASSERT_TRUE(capture.waitFor(again, 5s)) << capture.text();
    const std::string out = capture.text();
    EXPECT_EQ(countOf(out, failure), 1u) << out;
    const size_t at = out.find(again) + again.size();
    const size_t end = out.find(" failures\n", at);
    ASSERT_NE(end, std::string::npos) << out;
    const size_t failed = std::stoul(out.substr(at, end - at));
    // The loop kept trying without a word, and no faster than its pauses allow
    // (one that spins fails hundreds of times in the window).
    EXPECT_GE(failed, 3u) << out;
    EXPECT_LE(failed, mostFailedAccepts(outOfDescriptors)) << out;
    EXPECT_EQ(countOf(out, again), 1u) << out;
}

}  // namespace
