// The link's transport on a real pseudo-terminal with a scripted slave: how a
// reply is read (whole, trickling, oversized, exception, foreign), the computed
// waits, diagnostics, and opening and closing.
#include "modbus/rtu_client_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "eventually.h"
#include "scripted_slave.h"

namespace gripperd::modbus {
// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace rtu_client_handler_test {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::Chunk;
using testing::Script;
using testing::ScriptedSlave;
using Clock = std::chrono::steady_clock;

// Read 2 holding registers at 4096 from slave 1, and its answer 00 01 00 02.
const Bytes readRequest{0x01, 0x03, 0x10, 0x00, 0x00, 0x02, 0xC0, 0xCB};
const Bytes readReply{0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32};
const Bytes exceptionReply{0x01, 0x83, 0x02, 0xC0, 0xF1};

Script replyRead(const Bytes&) { return answer(readReply); }

Bytes k1(Bytes frame) {
    frame.insert(frame.begin(), {0xFF, 0xFF});
    return frame;
}

Bytes part(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The daemon's settings with a roomier read time-out: the pieces of a trickling
// reply come 60 ms apart, and a loaded machine must not turn that into a
// time-out.
LinkSettings roomySettings(const std::string& path) {
    LinkSettings s = daemonLinkSettings(path);
    s.Timeout = 300ms;
    return s;
}

Result<Bytes> exchange(RTUClientHandler& link, bool useK1, const Bytes& request) {
    LineHold line = link.holdLine();
    return useK1 ? link.Send_K1(line, k1(request)) : link.Send(line, request);
}

// ------------------------------------------------------------- reply shapes

struct ShapeCase {
    const char* name;
    Script script;
    Bytes result;  // empty: the exchange fails with `error`
    std::string error;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

const ShapeCase shapes[] = {
    {"Whole", answer(readReply), readReply, ""},
    {"StaleByteBehind", answer(concat(readReply, {0x99})), readReply, ""},
    {"Oversized", answer(concat(readReply, Bytes(291, 0x55))), readReply, ""},
    {"Trickling",
     {Chunk{0ms, part(readReply, 0, 2)}, Chunk{60ms, part(readReply, 2, 5)}, Chunk{60ms, part(readReply, 5, 9)}},
     readReply,
     ""},
    {"TricklingThenSilent", answer(part(readReply, 0, 6)), {}, "serial: timeout"},
    {"ExceptionCompleted",
     {Chunk{0ms, part(exceptionReply, 0, 4)}, Chunk{60ms, part(exceptionReply, 4, 5)}},
     exceptionReply,
     ""},
    {"ExceptionCutShort", answer(part(exceptionReply, 0, 4)), {}, "serial: timeout"},
    // Neither the function nor its exception: handed on as it came, for the
    // checks to refuse.
    {"ForeignFunction", answer(Bytes{0x01, 0x07, 0xAA, 0xBB, 0xCC, 0xDD}), Bytes{0x01, 0x07, 0xAA, 0xBB, 0xCC, 0xDD},
     ""},
    {"TooShort", answer(Bytes{0x01, 0x03, 0x04}), {}, "serial: timeout"},
    {"Silent", {}, {}, "serial: timeout"},
};

class ReplyShape : public ::testing::TestWithParam<std::tuple<ShapeCase, bool>> {};

TEST_P(ReplyShape, ReadsExactlyTheExpectedReply) {
    const ShapeCase& c = std::get<0>(GetParam());
    const bool useK1 = std::get<1>(GetParam());
    ScriptedSlave slave([&](const Bytes&) { return c.script; });
    RTUClientHandler link(roomySettings(slave.path()), nullptr);

    Result<Bytes> reply = exchange(link, useK1, readRequest);

    ASSERT_EQ(slave.requestCount(), 1u);
    EXPECT_EQ(slave.requests()[0], useK1 ? k1(readRequest) : readRequest);
    EXPECT_EQ(reply.error.text(), c.error);
    EXPECT_EQ(reply.value, c.result);
    EXPECT_TRUE(link.isOpen()) << "an exchange error must not close the port";
}

INSTANTIATE_TEST_SUITE_P(Transport, ReplyShape, ::testing::Combine(::testing::ValuesIn(shapes), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_K1" : "_Standard");
                         });

// ------------------------------------------------- leftovers on the line

// A reply with a stray byte behind it, then a clean exchange on the same link:
// the stray byte must go with the first reply, not become byte 0 of the second.
struct LeftoverCase {
    const char* name;
    Script first;
    Bytes firstResult;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

const LeftoverCase leftovers[] = {
    {"StaleByteBehindWholeReply", answer(concat(readReply, {0x99})), readReply},
    // The rest comes after the first read, stray byte in the same write: the
    // completion read gets both.
    {"StrayByteWithLastPieceOfTricklingReply",
     {Chunk{0ms, part(readReply, 0, 5)}, Chunk{60ms, concat(part(readReply, 5, 9), {0x99})}},
     readReply},
    {"StrayByteWithLastPieceOfTricklingException",
     {Chunk{0ms, part(exceptionReply, 0, 4)}, Chunk{60ms, concat(part(exceptionReply, 4, 5), {0x99})}},
     exceptionReply},
};

class Leftover : public ::testing::TestWithParam<std::tuple<LeftoverCase, bool>> {};

TEST_P(Leftover, IsDroppedNotLeftForTheNextReply) {
    const LeftoverCase& c = std::get<0>(GetParam());
    const bool useK1 = std::get<1>(GetParam());
    int n = 0;
    ScriptedSlave slave([&](const Bytes&) { return ++n == 1 ? c.first : answer(readReply); });
    RTUClientHandler link(roomySettings(slave.path()), nullptr);

    Result<Bytes> reply = exchange(link, useK1, readRequest);
    EXPECT_TRUE(reply.ok()) << reply.error.text();
    EXPECT_EQ(reply.value, c.firstResult);

    reply = exchange(link, useK1, readRequest);
    EXPECT_TRUE(reply.ok()) << reply.error.text();
    EXPECT_EQ(reply.value, readReply) << "a byte of the first reply was left on the line";
}

INSTANTIATE_TEST_SUITE_P(Transport, Leftover, ::testing::Combine(::testing::ValuesIn(leftovers), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_K1" : "_Standard");
                         });

TEST(Transport, SilentSlaveCostsTheWaitPlusOneReadTimeout) {
    ScriptedSlave slave([](const Bytes&) { return Script{}; });
    RTUClientHandler link(daemonLinkSettings(slave.path()), nullptr);  // 50 ms per read
    const auto minimum = link.calculateDelay(readRequest) + 50ms;

    for (bool useK1 : {false, true}) {
        const auto start = Clock::now();
        Result<Bytes> reply = exchange(link, useK1, readRequest);
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(reply.error.text(), "serial: timeout");
        EXPECT_TRUE(reply.value.empty());
        EXPECT_GE(elapsed, useK1 ? link.calculateDelay_K1(k1(readRequest)) + 50ms : minimum);
        EXPECT_LT(elapsed, 3s);
    }
}

TEST(Transport, FixedDelayReplacesTheComputedWaitInBothExchanges) {
    ScriptedSlave slave;
    LinkSettings s = roomySettings(slave.path());
    s.DelayTimeTxRx = 300'000;  // 300 ms, far above the computed few milliseconds
    RTUClientHandler link(s, nullptr);
    for (bool useK1 : {false, true}) {
        const auto start = Clock::now();
        Result<Bytes> reply = exchange(link, useK1, readRequest);
        EXPECT_TRUE(reply.ok()) << reply.error.text();
        EXPECT_GE(Clock::now() - start, 300ms) << (useK1 ? "K1" : "standard");
    }
}

// ------------------------------------------------------------ computed waits

struct WaitCase {
    const char* name;
    int baud;
    int64_t fixedDelay;
    bool useK1;
    Bytes request;  // a standard frame; the K1 cases send it with the prefix
    int64_t micros;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

const Bytes writeTwoRegisters{0x01, 0x10, 0x10, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02, 0xEE, 0x6E};

const WaitCase waits[] = {
    {"Read115200", 115200, 0, false, readRequest, 750 * 17 + 1750},
    {"ReadK1_115200", 115200, 0, true, readRequest, 130 * 19 + 303 + 2000},
    {"Write115200", 115200, 0, false, writeTwoRegisters, 750 * 21 + 1750},
    {"WriteK1_115200", 115200, 0, true, writeTwoRegisters, 130 * 23 + 303 + 2000},
    {"Read9600", 9600, 0, false, readRequest, 1562 * 17 + 3645},
    {"ReadK1_9600", 9600, 0, true, readRequest, 1562 * 19 + 3645 + 2000},
    {"Read19200", 19200, 0, false, readRequest, 781 * 17 + 1822},
    {"Read38400", 38400, 0, false, readRequest, 750 * 17 + 1750},
    {"Fixed", 115200, 3000, false, readRequest, 3000},
    {"FixedK1", 115200, 3000, true, readRequest, 3000},
    {"FixedAt9600", 9600, 3000, false, writeTwoRegisters, 3000},
    // No rate to compute from: both waits fall back on the fixed values.
    {"Baud0", 0, 0, false, readRequest, 750 * 17 + 1750},
    {"BaudNegative", -1, 0, false, readRequest, 750 * 17 + 1750},
    {"Baud0K1", 0, 0, true, readRequest, 750 * 19 + 1750 + 2000},
    {"BaudNegativeK1", -115200, 0, true, readRequest, 750 * 19 + 1750 + 2000},
};

class Wait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(Wait, FollowsTheRateAndTheCharactersOfRequestAndReply) {
    const WaitCase& c = GetParam();
    LinkSettings s = daemonLinkSettings("/nonexistent");
    s.BaudRate = c.baud;
    s.DelayTimeTxRx = c.fixedDelay;
    const RTUClientHandler link(s, nullptr);
    const auto wait = c.useK1 ? link.calculateDelay_K1(k1(c.request)) : link.calculateDelay(c.request);
    EXPECT_EQ(wait.count(), c.micros);
}

INSTANTIATE_TEST_SUITE_P(Transport, Wait, ::testing::ValuesIn(waits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Transport, ExpectedReplyLengthFollowsFunctionCodeAndQuantity) {
    auto request = [](uint8_t fc, uint16_t count) {
        return Bytes{0x01, fc, 0x00, 0x00, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0, 0};
    };
    EXPECT_EQ(calculateResponseLength(request(1, 16)), 7u);
    EXPECT_EQ(calculateResponseLength(request(1, 19)), 8u);
    EXPECT_EQ(calculateResponseLength(request(2, 1)), 6u);
    EXPECT_EQ(calculateResponseLength(request(3, 2)), 9u);
    EXPECT_EQ(calculateResponseLength(request(4, 125)), 255u);
    EXPECT_EQ(calculateResponseLength(request(23, 3)), 11u);
    EXPECT_EQ(calculateResponseLength(request(5, 0xFF00)), 8u);
    EXPECT_EQ(calculateResponseLength(request(6, 7)), 8u);
    EXPECT_EQ(calculateResponseLength(request(15, 10)), 8u);
    EXPECT_EQ(calculateResponseLength(request(16, 2)), 8u);
    EXPECT_EQ(calculateResponseLength(request(22, 0xF2)), 10u);
    EXPECT_EQ(calculateResponseLength(Bytes{0x01, 0x18, 0x04, 0xDE, 0, 0}), 4u);
    EXPECT_EQ(calculateResponseLength(request(99, 5)), 4u);
    EXPECT_EQ(calculateResponseLength(Bytes{0x01}), 4u);
}

// Once the reply's header is in: only a FIFO reply to a FIFO request says its
// own length; anything else keeps the request's table value.
struct HeaderCase {
    const char* name;
    Bytes request;
    Bytes header;
    size_t expected;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

const Bytes fifoRequest{0x01, 0x18, 0x04, 0xDE, 0x00, 0x00};

const HeaderCase headers[] = {
    {"FifoReplyAnnouncesItsLength", fifoRequest, {0x01, 0x18, 0x00, 0x06}, 12},
    {"FifoReplyOfAnEmptyQueue", fifoRequest, {0x01, 0x18, 0x00, 0x02}, 8},
    // Bytes 2 and 3 of an exception reply are its code and CRC, not a count.
    {"ExceptionToFifoIsNoLengthHeader", fifoRequest, {0x01, 0x98, 0x02, 0x61}, 4},
    {"ForeignReplyToFifoIsNoLengthHeader", fifoRequest, {0x01, 0x03, 0x00, 0x06}, 4},
    {"FifoHeaderNotYetIn", fifoRequest, {0x01, 0x18, 0x00}, 4},
    {"OtherRequestsIgnoreTheHeader", readRequest, {0x01, 0x03, 0x18, 0x00}, 9},
};

class ExpectedReplyLength : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ExpectedReplyLength, ComesFromTheHeaderOnlyForAFifoReply) {
    const HeaderCase& c = GetParam();
    EXPECT_EQ(expectedReplyLength(c.request, c.header), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Transport, ExpectedReplyLength, ::testing::ValuesIn(headers),
                         [](const auto& info) { return std::string(info.param.name); });

// --------------------------------------------------------------- diagnostics

TEST(Transport, LoggerGetsTheStandardExchangeAndNothingOfK1) {
    ScriptedSlave slave([](const Bytes&) { return answer(concat(readReply, {0x99})); });
    std::vector<std::string> lines;
    LinkSettings s = roomySettings(slave.path());
    s.Logger = [&](std::string_view line) { lines.emplace_back(line); };
    {
        RTUClientHandler link(s, nullptr);
        ASSERT_TRUE(exchange(link, false, readRequest).ok());
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "modbus: sleep for 14500000 ",
                             "modbus: sleep done ",
                             "modbus: uncut received 10 bytes",
                             "modbus: uncut received 01 03 04 00 01 00 02 2a 32 99  , expected bytesToRead = 9",
                             "modbus: received 01 03 04 00 01 00 02 2a 32  , expected bytesToRead = 9",
                         }));
        lines.clear();
        ASSERT_TRUE(exchange(link, true, readRequest).ok());
        EXPECT_TRUE(lines.empty());
        EXPECT_FALSE(link.Close().failed());
        EXPECT_EQ(lines, (std::vector<std::string>{"modbus: closing the serial port"}));
    }
    // A link without a logger prints nothing anywhere (nothing to assert beyond
    // not crashing; stdout is the daemon's).
    RTUClientHandler quiet(roomySettings(slave.path()), nullptr);
    EXPECT_TRUE(exchange(quiet, false, readRequest).ok());
}

// ---------------------------------------------------------- open and close

TEST(Link, OpensOnDemandAndAgainAfterAFailedOpen) {
    ScriptedSlave slave(replyRead);
    char dirTemplate[] = "/tmp/gripperd-link-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string path = dir + "/ttyLater";

    RTUClientHandler link(roomySettings(path), nullptr);
    EXPECT_FALSE(link.isOpen()) << "made closed";
    Result<Bytes> reply = exchange(link, true, readRequest);
    EXPECT_EQ(reply.error.text(), "open " + path + ": No such file or directory");
    EXPECT_FALSE(link.isOpen());

    ASSERT_EQ(symlink(slave.path().c_str(), path.c_str()), 0);
    reply = exchange(link, true, readRequest);
    EXPECT_TRUE(reply.ok()) << reply.error.text();
    EXPECT_EQ(reply.value, readReply);
    EXPECT_TRUE(link.isOpen());

    EXPECT_FALSE(link.Close().failed());
    EXPECT_FALSE(link.isOpen());
    EXPECT_FALSE(link.Close().failed()) << "closing a closed link";
    reply = exchange(link, false, readRequest);
    EXPECT_TRUE(reply.ok()) << "reopens after Close: " << reply.error.text();

    std::filesystem::remove_all(dir);
}

TEST(Link, CloseWithinLeavesAPortBusyInAnExchangeOpen) {
    // Shutdown closes the shared link while the IO-Link thread may be stuck in
    // an exchange; the close must give up instead of waiting for it.
    ScriptedSlave slave;
    LinkSettings s = roomySettings(slave.path());
    s.DelayTimeTxRx = 2'000'000;  // the exchange sits in its wait for 2 s
    RTUClientHandler link(s, nullptr);
    ASSERT_FALSE(link.Connect().failed());
    std::thread busy([&] { (void)exchange(link, true, readRequest); });
    // The request on the wire means the exchange holds the port for its wait.
    ASSERT_TRUE(slave.waitForRequests(1, 1500ms));
    const Error busyClose = link.CloseWithin(10ms);
    busy.join();
    EXPECT_EQ(busyClose.text(), "modbus: serial port busy in an exchange, left open");
    EXPECT_TRUE(link.isOpen());
    EXPECT_FALSE(link.CloseWithin(1s).failed()) << "an idle port closes at once";
    EXPECT_FALSE(link.isOpen());
}

TEST(Link, RefusesToTalkWithoutHoldingItsLine) {
    ScriptedSlave slave(replyRead);
    RTUClientHandler link(roomySettings(slave.path()), std::make_shared<FairMutex>());
    const LineHold none;
    const LineHold foreign(std::make_shared<FairMutex>());
    for (const LineHold* hold : {&none, &foreign}) {
        EXPECT_EQ(link.Send(*hold, readRequest).error.text(), "modbus: exchange without holding the serial line");
        EXPECT_EQ(link.Send_K1(*hold, k1(readRequest)).error.text(),
                  "modbus: exchange without holding the serial line");
        link.DummyRead_K1(*hold);
    }
    EXPECT_FALSE(slave.waitForRequests(1, 200ms)) << "bytes went out without the line";
    EXPECT_FALSE(link.isOpen());

    LineHold mine = link.holdLine();
    EXPECT_EQ(link.Send(mine, readRequest).value, readReply);
}

TEST(Link, ConnectToModbusRtuClientHandlerUsesTheDaemonSettings) {
    EXPECT_EQ(connectToModbusRtuClientHandler("/nonexistent/ttyTool", std::make_shared<FairMutex>()), nullptr);

    ScriptedSlave slave;
    auto link = connectToModbusRtuClientHandler(slave.path(), std::make_shared<FairMutex>());
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->isOpen());
    const LinkSettings& s = link->settings();
    EXPECT_EQ(s.Address, slave.path());
    EXPECT_EQ(s.BaudRate, 115200);
    EXPECT_EQ(s.DataBits, 8);
    EXPECT_EQ(s.StopBits, 1);
    EXPECT_EQ(s.Parity, "N");
    EXPECT_EQ(s.Timeout, 50ms);
    EXPECT_FALSE(s.RS485.Enabled);
    EXPECT_EQ(s.SlaveId, 1);
    EXPECT_EQ(s.IdleTimeout, 0ns);
    EXPECT_EQ(s.DelayTimeTxRx, 0);
    EXPECT_FALSE(s.Logger);

    // 115200 bit/s reached the device.
    UniqueFd fd(::open(slave.path().c_str(), O_RDWR | O_NOCTTY));
    termios t{};
    ASSERT_EQ(tcgetattr(fd.get(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B115200);

    EXPECT_EQ(daemonLinkSettings().Address, std::string(krelioTypes::SERIAL_DEVICE));
    // A link made without settings starts with the library's defaults.
    const LinkSettings fresh;
    EXPECT_EQ(fresh.Timeout, 5s);
    EXPECT_EQ(fresh.IdleTimeout, 60s);
    EXPECT_EQ(fresh.DelayTimeTxRx, 0);
}

TEST(Link, IdleTimeoutClosesThePortAndTheNextExchangeReopensIt) {
    ScriptedSlave slave;
    std::vector<std::string> lines;
    std::mutex linesMu;
    LinkSettings s = roomySettings(slave.path());
    s.IdleTimeout = 150ms;
    s.Logger = [&](std::string_view line) {
        std::lock_guard lk(linesMu);
        lines.emplace_back(line);
    };
    RTUClientHandler link(s, nullptr);
    ASSERT_TRUE(exchange(link, true, readRequest).ok());

    EXPECT_TRUE(gripperd::testing::eventually([&] { return !link.isOpen(); }, 5s))
        << "the idle timer never closed the port";
    {
        std::lock_guard lk(linesMu);
        bool announced = false;
        for (const auto& l : lines) {
            announced |= l.rfind("modbus: closing connection due to idle timeout: ", 0) == 0;
        }
        EXPECT_TRUE(announced);
    }
    Result<Bytes> reply = exchange(link, true, readRequest);
    EXPECT_TRUE(reply.ok()) << reply.error.text();
}

TEST(Link, WithoutIdleTimeoutThePortStaysOpen) {
    ScriptedSlave slave;
    LinkSettings s = roomySettings(slave.path());
    s.IdleTimeout = 0ns;
    RTUClientHandler link(s, nullptr);
    ASSERT_TRUE(exchange(link, true, readRequest).ok());
    // Nothing to wait for: the port must stay open, and only time can show it.
    // 300 ms is twice the idle time-out that closes it in the test above.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(link.isOpen());
}

}  // namespace
}  // namespace rtu_client_handler_test
}  // namespace gripperd::modbus
