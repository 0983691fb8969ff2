// Faults on the serial line, put there by the simulated module while the real
// daemon runs, one row each. Every row goes the same way:
//   1. IO-Link: the fault meets every port status read of the IO-Link thread; a
//      client asks for the IO-Link state while it lasts, and again once it ends.
//   2. Gripper: the fault meets the status word and the command word of device 1;
//      a batch, a one-shot check, a long-lived check and a long-lived grip meet it.
//   3. Recovery: with the fault gone, the next exchange on the line is answered
//      right, and the simulator's record shows nothing of the fault still on its way.
//   4. Shutdown: with the fault armed again, the line chatters behind a port status
//      reply until the heartbeat stands still; the daemon still ends with status 3
//      within its bound and prints nothing after its last words. A module without
//      power cannot chatter, so it goes off once the shutdown has begun.
// The robot is off and runs no program: the batch may run, and while the serial
// commands have the line the IO-Link thread stays off it, so every exchange a
// client is answered belongs to that client alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_with_sim.h"
#include "eventually.h"
#include "feedback_packet.h"
#include "gripper_sim.h"
#include "krelioTypes/constants.h"
#include "punctual_simulator.h"
#include "rtu_frames.h"
#include "tcp_client.h"

using namespace std::chrono_literals;

namespace {

using gripperd::sim::Fault;
using gripperd::sim::FaultKind;
using gripperd::sim::Millis;
using gripperd::testing::eventually;
using gripperd::testing::exchange;
using gripperd::testing::kLongLivePort;
using gripperd::testing::kOneShotPort;
using gripperd::testing::packet;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPortStatusAddress = 514;
constexpr uint16_t kStatusWordAddress = 512;    // device 1
constexpr uint16_t kCommandWordAddress = 4096;  // device 1

// What the module answers when nothing is wrong, to say what a fault makes of it.
Bytes goodReply(Bytes frame) {
    gripperd::sim::appendCrc(frame);
    return frame;
}
const Bytes kPortStatusRunReply = goodReply({0x01, 0x04, 0x02, 0x00, 0x42});
const Bytes kStatusWordAtStartReply = goodReply({0x01, 0x04, 0x04, 0x00, 0x08, 0x00, 0x00});

// The error an exchange ends with when it meets the fault, from the reply the
// module would have given; none when the exchange goes through.
using FailureText = std::function<std::string(const Bytes& good)>;

std::string timedOut(const Bytes&) { return "serial: timeout"; }
std::string deviceFailure(const Bytes& good) {
    return "modbus: exception '4' (server device failure), function '" + std::to_string(good[1] | 0x80) + "'";
}
std::string crcSpoilt(const Bytes& good) {
    const size_t n = good.size();
    const unsigned expected = good[n - 2] + 256u * good[n - 1];
    const unsigned received = good[n - 2] + 256u * (good[n - 1] ^ 0xFFu);
    return "modbus: response crc '" + std::to_string(received) + "' does not match expected '" +
           std::to_string(expected) + "'";
}
std::string fromSlaveTwo(const Bytes&) { return "modbus: response slave id '2' does not match request '1'"; }
// Noise of 0x5A in front of the next reply.
const std::string kNoiseInFront = "modbus: response slave id '90' does not match request '1'";

struct LineFaultRow {
    const char* name;
    Fault fault;          // its shape; each step arms it where and for as long as it needs
    FailureText failure;  // empty: an exchange that meets the fault goes through
    // It goes through, but what follows its reply lands in front of the next one.
    bool spoilsTheNextExchange = false;
};

// Names the row in test listings rather than dumping its bytes.
void PrintTo(const LineFaultRow& row, std::ostream* os) { *os << row.name; }

Fault shaped(FaultKind kind, const std::function<void(Fault&)>& tune = {}) {
    Fault fault;
    fault.kind = kind;
    fault.times = 0;  // until cleared
    if (tune) tune(fault);
    return fault;
}

const std::vector<LineFaultRow> kRows = {
    {"NoReply", shaped(FaultKind::NoReply), timedOut},
    {"ExceptionReply", shaped(FaultKind::ExceptionReply, [](Fault& f) { f.exceptionCode = 4; }), deviceFailure},
    {"BadCrc", shaped(FaultKind::BadCrc), crcSpoilt},
    {"ReplyFromAnotherSlave", shaped(FaultKind::OtherSlave, [](Fault& f) { f.otherSlaveId = 2; }), fromSlaveTwo},
    // Each piece comes well within the read limit of the one before.
    {"SplitReply",
     shaped(FaultKind::SplitReply,
            [](Fault& f) {
                f.pieces = 3;
                f.pause = Millis(20);
            }),
     {}},
    // Late, but within the read limit.
    {"DelayedReply", shaped(FaultKind::DelayedReply, [](Fault& f) { f.delay = Millis(30); }), {}},
    {"TrailingByte", shaped(FaultKind::TrailingByte, [](Fault& f) { f.extraByte = 0xA5; }), {}},
    // Four bytes 10 ms apart behind the reply: a reply that waits behind them
    // still starts within the read limit.
    {"Noise",
     shaped(FaultKind::Noise,
            [](Fault& f) {
                f.noiseBytes = 4;
                f.extraByte = 0x5A;
                f.pause = Millis(10);
            }),
     {},
     true},
    // Powered off until cleared: every exchange times out. A silent module cannot
    // stop the heartbeat (each exchange ends within its read limit and drain): the
    // daemon stays up while it lasts, and meets it again only in its shutdown.
    {"DeviceGoneAndBack", shaped(FaultKind::DeviceGone), timedOut},
};

std::string hexOf(uint32_t word) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", word);
    return text;
}

