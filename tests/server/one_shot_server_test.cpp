#include "server/one_shot_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "eventually.h"
#include "proc_self.h"
#include "stdout_capture.h"
#include "tcp_client.h"
#include "util/print.h"

using namespace gripperd;
using namespace std::chrono_literals;
using gripperd::testing::connectLoopback;
using gripperd::testing::eventually;
using gripperd::testing::exchange;
using gripperd::testing::openDescriptorCount;
using gripperd::testing::readUntilClosed;
using gripperd::testing::sendAll;
using gripperd::testing::threadCount;

namespace {

// Threads of this process, other than the calling one, that are not asleep in a
// blocking call (accept, read, a lock).
size_t busyOtherThreads() {
    size_t busy = 0;
    const std::string self = std::to_string(::gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "tid (name) state ...": the state follows the name's closing parenthesis.
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) continue;  // ended meanwhile
        if (line[close + 2] != 'S') ++busy;
    }
    return busy;
}

class OneShotServer : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = server::NewServer(state, server::ServerOptions{});
        ASSERT_TRUE(server.ok()) << server.error.text();
        server_ = std::move(server.value);
        port = server_->port();
    }
    void TearDown() override {
        if (server_) server_->Stop();
    }

    DaemonState state;
    std::unique_ptr<server::Server> server_;
    uint16_t port = 0;
};

TEST_F(OneShotServer, AnswersOneCommandAndCloses) {
    const std::string reply = exchange(port, "{'Command':'someName'}");
    EXPECT_EQ(
        reply,
        R"({"Command":"someName","ResponseSuccess":"1","FailMessage":"","ResponseData":{"TextData":"text","HexData":"0002","Num32Data":0,"Unum32Data":0}})"
        "\n");
}

TEST_F(OneShotServer, IgnoresSecondCommandOnSameConnection) {
    UniqueFd fd = connectLoopback(port);
    ASSERT_TRUE(sendAll(fd.get(), R"({"Command":"first"})"));
    std::string reply;
    ASSERT_TRUE(readUntilClosed(fd.get(), reply, 5s));
    EXPECT_NE(reply.find("first"), std::string::npos);
    sendAll(fd.get(), R"({"Command":"second"})");  // may fail: the server has closed
    std::string more;
    readUntilClosed(fd.get(), more, 1s);
    EXPECT_EQ(more, "");
}

TEST_F(OneShotServer, BadMessagesGetNoReplyAndConnectionCloses) {
    const std::string cases[] = {
        "not json",
        R"({"Command":"a"}{"Command":"b"})",
        R"({"CommandParam1":"1"})",
        std::string(2000, '{'),                              // cut at 1024 bytes
        "{\"Command\":\"" + std::string(1100, 'x') + "\"}",  // cut at 1024 bytes
        std::string("\0\xff\xfe", 3),
    };
    for (const auto& message : cases) {
        EXPECT_EQ(exchange(port, message), "") << message.substr(0, 40);
    }
}

TEST_F(OneShotServer, OnlyTheFirstReadCounts) {
    UniqueFd fd = connectLoopback(port);
    ASSERT_TRUE(sendAll(fd.get(), R"({"Command":)"));
    std::this_thread::sleep_for(200ms);  // the pause between two writes is the point here
    sendAll(fd.get(), R"("late"})");
    std::string reply;
    EXPECT_TRUE(readUntilClosed(fd.get(), reply, 5s));
    EXPECT_EQ(reply, "");
}

TEST_F(OneShotServer, ServesClientsConcurrently) {
    // A silent client holds its handler; others are served meanwhile.
    UniqueFd silent = connectLoopback(port);
    ASSERT_TRUE(silent.valid());
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(exchange(port, R"({"Command":"x"})", 2000ms).find("\"x\""), std::string::npos);
}

TEST_F(OneShotServer, SurvivesArbitraryBytesWithoutLeaking) {
    // Warm up once so lazily made resources do not count as a leak.
    exchange(port, R"({"Command":"warm"})");
    const size_t fdsBefore = openDescriptorCount();
    std::mt19937 rng(12345);
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&, seed = rng()] {
            std::mt19937 local(seed);
            for (int i = 0; i < 50; ++i) {
                std::string junk(local() % 1500, '\0');
                for (char& c : junk) c = static_cast<char>(local());
                if (i % 5 == 0) junk = "{'Command':'" + junk.substr(0, 20);
                UniqueFd fd = connectLoopback(port);
                if (!fd.valid()) continue;
                if (i % 7 != 0) sendAll(fd.get(), junk);  // some connect and close at once
                if (i % 3 == 0 && i % 7 != 0) {
                    std::string ignored;
                    readUntilClosed(fd.get(), ignored, 2000ms);
                }
            }
        });
    }
    for (auto& c : clients) c.join();
    // Still serving, and every connection's descriptor is gone again.
    EXPECT_NE(exchange(port, R"({"Command":"alive"})").find("alive"), std::string::npos);
    eventually([&] { return openDescriptorCount() <= fdsBefore; }, 5s);
    EXPECT_LE(openDescriptorCount(), fdsBefore);
}

