// Client and link together on a real pseudo-terminal: the bytes on the wire,
// the drain after a failed K1 exchange, one exchange at a time on a shared
// device, and slaves that answer badly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "eventually.h"
#include "modbus/client.h"
#include "modbus/rtu_client_handler.h"
#include "scripted_slave.h"

namespace gripperd::modbus {
// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace client_on_line_test {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::Chunk;
using testing::goodReply;
using testing::Script;
using testing::ScriptedSlave;
using testing::withCrc;
using testing::withoutK1Prefix;
using Clock = std::chrono::steady_clock;

LinkSettings roomySettings(const std::string& path, std::chrono::milliseconds timeout = 300ms) {
    LinkSettings s = daemonLinkSettings(path);
    s.Timeout = timeout;
    return s;
}

Bytes be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)}; }

TEST(OnTheLine, WorkedExamplesByteForByte) {
    ScriptedSlave slave([](const Bytes& request) -> Script {
        switch (withoutK1Prefix(request).at(1)) {
            case 3:
                return answer({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32});
            case 16:
                return answer({0x01, 0x10, 0x10, 0x00, 0x00, 0x02, 0x45, 0x08});
            case 4:
                return answer(withCrc({0x01, 0x84, 0x02}));
            default:
                return {};
        }
    });
    RTUClientHandler link(roomySettings(slave.path()), nullptr);
    client c(link);

    Result<Bytes> r = c.ReadHoldingRegisters(4096, 2);
    EXPECT_TRUE(r.ok()) << r.error.text();
    EXPECT_EQ(r.value, (Bytes{0x00, 0x01, 0x00, 0x02}));

    const uint8_t values[] = {0x00, 0x01, 0x00, 0x02};
    r = c.WriteMultipleRegisters(4096, 2, values);
    EXPECT_TRUE(r.ok()) << r.error.text();
    EXPECT_EQ(r.value, (Bytes{0x00, 0x02}));

    r = c.ReadHoldingRegisters_K1(4096, 2);
    EXPECT_TRUE(r.ok()) << r.error.text();
    EXPECT_EQ(r.value, (Bytes{0x00, 0x01, 0x00, 0x02}));

    r = c.ReadInputRegisters_K1(4096, 2);
    EXPECT_EQ(r.error.text(), "modbus: exception '2' (illegal data address), function '132'");
    EXPECT_EQ(r.error.modbusExceptionCode(), 2);

    const std::vector<Bytes> wire = slave.requests();
    ASSERT_EQ(wire.size(), 4u);
    EXPECT_EQ(wire[0], (Bytes{0x01, 0x03, 0x10, 0x00, 0x00, 0x02, 0xC0, 0xCB}));
    EXPECT_EQ(wire[1], (Bytes{0x01, 0x10, 0x10, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02, 0xEE, 0x6E}));
    EXPECT_EQ(wire[2], (Bytes{0xFF, 0xFF, 0x01, 0x03, 0x10, 0x00, 0x00, 0x02, 0xC0, 0xCB}));
}

TEST(OnTheLine, ReadFifoQueueReadsTheLengthItsReplyAnnounces) {
    ScriptedSlave slave([](const Bytes&) {
        const Bytes reply = withCrc({0x01, 0x18, 0x00, 0x06, 0x00, 0x02, 0x01, 0xB8, 0x12, 0x84});
        // Header first, the rest later: the length must come from the header.
        return Script{Chunk{0ms, Bytes(reply.begin(), reply.begin() + 4)},
                      Chunk{60ms, Bytes(reply.begin() + 4, reply.end())}};
    });
    RTUClientHandler link(roomySettings(slave.path()), nullptr);
    client c(link);
    Result<Bytes> r = c.ReadFIFOQueue(0x04DE);
    EXPECT_TRUE(r.ok()) << r.error.text();
    EXPECT_EQ(r.value, (Bytes{0x01, 0xB8, 0x12, 0x84}));
}

