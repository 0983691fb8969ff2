// The serial port on a real pseudo-terminal: settings in and out, the bounded
// read, and the error texts.
#include "modbus/serial_port.h"

#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "proc_self.h"

namespace gripperd::modbus {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Owns both ends of a fresh pseudo-terminal. settings() reads through the slave end, which is the
// device the port opens by name, so tests see what the port applied.
struct Pty {
    Pty() {
        char buf[256] = {};
        int m = -1;
        int s = -1;
        // Records a failure without stopping, so the test goes on with whatever descriptors
        // openpty left.
        if (openpty(&m, &s, buf, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
        master.reset(m);
        slave.reset(s);
        name = buf;
    }
    termios settings() const {
        termios t{};
        tcgetattr(slave.get(), &t);
        return t;
    }
    speed_t speed() const {
        const termios t = settings();
        return cfgetospeed(&t);
    }
    UniqueFd master;
    UniqueFd slave;
    std::string name;
};

// The baseline every test starts from: 8N1 at 115200 with a 100 ms timeout. Each test changes only
// the field it probes.
Config configFor(const std::string& path) {
    Config c;
    c.Address = path;
    c.BaudRate = 115200;
    c.DataBits = 8;
    c.StopBits = 1;
    c.Parity = "N";
    c.Timeout = 100ms;
    return c;
}

struct UnsupportedCase {
    Config change;
    std::string error;
};

TEST(SerialOpen, RefusesUnsupportedSettingsWithoutOpeningTheDevice) {
    // The device does not exist: a setting checked after opening would show the
    // open error instead.
    auto with = [](auto edit) {
        Config c = configFor("/nonexistent/ttyNothing");
        edit(c);
        return c;
    };
    // Sign and letter case matter: a negative rate and a lower-case n are refused, not
    // reinterpreted.
    const UnsupportedCase cases[] = {
        {with([](Config& c) { c.BaudRate = 12345; }), "serial: unsupported baud rate 12345"},
        {with([](Config& c) { c.BaudRate = -9600; }), "serial: unsupported baud rate -9600"},
        {with([](Config& c) { c.DataBits = 4; }), "serial: unsupported character size 4"},
        {with([](Config& c) { c.DataBits = 9; }), "serial: unsupported character size 9"},
        {with([](Config& c) { c.StopBits = 3; }), "serial: unsupported stop bits 3"},
        {with([](Config& c) { c.Parity = "X"; }), "serial: unsupported parity X"},
        {with([](Config& c) { c.Parity = "n"; }), "serial: unsupported parity n"},
    };
    for (const auto& c : cases) {
        auto port = SerialPort::open(c.change);
        EXPECT_EQ(port.error.text(), c.error);
        EXPECT_EQ(port.value, nullptr);
    }
    // The unchanged config does reach the open call, which shows the cases above failed before it.
    EXPECT_EQ(SerialPort::open(configFor("/nonexistent/ttyNothing")).error.text(),
              "open /nonexistent/ttyNothing: No such file or directory");
}

TEST(SerialOpen, SupportsTheStandardRateList) {
    const auto rates = supportedBaudRates();
    ASSERT_EQ(rates.size(), 30u);
    EXPECT_EQ(rates.front(), 50);
    EXPECT_EQ(rates.back(), 4000000);
    Pty pty;
    // Each listed rate is opened on the same terminal in turn; a failure message names the rate.
    for (int rate : rates) {
        Config c = configFor(pty.name);
        c.BaudRate = rate;
        auto port = SerialPort::open(c);
        EXPECT_TRUE(port.ok()) << rate << ": " << port.error.text();
    }
}

// One configuration together with what the terminal must show afterwards: the speed as a termios
// constant and the three flag bits a pseudo-terminal keeps.
struct RawCase {
    const char* name;
    int baud;
    int stopBits;
    const char* parity;
    speed_t speed;
    bool twoStop;
    bool parityCheck;
    bool odd;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

class SerialRaw : public ::testing::TestWithParam<RawCase> {};

// (A pseudo-terminal keeps CS8 and drops PARENB whatever is asked, so those two
// cannot be seen here; what it does keep is checked.)
TEST_P(SerialRaw, AppliesRawSettingsFromTheConfig) {
    const RawCase c = GetParam();
    Pty pty;
    Config config = configFor(pty.name);
    config.BaudRate = c.baud;
    config.StopBits = c.stopBits;
    config.Parity = c.parity;
    auto port = SerialPort::open(config);
    ASSERT_TRUE(port.ok()) << port.error.text();

    const termios t = pty.settings();
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    // CSTOPB, INPCK and PARODD follow the stop bits and parity; the checks after them expect the
    // same raw mode in every case.
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parityCheck);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    // With VMIN and VTIME both 0, a read returns at once, so the terminal itself never blocks; the
    // waits tested below come from the port.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// Defaults shows that a zero baud rate and zero stop bits become 19200 and one stop bit.
// EmptyParityIsEven shows that an empty parity string turns on even parity.
INSTANTIATE_TEST_SUITE_P(Configs, SerialRaw,
                         ::testing::Values(RawCase{"Daemon", 115200, 1, "N", B115200, false, false, false},
                                           RawCase{"Defaults", 0, 0, "N", B19200, false, false, false},
                                           RawCase{"EvenTwoStop", 9600, 2, "E", B9600, true, true, false},
                                           RawCase{"Odd", 4000000, 1, "O", B4000000, false, true, true},
                                           RawCase{"EmptyParityIsEven", 57600, 1, "", B57600, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialClose, RestoresTheTerminalSettingsFoundAtOpen) {
    Pty pty;
    termios before = pty.settings();
    // Sets a speed and echo and canonical flags that the port will overwrite, so putting them back
    // is visible.
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    before.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(tcsetattr(pty.slave.get(), TCSANOW, &before), 0);

    auto port = SerialPort::open(configFor(pty.name));
    ASSERT_TRUE(port.ok()) << port.error.text();
    // Confirms open really changed the speed; otherwise the restore check below would prove
    // nothing.
    ASSERT_EQ(pty.speed(), B115200);
    EXPECT_FALSE(port.value->close().failed());
    // A second close must also report no failure.
    EXPECT_FALSE(port.value->close().failed()) << "closing twice";

    const termios after = pty.settings();
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    EXPECT_NE(after.c_lflag & ICANON, 0u);

    // The destructor does the same.
    {
        auto again = SerialPort::open(configFor(pty.name));
        ASSERT_TRUE(again.ok());
    }
    EXPECT_EQ(pty.speed(), B9600);
}

TEST(SerialOpen, Rs485RefusedByTheDeviceClosesItAgain) {
    // A pseudo-terminal refuses the RS-485 ioctl, which forces a failure after the device is open.
    // The port must then close the device and put the 9600 settings back.
    Pty pty;
    termios before = pty.settings();
    cfsetospeed(&before, B9600);
    cfsetispeed(&before, B9600);
    ASSERT_EQ(tcsetattr(pty.slave.get(), TCSANOW, &before), 0);

    // Counted before open, so a descriptor left open shows up as a difference afterwards.
    const size_t descriptors = gripperd::testing::openDescriptorCount();
    Config c = configFor(pty.name);
    c.RS485.Enabled = true;
    c.RS485.DelayRtsBeforeSend = 2ms;
    auto port = SerialPort::open(c);
    EXPECT_EQ(port.error.text(), "SYS_IOCTL (RS485): Inappropriate ioctl for device");
    EXPECT_EQ(port.value, nullptr);
    EXPECT_EQ(gripperd::testing::openDescriptorCount(), descriptors) << "the device was left open";
    EXPECT_EQ(pty.speed(), B9600) << "the old settings were not put back";
}

TEST(SerialRead, TimesOutWhenNothingComes) {
    Pty pty;
    auto port = SerialPort::open(configFor(pty.name));  // 100 ms
    ASSERT_TRUE(port.ok());
    uint8_t buf[16];
    // Nothing is written, so the read must wait the full 100 ms; 5 s only guards against a hang.
    const auto start = Clock::now();
    Result<size_t> got = port.value->read(buf);
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(got.error.text(), "serial: timeout");
    EXPECT_GE(elapsed, 100ms);
    EXPECT_LT(elapsed, 5s);
}

TEST(SerialRead, ReadsOnceAtMostTheBufferSize) {
    Pty pty;
    auto port = SerialPort::open(configFor(pty.name));
    ASSERT_TRUE(port.ok());
    const uint8_t sent[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(::write(pty.master.get(), sent, sizeof sent), 10);
    uint8_t buf[4];
    // Ten bytes wait, but the buffer holds four: this read gets 0 to 3, and the next gets the
    // other 6 with 9 last, so no byte is lost between reads.
    Result<size_t> got = port.value->read(buf);
    ASSERT_TRUE(got.ok()) << got.error.text();
    EXPECT_EQ(got.value, 4u);
    EXPECT_EQ(buf[3], 3);
    uint8_t rest[32];
    got = port.value->read(rest);
    ASSERT_TRUE(got.ok()) << got.error.text();
    EXPECT_EQ(got.value, 6u);
    EXPECT_EQ(rest[5], 9);
}

TEST(SerialRead, ZeroTimeoutWaitsForData) {
    Pty pty;
    Config c = configFor(pty.name);
    // A zero timeout means no limit: the read returns only once the writer's byte arrives after
    // 200 ms, and 150 ms leaves room for scheduling.
    c.Timeout = 0ns;
    auto port = SerialPort::open(c);
    ASSERT_TRUE(port.ok());
    std::thread writer([&] {
        // The pause is the point: the read must still be waiting when the byte comes.
        std::this_thread::sleep_for(200ms);
        const uint8_t b = 0x42;
        (void)::write(pty.master.get(), &b, 1);
    });
    uint8_t buf[4];
    const auto start = Clock::now();
    Result<size_t> got = port.value->read(buf);
    writer.join();
    ASSERT_TRUE(got.ok()) << got.error.text();
    EXPECT_EQ(got.value, 1u);
    EXPECT_GE(Clock::now() - start, 150ms);
}

TEST(SerialRead, KeepsWaitingThroughSignals) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait sees EINTR
    struct sigaction old {};
    // With a signal arriving every 20 ms, the 400 ms wait must still run to its end and report a
    // timeout.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

    Pty pty;
    Config c = configFor(pty.name);
    c.Timeout = 400ms;
    auto port = SerialPort::open(c);
    ASSERT_TRUE(port.ok());

    std::atomic<bool> done{false};
    Result<size_t> got;
    Clock::duration elapsed{};
    std::thread reader([&] {
        uint8_t buf[4];
        const auto start = Clock::now();
        got = port.value->read(buf);
        elapsed = Clock::now() - start;
        done = true;
    });
    // Aims each signal at the reader thread, the one blocked in the wait.
    const pthread_t target = reader.native_handle();
    while (!done) {
        pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(20ms);  // a signal every 20 ms for the whole 400 ms wait
    }
    reader.join();
    // Puts back the previous SIGUSR1 disposition for later tests.
    sigaction(SIGUSR1, &old, nullptr);

    EXPECT_EQ(got.error.text(), "serial: timeout");
    EXPECT_GE(elapsed, 400ms) << "the wait was cut short";
}

TEST(SerialRead, FailsAtOnceWhenTheOtherEndHangsUp) {
    Pty pty;
    Config c = configFor(pty.name);
    c.Timeout = 10s;
    auto port = SerialPort::open(c);
    ASSERT_TRUE(port.ok());
    // Closing both ends hangs up the line; the read must report this at once instead of waiting
    // out its 10 s timeout.
    pty.slave.reset();
    pty.master.reset();
    uint8_t buf[4];
    const auto start = Clock::now();
    Result<size_t> got = port.value->read(buf);
    EXPECT_EQ(got.error.text(), "serial: device hung up");
    EXPECT_LT(Clock::now() - start, 5s);
}

TEST(SerialWrite, WritesTheBytesInOneCall) {
    Pty pty;
    auto port = SerialPort::open(configFor(pty.name));
    ASSERT_TRUE(port.ok());
    // 0x0A and 0x0D must pass untranslated.
    const uint8_t frame[6] = {0x01, 0x0A, 0x0D, 0x00, 0xFF, 0x7F};
    Result<size_t> wrote = port.value->write(frame);
    ASSERT_TRUE(wrote.ok()) << wrote.error.text();
    EXPECT_EQ(wrote.value, 6u);
    uint8_t got[16] = {};
    size_t n = 0;
    const auto deadline = Clock::now() + 5s;
    // The master may deliver the bytes over several reads, so reading goes on until six have come
    // or 5 s pass.
    while (n < 6 && Clock::now() < deadline) {
        const ssize_t r = ::read(pty.master.get(), got + n, sizeof got - n);
        if (r > 0) n += static_cast<size_t>(r);
    }
    ASSERT_EQ(n, 6u);
    EXPECT_EQ(0, memcmp(got, frame, 6));
}

// Fills the terminal's buffer toward the other end through a second descriptor,
// until the kernel takes no more. It moves bytes on between its own buffers for
// a while after a write, which makes room again, so it is filled until a pause
// makes no more room.
void fillTowardMaster(const Pty& pty) {
    // A second, non-blocking descriptor on the slave end, so filling never blocks and never
    // touches the port's own descriptor.
    UniqueFd writer(::open(pty.name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    const std::vector<uint8_t> block(256, 0xEE);
    for (bool tookMore = true; tookMore;) {
        tookMore = false;
        while (::write(writer.get(), block.data(), block.size()) > 0) tookMore = true;
        // Only EAGAIN marks a full buffer; any other errno ends the test as a failure.
        ASSERT_EQ(errno, EAGAIN);
        std::this_thread::sleep_for(50ms);
    }
}

// Reads the master until `frame` has come as the last bytes, or the deadline.
bool masterEndsWith(const Pty& pty, const std::vector<uint8_t>& frame, Clock::duration patience) {
    std::vector<uint8_t> got;
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        uint8_t buf[4096];
        const ssize_t r = ::read(pty.master.get(), buf, sizeof buf);
        if (r > 0) got.insert(got.end(), buf, buf + r);
        // Compares only the tail, since the filler's 0xEE bytes come first.
        if (got.size() >= frame.size() && std::equal(frame.begin(), frame.end(), got.end() - frame.size())) {
            return true;
        }
        // The master is non-blocking, so an empty read sleeps 1 ms instead of spinning.
        if (r <= 0) std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A device that takes no bytes for a moment (a full buffer, or another writer
// of the terminal in the middle of its write) gets the whole frame once it takes
// them again, within the time-out; one that takes none ends the write with a
// time-out, not a frame cut short without a word.
TEST(SerialWrite, WaitsForTheDeviceToTakeTheWholeFrame) {
    const std::vector<uint8_t> frame = {0xFF, 0xFF, 0x01, 0x10, 0x10, 0x00, 0x00, 0x02,
                                        0x04, 0x00, 0x01, 0x00, 0x00, 0x6F, 0xAF};
    // Runs twice: once with a reader that starts draining the master after 20 ms, and once with
    // nobody reading.
    for (const bool drained : {true, false}) {
        SCOPED_TRACE(drained ? "the other end reads again" : "nobody reads");
        Pty pty;
        // A non-blocking master lets masterEndsWith keep to its deadline instead of blocking in
        // read.
        ASSERT_EQ(fcntl(pty.master.get(), F_SETFL, O_NONBLOCK), 0);
        auto port = SerialPort::open(configFor(pty.name));  // 100 ms
        ASSERT_TRUE(port.ok());
        ASSERT_NO_FATAL_FAILURE(fillTowardMaster(pty));
        std::thread reader;
        std::atomic<bool> arrived{false};
        if (drained) {
            reader = std::thread([&] {
                std::this_thread::sleep_for(20ms);  // the write must find the device full first
                arrived = masterEndsWith(pty, frame, 5s);
            });
        }
        const auto start = Clock::now();
        Result<size_t> wrote = port.value->write(frame);
        const auto elapsed = Clock::now() - start;
        if (drained) {
            reader.join();
            ASSERT_TRUE(wrote.ok()) << wrote.error.text();
            EXPECT_EQ(wrote.value, frame.size());
            EXPECT_TRUE(arrived) << "the frame did not come whole at the other end";
        } else {
            EXPECT_EQ(wrote.error.text(), "serial: timeout");
            EXPECT_TRUE(wrote.error.isTimeout());
            // A count below the frame size shows the write gave up with part of the frame still
            // untaken.
            EXPECT_LT(wrote.value, frame.size());
            EXPECT_GE(elapsed, 100ms);
            EXPECT_LT(elapsed, 5s);
        }
    }
}

}  // namespace
}  // namespace gripperd::modbus