// One sub-command's record of a batch reply, as the reply writes it.
std::string batchRecord(const std::string& failMessage, const std::string& failure, const std::string& hex) {
    const bool failed = !failure.empty();
    return std::string(R"("ResponseSuccess":")") + (failed ? "0" : "1") + R"(","FailMessage":")" +
           (failed ? failMessage : "") + R"(","ResponseData":{"TextData":")" + failure + R"(","HexData":")" + hex +
           R"(")";
}

// Whether `text` holds `parts` in this order.
::testing::AssertionResult holdsInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "no '" << part << "' in order in\n" << text;
        at += part.size();
    }
    return ::testing::AssertionSuccess();
}

class LineFaultRun : public gripperd::testing::DaemonWithSim {
public:
    explicit LineFaultRun(const LineFaultRow& row) : row_(row) {}
    void setUp() { SetUp(); }
    void tearDown() { TearDown(); }
    const gripperd::sim::GripperSim* simulator() const { return sim.get(); }
    void TestBody() override {}
    // The failures of an attempt are caught, so the test's own record does not show them yet.
    static bool HasFatalFailure() { return gripperd::sim::testing::attemptHasFatalFailure(); }

    void body() {
        // No program runs, so the batch may; the robot is off, so in serial mode
        // the IO-Link thread keeps off the line.
        setRobotSettings("[1, 0, 0, 0, 1.0, 1.0]\n");
        startDaemon();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(gripperd::testing::waitUntilListening(kLongLivePort, 5s)) << daemon->output();
        ioLinkMeetsTheFault();
        if (HasFatalFailure()) return;
        gripperClientsMeetTheFault();
        if (HasFatalFailure()) return;
        theLineRecovers();
        if (HasFatalFailure()) return;
        shutdownUnderTheFault();
    }

private:
    void arm(std::optional<uint16_t> address) {
        Fault fault = row_.fault;
        fault.address = address;
        sim->injectFault(fault);
    }
    bool goesThrough() const { return !row_.failure; }
    std::string failureOf(const Bytes& good) const { return row_.failure ? row_.failure(good) : ""; }

    // Requests at `address` that the simulator shaped with this row's fault.
    size_t metAt(uint16_t address) const {
        const std::string name = gripperd::sim::faultName(row_.fault.kind);
        size_t n = 0;
        for (const auto& entry : sim->requestLog()) {
            const bool here = row_.fault.kind == FaultKind::DeviceGone || entry.address == address;
            if (here && entry.faults.find(name) != std::string::npos) ++n;
        }
        return n;
    }

    // The simulator's last requests, for a failure message: what the line carried.
    std::string recentRecord() const {
        const auto log = sim->requestLog();
        std::string text = "\nthe simulator's last requests:";
        for (auto e = log.size() > 12 ? log.end() - 12 : log.begin(); e != log.end(); ++e) {
            text += "\n  " + gripperd::sim::formatLogEntry(*e);
        }
        return text;
    }

    // The simulator's record of the chatter it put on the line behind a port
    // status reply: how many bytes went, and the longest the line fell quiet.
    std::string chatterRecord() const {
        const auto log = sim->requestLog();
        const auto chatter = std::find_if(log.rbegin(), log.rend(), [](const auto& e) {
            return e.address == kPortStatusAddress && e.noisePlanned > 0;
        });
        if (chatter == log.rend()) return "none: no port status reply carried chatter";
        return gripperd::sim::formatLogEntry(*chatter) + " (a drain ends after " +
               std::to_string(gripperd::sim::testing::kMasterReadLimit.count()) + " ms of quiet)";
    }