// The first reply has a bad CRC and the slave keeps babbling after it; later
// requests get good replies.
Script badThenGood(int& calls, const Bytes& request) {
    if (++calls > 1) return goodReply(request);
    Script s = goodReply(request);
    s[0].bytes.back() ^= 0xFF;
    s.push_back(Chunk{60ms, Bytes(20, 0x55)});
    return s;
}

TEST(OnTheLine, FailedK1ExchangeDrainsTheRestOfTheReply) {
    int calls = 0;
    ScriptedSlave slave([&](const Bytes& request) { return badThenGood(calls, request); });
    RTUClientHandler link(roomySettings(slave.path()), nullptr);
    client c(link);

    Result<Bytes> r = c.ReadHoldingRegisters_K1(10, 1);
    EXPECT_EQ(r.error.text().rfind("modbus: response crc '", 0), 0u) << r.error.text();
    r = c.ReadHoldingRegisters_K1(10, 1);
    EXPECT_TRUE(r.ok()) << "the babble was left on the line: " << r.error.text();
    EXPECT_EQ(r.value, be16(10));
}

TEST(OnTheLine, WithoutTheDrainTheBabbleSpoilsTheNextReply) {
    // The control for the test above: the standard path does not drain, and the
    // same slave then breaks the next exchange.
    int calls = 0;
    ScriptedSlave slave([&](const Bytes& request) { return badThenGood(calls, request); });
    RTUClientHandler link(roomySettings(slave.path()), nullptr);
    client c(link);
    EXPECT_FALSE(c.ReadHoldingRegisters(10, 1).ok());
    EXPECT_FALSE(c.ReadHoldingRegisters(10, 1).ok());
}

// ------------------------------------------------ one exchange at a time

// Replies in two pieces with a pause, so a second master has a window to talk
// into. Every fifth address gets a bad CRC and trailing babble, so drains run
// too; the babble is part of the reply, so a request arriving before it counts
// as a collision.
Script slowReply(const Bytes& request) {
    Script s = goodReply(request);
    Bytes whole = s.at(0).bytes;
    const Bytes r = withoutK1Prefix(request);
    const uint16_t address = static_cast<uint16_t>((r[2] << 8) | r[3]);
    if (address % 5 == 4) {
        whole.back() ^= 0xFF;
        return Script{Chunk{2ms, whole}, Chunk{15ms, Bytes(8, 0x55)}};
    }
    return Script{Chunk{2ms, Bytes(whole.begin(), whole.begin() + 3)},
                  Chunk{5ms, Bytes(whole.begin() + 3, whole.end())}};
}

TEST(OneExchangeAtATime, TwoLinksOnOneDeviceNeverOverlap) {
    ScriptedSlave slave(slowReply);
    auto lineLock = std::make_shared<FairMutex>();
    RTUClientHandler shared(roomySettings(slave.path(), 100ms), lineLock);
    RTUClientHandler privateLink(roomySettings(slave.path(), 100ms), lineLock);

    constexpr int threads = 4;
    constexpr int rounds = 15;
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            client c(t % 2 == 0 ? shared : privateLink);
            for (int i = 0; i < rounds; ++i) {
                const auto address = static_cast<uint16_t>(t * 100 + i);
                const bool meantToFail = address % 5 == 4;
                // Spoilt replies go the K1 way, whose drain clears their babble.
                Result<Bytes> r = (meantToFail || i % 2 == 0) ? c.ReadHoldingRegisters_K1(address, 1)
                                                              : c.ReadHoldingRegisters(address, 1);
                if (meantToFail ? r.ok() : (!r.ok() || r.value != be16(address))) ++wrong;
            }
        });
    }
    for (auto& w : workers) w.join();

    EXPECT_EQ(slave.collisions(), 0);
    EXPECT_EQ(wrong.load(), 0) << "some exchange got another's reply or failed";
    EXPECT_EQ(slave.requestCount(), static_cast<size_t>(threads * rounds));
}

