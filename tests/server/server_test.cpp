#include "server/server.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "proc_self.h"
#include "tcp_client.h"

using namespace gripperd;
using namespace std::chrono_literals;
using gripperd::testing::connectLoopback;
using gripperd::testing::eventually;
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

}  // namespace