    // True once no request has come for a while: the IO-Link thread rests.
    bool lineFallsQuiet() const {
        uint64_t seen = sim->counters().requests;
        auto since = std::chrono::steady_clock::now();
        return eventually(
            [&] {
                const uint64_t now = sim->counters().requests;
                if (now != seen) {
                    seen = now;
                    since = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - since >= 300ms;
            },
            5s);
    }

    // The IO-Link state record: the device-mode flag and the device id.
    bool stateShows(int fd, uint8_t flag, bool deviceKnown) {
        record_ = stateRecord(fd);
        if (record_.size() != 68 || static_cast<uint8_t>(record_[2]) != flag) return false;
        return !deviceKnown || record_.substr(4, 4) == std::string("\x00\x02\x04\x06", 4);
    }
    std::string recordFlag() const {
        return record_.size() == 68 ? std::to_string(static_cast<uint8_t>(record_[2]))
                                    : "none (" + std::to_string(record_.size()) + " bytes)";
    }

    void ioLinkMeetsTheFault() {
        gripperd::UniqueFd conn = gripperd::testing::connectLoopback(kLongLivePort);
        ASSERT_TRUE(conn.valid());
        ASSERT_TRUE(eventually([&] { return stateShows(conn.get(), 66, true); }, 10s))
            << "the port never ran: flag " << recordFlag() << "\n"
            << daemon->output();

        arm(kPortStatusAddress);
        if (goesThrough()) {
            EXPECT_TRUE(eventually([&] { return metAt(kPortStatusAddress) >= 3; }, 5s));
            EXPECT_TRUE(stateShows(conn.get(), 66, true)) << "flag " << recordFlag();
        } else {
            // A port status that cannot be read looks like no device at all.
            const std::string line = "getPortStatus() err  " + failureOf(kPortStatusRunReply) + "\n";
            EXPECT_TRUE(daemon->waitForOutput(line, 5s)) << "no '" << line << "' in\n" << daemon->output();
            EXPECT_TRUE(eventually([&] { return stateShows(conn.get(), 0, false); }, 5s)) << "flag " << recordFlag();
        }
        if (row_.fault.kind == FaultKind::DeviceGone) {
            // Every exchange ends on its own: the heartbeat goes on, the daemon stays.
            EXPECT_FALSE(daemon->waitExit(4500ms).has_value()) << daemon->output();
            EXPECT_EQ(daemon->output().find("communication thread hangs"), std::string::npos) << daemon->output();
        }
        EXPECT_GT(metAt(kPortStatusAddress), 0u) << "the fault never met the IO-Link thread";

        sim->clearFaults();
        EXPECT_TRUE(eventually([&] { return stateShows(conn.get(), 66, true); }, 10s))
            << "the port did not come back: flag " << recordFlag() << "\n"
            << daemon->output();
    }

    void gripperClientsMeetTheFault() {
        // The settings poll has to have seen no program running; a refused batch
        // never reaches the line.
        const std::string batch =
            row_.spoilsTheNextExchange
                ? R"({"Command":"mbCommands","Commands":[{"Command":"RIR_1"},{"Command":"RIR_2"}]})"
                : R"({"Command":"mbCommands","Commands":[{"Command":"RIR_1"}]})";
        ASSERT_TRUE(
            eventually([&] { return exchange(kOneShotPort, R"({"Command":"getRobotStatus"})") != packet(0x80); }, 10s))
            << daemon->output();
        // The IO-Link thread ends the cycle it is in before it sees the serial mode.
        ASSERT_TRUE(lineFallsQuiet()) << recentRecord();

        arm(kStatusWordAddress);
        arm(kCommandWordAddress);
        const std::string batchReply = exchange(kOneShotPort, batch);
        const std::string failure = failureOf(kStatusWordAtStartReply);
        const std::string readFailed = "Error in Client.ReadInputRegisters";
        std::vector<std::string> records{batchRecord(readFailed, failure, failure.empty() ? "00080000" : "")};
        if (row_.spoilsTheNextExchange) records.push_back(batchRecord(readFailed, kNoiseInFront, ""));
        EXPECT_TRUE(holdsInOrder(batchReply, records)) << recentRecord();

        // One look at "closed": not closed when the status word comes through.
        const std::string oneShotCheck =
            exchange(kOneShotPort, R"({"Command":"serialHub_S_IsClosed","CommandParam1":1,"CommandParam2":1})");
        EXPECT_EQ(oneShotCheck, goesThrough() ? packet(0x02, {0x00, 0x00, 0x00, 0x08}) : packet(0x80) + packet(0x80))
            << recentRecord();

        gripperd::UniqueFd conn = gripperd::testing::connectLoopback(kLongLivePort);
        ASSERT_TRUE(conn.valid());
        auto ask = [&](const std::string& request) {
            std::string reply;
            if (!gripperd::testing::sendAll(conn.get(), request)) return std::string("<not sent>");
            (void)gripperd::testing::readAtLeast(conn.get(), reply, 16, 5s);
            return reply;
        };
        // The noise the one-shot check's reply left behind lands in front of this one.
        const bool spoilt = !goesThrough() || row_.spoilsTheNextExchange;
        EXPECT_EQ(ask(R"({"Command":"serialHub_K_IsClosed_v2","CommandParam1":1,"CommandParam2":1})"),
                  spoilt ? packet(0x80) : packet(0x02))
            << recentRecord();
        // The grip reads the command word and writes it back. Noise behind the
        // read's reply lands in front of the write's: the word is written, but
        // the client cannot be told so.
        const bool writeSpoilt = row_.spoilsTheNextExchange;
        EXPECT_EQ(ask(R"({"Command":"serialHub_K_Grip_v2","CommandParam1":1})"),
                  goesThrough() && !writeSpoilt ? packet(0x01, {0x00, 0x00, 0x02, 0x00}) : packet(0x81))
            << recentRecord();
        if (writeSpoilt) {
            const std::string line =
                "DEBUG ERROR in readModifyWriteHoldingRegisters_v2() in WriteMultipleRegisters()  " + kNoiseInFront +
                "\n";
            EXPECT_TRUE(daemon->waitForOutput(line, 5s)) << "no '" << line << "' in\n" << daemon->output();
        }
        EXPECT_GT(metAt(kStatusWordAddress), 0u) << "the fault never met the gripper clients";
        EXPECT_EQ(sim->devicePort(1).commandWord, goesThrough() ? 0x00020000u : 0u);
    }

    void theLineRecovers() {
        sim->clearFaults();
        const std::string batch = R"({"Command":"mbCommands","Commands":[{"Command":"RIR_1"},{"Command":"RHR_1"}]})";
        std::string reply;
        ASSERT_TRUE(eventually(
            [&] {
                reply = exchange(kOneShotPort, batch);
                return reply != packet(0x80);
            },
            10s))
            << daemon->output();
        const auto port = sim->devicePort(1);
        EXPECT_TRUE(holdsInOrder(
            reply, {batchRecord("", "", hexOf(port.statusWord)), batchRecord("", "", hexOf(port.commandWord))}))
            << recentRecord();

        // The simulator's side: the batch's two requests were answered as asked,
        // and nothing it sent before was still on its way when they came.
        const auto log = sim->requestLog();
        const auto read = std::find_if(
            log.rbegin(), log.rend(), [](const auto& e) { return e.function == 4 && e.address == kStatusWordAddress; });
        ASSERT_NE(read, log.rend());
        const auto readBack = read.base() - 1;
        for (auto e = readBack; e != log.end(); ++e) {
            if (e->address != kStatusWordAddress && e->address != kCommandWordAddress) continue;
            EXPECT_TRUE(e->answered && e->exceptionCode == 0 && e->faults.empty() && e->replyFinished)
                << gripperd::sim::formatLogEntry(*e);
        }
        for (auto e = log.begin(); e != readBack; ++e) {
            if (!e->answered) continue;
            EXPECT_TRUE(e->replyFinished && e->replyFinishedAt <= readBack->receivedAt)
                << "still on its way: " << gripperd::sim::formatLogEntry(*e);
        }
        EXPECT_EQ(sim->counters().collisions, 0u) << recentRecord();
        EXPECT_FALSE(daemon->waitExit(0ms).has_value()) << daemon->output();
    }

    void shutdownUnderTheFault() {
        const bool gone = row_.fault.kind == FaultKind::DeviceGone;
        if (!gone) {
            arm(kStatusWordAddress);
            arm(kCommandWordAddress);
        }
        // Back to IO-Link, where the thread reads the port status every cycle.
        gripperd::UniqueFd ioLink = gripperd::testing::connectLoopback(kLongLivePort);
        ASSERT_TRUE(ioLink.valid());
        (void)stateRecord(ioLink.get());
        const uint64_t asked = sim->counters().requests;
        ASSERT_TRUE(eventually(
            [&] {
                const auto log = sim->requestLog();
                return std::any_of(log.begin(), log.end(), [&](const auto& e) {
                    return e.sequence > asked && e.address == kPortStatusAddress;
                });
            },
            5s));
        // The next port status reply is followed by a slowly chattering line: the
        // thread's next exchange fails and its drain reads the chatter for seconds.
        const gripperd::sim::TimePoint chatterFrom = gripperd::sim::Clock::now();
        Fault chatter;
        chatter.kind = FaultKind::Noise;
        chatter.address = kPortStatusAddress;
        chatter.noiseBytes = 1000;
        chatter.pause = Millis(40);
        sim->injectFault(chatter);
        ASSERT_TRUE(eventually(
            [&] {
                const auto armed = sim->faults();
                return std::none_of(armed.begin(), armed.end(),
                                    [](const Fault& f) { return f.address == kPortStatusAddress; });
            },
            5s))
            << "the line never started chattering";

        // Clients that would meet the fault queue up behind the held line.
        std::vector<std::jthread> clients;
        for (const char* request : {R"({"Command":"mbCommands","Commands":[{"Command":"RIR_1"}]})",
                                    R"({"Command":"serialHub_S_IsClosed","CommandParam1":1,"CommandParam2":1})"}) {
            clients.emplace_back([request] { (void)exchange(kOneShotPort, request, 20s); });
        }
        gripperd::UniqueFd longLived = gripperd::testing::connectLoopback(kLongLivePort);
        ASSERT_TRUE(longLived.valid());
        ASSERT_TRUE(
            gripperd::testing::sendAll(longLived.get(), R"({"Command":"serialHub_K_Grip_v2","CommandParam1":1})"));

        // Punctual chatter (no byte 50 ms or more after the one before: the
        // quiet that ends the daemon's drain) holds the thread in its drain past
        // a supervision period well within this. Where the simulator's record
        // shows the chatter fell quiet that long, the drain ended as it should
        // and the thread beat on: only this outcome is excused then, and the
        // attempt runs again. With punctual chatter a missing hang is the daemon's.
        if (!daemon->waitForOutput("communication thread hangs? ... ", 15s)) {
            if (gripperd::sim::testing::excuseIfChatterLate(*sim, chatterFrom)) return;
            FAIL() << "no hang within 15 s of the chatter, and the simulator's record of it shows it punctual: "
                   << chatterRecord() << "\n"
                   << daemon->output();
        }
        const auto hangs = std::chrono::steady_clock::now();
        std::cout << "the chatter up to the hang: " << chatterRecord() << "\n";
        // The chatter goes with the power: the thread's drain and the queued
        // clients' exchanges meet a silent line while the daemon shuts down.
        const gripperd::sim::TimePoint powerOff = gripperd::sim::Clock::now();
        if (gone) arm(std::nullopt);
        const std::optional<int> status = daemon->waitExit(krelioTypes::SHUTDOWN_TIME_LIMIT + 2s);
        const auto ended = std::chrono::steady_clock::now();
        ASSERT_TRUE(status.has_value()) << "the daemon hangs in its shutdown:\n" << daemon->output();
        EXPECT_EQ(*status, 3);
        // Generous beyond the limit for a loaded machine.
        EXPECT_LT(ended - hangs, krelioTypes::SHUTDOWN_TIME_LIMIT + 2s);
        const std::string out = daemon->output();
        const std::string lastWords = ".5  exit demon :( ... ";
        ASSERT_GE(out.size(), lastWords.size());
        EXPECT_EQ(out.substr(out.size() - lastWords.size()), lastWords) << out;
        EXPECT_EQ(sim->counters().collisions, 0u) << recentRecord();
        if (gone) {
            const auto log = sim->requestLog();
            EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                                    [&](const auto& e) {
                                        return e.receivedAt > powerOff &&
                                               e.faults == gripperd::sim::faultName(FaultKind::DeviceGone);
                                    }))
                << "no request met the silent line in the shutdown\n"
                << recentRecord();
        }
    }

    const LineFaultRow& row_;
    std::string record_;
};

class LineFaults : public ::testing::TestWithParam<LineFaultRow> {};

// Where an exchange must go through (or must fail the way its fault says), a
// late simulator excuses a failed attempt; a punctual one leaves it red.
TEST_P(LineFaults, ReachTheClientsAndTheLineRecovers) {
    gripperd::sim::testing::expectUnlessSimulatorLate([&](gripperd::sim::testing::SimWatch& watch) {
        LineFaultRun run(GetParam());
        run.setUp();
        if (run.simulator() == nullptr) return;  // the set-up failed, and said why
        {
            auto guard = watch.watch(*run.simulator());
            run.body();
        }
        run.tearDown();
    });
}

INSTANTIATE_TEST_SUITE_P(Rows, LineFaults, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