TEST(OneExchangeAtATime, WithoutTheLineLockTheSlaveSeesCollisions) {
    // The control for the test above: the same load on links without the lock
    // does overlap, so the slave's detector is able to see it.
    ScriptedSlave slave(slowReply);
    RTUClientHandler a(roomySettings(slave.path(), 100ms), nullptr);
    RTUClientHandler b(roomySettings(slave.path(), 100ms), nullptr);
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (RTUClientHandler* link : {&a, &b}) {
        workers.emplace_back([&, link] {
            client c(*link);
            // Only the overlap on the line counts here, not what the reads return.
            for (uint16_t i = 0; !stop; ++i) (void)c.ReadHoldingRegisters(static_cast<uint16_t>(i * 5), 1);
        });
    }
    gripperd::testing::eventually([&] { return slave.collisions() > 0; }, 20s);
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_GT(slave.collisions(), 0);
}

// ------------------------------------------------------------ bad slaves

TEST(BadSlave, GarbageNeverCrashesOrBlocksTheMaster) {
    std::mt19937 rng(20240712);  // used on the slave's thread only
    ScriptedSlave slave([&](const Bytes& request) -> Script {
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        switch (pick(0, 4)) {
            case 0:
                return {};  // silence
            case 1: {       // a good reply with one byte spoilt
                Script s = goodReply(request);
                if (!s.empty())
                    s[0].bytes[static_cast<size_t>(pick(0, static_cast<int>(s[0].bytes.size()) - 1))] ^= 0x5A;
                return s;
            }
            case 2: {  // a good reply cut short
                Script s = goodReply(request);
                if (!s.empty())
                    s[0].bytes.resize(static_cast<size_t>(pick(1, static_cast<int>(s[0].bytes.size()) - 1)));
                return s;
            }
            default: {  // random bytes, sometimes far too many, in pieces
                Script s;
                const int pieces = pick(1, 3);
                for (int p = 0; p < pieces; ++p) {
                    Bytes junk(static_cast<size_t>(pick(0, 120)));
                    for (auto& b : junk) b = static_cast<uint8_t>(pick(0, 255));
                    if (!junk.empty() && pick(0, 1) == 1) junk[0] = 0x01;  // looks like our slave
                    if (junk.size() > 1 && pick(0, 1) == 1) junk[1] = withoutK1Prefix(request).at(1);
                    s.push_back(Chunk{std::chrono::milliseconds(pick(0, 20)), std::move(junk)});
                }
                return s;
            }
        }
    });
    RTUClientHandler link(daemonLinkSettings(slave.path()), nullptr);
    client c(link);
    const uint8_t values[] = {0x00, 0x01, 0x00, 0x02};
    const std::function<Result<Bytes>()> calls[] = {
        [&] { return c.ReadHoldingRegisters_K1(1, 2); },
        [&] { return c.ReadInputRegisters(3, 125); },
        [&] { return c.WriteMultipleRegisters_K1(5, 2, values); },
        [&] { return c.WriteSingleCoil(7, 0xFF00); },
        [&] { return c.ReadCoils(9, 33); },
        [&] { return c.MaskWriteRegister(11, 0xF0F0, 0x0F0F); },
        [&] { return c.ReadFIFOQueue(13); },
        [&] { return c.ReadWriteMultipleRegisters(15, 3, 17, 2, values); },
    };

    int failures = 0;
    for (int i = 0; i < 80; ++i) {
        const auto start = Clock::now();
        Result<Bytes> r = calls[i % std::size(calls)]();
        EXPECT_LT(Clock::now() - start, 3s) << "call " << i << " hung";
        if (!r.ok()) ++failures;
    }
    EXPECT_GT(failures, 0);

    // Once the slave behaves, the master recovers: a K1 read drains whatever
    // garbage is left, so at most one more exchange fails.
    slave.setResponder(goodReply);
    gripperd::testing::eventually([&] { return slave.idle(); }, 5s);
    RTUClientHandler calm(roomySettings(slave.path()), nullptr);
    client recovered(calm);
    Result<Bytes> r = recovered.ReadHoldingRegisters_K1(40, 1);
    if (!r.ok()) r = recovered.ReadHoldingRegisters_K1(40, 1);
    EXPECT_TRUE(r.ok()) << r.error.text();
    EXPECT_EQ(r.value, be16(40));
}

}  // namespace
}  // namespace client_on_line_test
}  // namespace gripperd::modbus