TEST(OneShotServerStop, ReturnsPromptlyWithSilentClientsAndRefusesAfterwards) {
    DaemonState state;
    // A sanitizer runtime may start a thread of its own at the first thread
    // creation; one thread made and joined first puts it in the count before.
    std::thread([] {}).join();
    const size_t threadsBefore = threadCount();
    auto server = server::NewServer(state, server::ServerOptions{});
    ASSERT_TRUE(server.ok());
    const uint16_t port = server.value->port();
    std::vector<UniqueFd> silent;
    for (int i = 0; i < 20; ++i) silent.push_back(connectLoopback(port));
    UniqueFd halfMessage = connectLoopback(port);
    sendAll(halfMessage.get(), R"({"Command":)");
    // Let the handlers reach their reads: the accept thread and one handler per
    // silent client, all asleep (the half message's handler has ended).
    EXPECT_TRUE(eventually([&] { return threadCount() == threadsBefore + 21 && busyOtherThreads() == 0; }))
        << threadCount() << " threads, " << threadsBefore << " before, " << busyOtherThreads() << " busy";

    const auto start = std::chrono::steady_clock::now();
    server.value->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(threadCount(), threadsBefore) << "every handler thread must be joined";
    EXPECT_FALSE(connectLoopback(port).valid());
    // The silent clients see their connection end.
    std::string ignored;
    EXPECT_TRUE(readUntilClosed(silent[0].get(), ignored, 2000ms));
}

TEST(OneShotServerStop, LeavesAHandlerStuckAwayFromItsSocketBehind) {
    // A handler blocked in a serial exchange notices no socket shutdown; Stop
    // must return all the same instead of waiting for it.
    // Shared with the handler, which may outlive the server.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    server::ServerOptions options;
    options.stopBound = 100ms;
    auto server = server::Server::start(
        options, [entered, release](net::SocketConnection&, const server::Server::CloseConnection&) {
            *entered = true;
            while (!release->load()) std::this_thread::sleep_for(1ms);  // stuck until the test lets go
        });
    ASSERT_TRUE(server.ok());
    UniqueFd client = connectLoopback(server.value->port());
    ASSERT_TRUE(eventually([&] { return entered->load(); }, 10s));

    server.value->Stop();
    EXPECT_TRUE(server.value->leftHandlersBehind());
    EXPECT_FALSE(connectLoopback(server.value->port()).valid());
    *release = true;
    server.value.reset();  // gives the released handler the bound to end, but no more
}

// Stop waits for a stuck handler no longer than the deadline it is given, even
// when its stop bound would allow more; a silent stop prints
// none of the server's lines, not even the failed accept that the stop causes.
TEST(OneShotServerStop, EndsAtItsDeadlineAndSilentlyWhenAsked) {
    struct Case {
        const char* name;
        bool silent;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Stop", false, {"Stop requested\n", "Shutting down...\n", "Stopped successfully\n"}},
        {"StopSilently", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared with the handler, which may outlive the server.
        auto entered = std::make_shared<std::atomic<bool>>(false);
        auto release = std::make_shared<std::atomic<bool>>(false);
        server::ServerOptions options;
        options.stopBound = 2s;
        auto server = server::Server::start(
            options, [entered, release](net::SocketConnection&, const server::Server::CloseConnection&) {
                *entered = true;
                while (!release->load()) std::this_thread::sleep_for(1ms);  // stuck until the test lets go
            });
        ASSERT_TRUE(server.ok());
        UniqueFd client = connectLoopback(server.value->port());
        ASSERT_TRUE(eventually([&] { return entered->load(); }, 10s));

        std::string out;
        const auto start = std::chrono::steady_clock::now();
        {
            gripperd::testing::StdoutCapture capture;
            const auto deadline = start + 100ms;
            if (c.silent) {
                server.value->StopSilently(deadline);
            } else {
                server.value->Stop(deadline);
            }
            // Everything the stop printed is in once this comes out behind it.
            printLine("-- stopped --");
            EXPECT_TRUE(capture.waitFor("-- stopped --\n", 5s));
            out = capture.text();
        }
        // Far below the stop bound of 2 s, generous above the deadline.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_TRUE(server.value->leftHandlersBehind());
        out = out.substr(0, out.find("-- stopped --\n"));
        for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << out;
        if (c.silent) {
            EXPECT_EQ(out, "");
        }
        *release = true;
        server.value.reset();  // gives the released handler the bound to end, but no more
    }
}

TEST(OneShotServerStart, FailsWhenPortIsTaken) {
    DaemonState state;
    auto first = server::NewServer(state, server::ServerOptions{});
    ASSERT_TRUE(first.ok());
    server::ServerOptions same;
    same.port = first.value->port();
    auto second = server::NewServer(state, same);
    EXPECT_FALSE(second.ok());
    EXPECT_NE(second.error.text().find("Address already in use"), std::string::npos) << second.error.text();
    server::ServerOptions badHost;
    badHost.host = "not-an-address";
    EXPECT_FALSE(server::NewServer(state, badHost).ok());
}

}  // namespace
