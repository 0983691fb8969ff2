#include "modbus/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>
#include <array>
#include <cerrno>
#include <utility>

#include "util/poll_wait.h"

namespace gripperd::modbus {

namespace {

struct BaudRate {
    int bitsPerSecond;
    speed_t speed;
};

constexpr std::array<BaudRate, 30> baudRates{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
}};

constexpr auto bitsPerSecondList = [] {
    std::array<int, baudRates.size()> out{};
    for (size_t i = 0; i < baudRates.size(); ++i) out[i] = baudRates[i].bitsPerSecond;
    return out;
}();

bool findSpeed(int bitsPerSecond, speed_t& speed) {
    for (const BaudRate& b : baudRates) {
        if (b.bitsPerSecond == bitsPerSecond) {
            speed = b.speed;
            return true;
        }
    }
    return false;
}

// Raw settings: receiver on, modem lines ignored, the given frame format, and
// nothing else (no echo, no canonical mode, no translation, VMIN = VTIME = 0).
Result<termios> rawSettings(const Config& config) {
    termios t{};
    const int baud = config.BaudRate == 0 ? 19200 : config.BaudRate;
    speed_t speed{};
    if (!findSpeed(baud, speed)) return fail<termios>(fmt::format("serial: unsupported baud rate {}", config.BaudRate));

    tcflag_t size = 0;
    switch (config.DataBits) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 0:
        case 8:
            size = CS8;
            break;
        default:
            return fail<termios>(fmt::format("serial: unsupported character size {}", config.DataBits));
    }

    tcflag_t stop = 0;
    switch (config.StopBits) {
        case 0:
        case 1:
            break;
        case 2:
            stop = CSTOPB;
            break;
        default:
            return fail<termios>(fmt::format("serial: unsupported stop bits {}", config.StopBits));
    }

    tcflag_t parity = 0;
    if (config.Parity == "N") {
    } else if (config.Parity == "O") {
        parity = PARENB | PARODD;
    } else if (config.Parity == "E" || config.Parity.empty()) {
        parity = PARENB;
    } else {
        return fail<termios>(fmt::format("serial: unsupported parity {}", config.Parity));
    }

    t.c_cflag = CREAD | CLOCAL | size | stop | parity;
    if (parity != 0) t.c_iflag = INPCK;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return {t, {}};
}

int wholeMilliseconds(std::chrono::nanoseconds d) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

Error enableRs485(int fd, const RS485Config& rs485) {
    serial_rs485 settings{};
    settings.flags = SER_RS485_ENABLED;
    if (rs485.RtsHighDuringSend) settings.flags |= SER_RS485_RTS_ON_SEND;
    if (rs485.RtsHighAfterSend) settings.flags |= SER_RS485_RTS_AFTER_SEND;
    if (rs485.RxDuringTx) settings.flags |= SER_RS485_RX_DURING_TX;
    settings.delay_rts_before_send = static_cast<uint32_t>(wholeMilliseconds(rs485.DelayRtsBeforeSend));
    settings.delay_rts_after_send = static_cast<uint32_t>(wholeMilliseconds(rs485.DelayRtsAfterSend));
    errno = 0;
    if (ioctl(fd, TIOCSRS485, &settings) == 0) return {};
    if (errno == 0) return Error("serial: unknown error from SYS_IOCTL (RS485)");
    return Error("SYS_IOCTL (RS485): " + errnoText(errno));
}

void logTo(const LogSink& sink, std::string_view line) {
    if (sink) sink(line);
}

}  // namespace

std::span<const int> supportedBaudRates() { return bitsPerSecondList; }

Result<std::unique_ptr<SerialPort>> SerialPort::open(const Config& config, LogSink standardLog) {
    using Opened = std::unique_ptr<SerialPort>;
    Result<termios> raw = rawSettings(config);
    if (!raw.ok()) return {Opened{}, raw.error};

    UniqueFd fd(::open(config.Address.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return fail<Opened>(fmt::format("open {}: {}", config.Address, errnoText(errno)));

    auto saved = std::make_unique<termios>();
    if (tcgetattr(fd.get(), saved.get()) != 0) {
        logTo(standardLog, fmt::format("serial: could not get setting: {}", errnoText(errno)));
        saved.reset();
    }
    // From here on, a failure restores what was there and closes the device.
    auto giveUp = [&](Error error) -> Result<Opened> {
        if (saved) tcsetattr(fd.get(), TCSANOW, saved.get());
        return {Opened{}, std::move(error)};
    };
    if (tcsetattr(fd.get(), TCSANOW, &raw.value) != 0) {
        return giveUp(Error(fmt::format("serial: could not set setting: {}", errnoText(errno))));
    }
    if (config.RS485.Enabled) {
        if (Error e = enableRs485(fd.get(), config.RS485)) return giveUp(e);
    }
    return {Opened(new SerialPort(std::move(fd), std::move(saved), config.Timeout, std::move(standardLog))), {}};
}

SerialPort::SerialPort(UniqueFd fd, std::unique_ptr<termios> saved, std::chrono::nanoseconds timeout,
                       LogSink standardLog)
    : fd_(std::move(fd)), saved_(std::move(saved)), timeout_(timeout), standardLog_(std::move(standardLog)) {}

SerialPort::~SerialPort() { (void)close(); }  // a failed restore was printed already; the descriptor goes anyway

Result<size_t> SerialPort::read(std::span<uint8_t> buffer) {
    using namespace std::chrono;
    if (!fd_.valid()) return fail<size_t>(errnoError(EBADF));
    // The time-out counts in whole microseconds, rounded up, so that a time-out
    // of a few nanoseconds still waits rather than polls.
    const microseconds limit = ceil<microseconds>(timeout_);
    const bool unlimited = timeout_.count() <= 0;
    const auto deadline = steady_clock::now() + limit;

    for (;;) {
        timespec wait{};
        timespec* waitPtr = nullptr;
        if (!unlimited) {
            const microseconds left = std::max(microseconds(0), ceil<microseconds>(deadline - steady_clock::now()));
            wait.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
            wait.tv_nsec = static_cast<long>((left.count() % 1'000'000) * 1000);
            waitPtr = &wait;
        }
        pollfd p{fd_.get(), POLLIN, 0};
        const int ready = pollFor(&p, 1, waitPtr);
        if (ready < 0) {
            if (errno == EINTR) continue;  // a signal is no reason to stop waiting
            const int err = errno;
            return fail<size_t>(Error::io(err, fmt::format("serial: could not select: {}", errnoText(err))));
        }
        if (ready == 0) return fail<size_t>(Error::timeout("serial: timeout"));

        const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
        if (n > 0) return {static_cast<size_t>(n), {}};
        if (n < 0 && errno != EAGAIN && errno != EINTR) return fail<size_t>(errnoError(errno));
        // Readable but empty: another reader of the device took the bytes, or the
        // other end has gone. Waiting on after a hang-up would spin until the
        // time-out (or forever without one), so that ends the read.
        if (n == 0 && (p.revents & (POLLHUP | POLLERR)) != 0) return fail<size_t>("serial: device hung up");
        // However often the device claims readiness without data, the time-out
        // still ends the read.
        if (!unlimited && steady_clock::now() >= deadline) return fail<size_t>(Error::timeout("serial: timeout"));
    }
}

// The device is open non-blocking, so the kernel may take part of a frame, or
// none of it for a moment: its buffer is full, or another writer of the same
// terminal is in the middle of its own write. The rest goes as soon as the device
// takes it. A frame cut short on the wire would be worse than none: the module
// would read the next request's bytes as its tail.
Result<size_t> SerialPort::write(std::span<const uint8_t> bytes) {
    using namespace std::chrono;
    if (!fd_.valid()) return fail<size_t>(errnoError(EBADF));
    const bool unlimited = timeout_.count() <= 0;
    const auto deadline = steady_clock::now() + ceil<microseconds>(timeout_);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return {written, errnoError(errno)};
        timespec wait{};
        timespec* waitPtr = nullptr;
        if (!unlimited) {
            const microseconds left = ceil<microseconds>(deadline - steady_clock::now());
            if (left <= microseconds(0)) return {written, Error::timeout("serial: timeout")};
            wait.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
            wait.tv_nsec = static_cast<long>((left.count() % 1'000'000) * 1000);
            waitPtr = &wait;
        }
        pollfd p{fd_.get(), POLLOUT, 0};
        if (pollFor(&p, 1, waitPtr) < 0 && errno != EINTR) {
            const int err = errno;
            return {written, Error::io(err, fmt::format("serial: could not select: {}", errnoText(err)))};
        }
    }
    return {written, {}};
}

Error SerialPort::close() {
    if (!fd_.valid()) return {};
    if (saved_ && tcsetattr(fd_.get(), TCSANOW, saved_.get()) != 0) {
        logTo(standardLog_, fmt::format("serial: could not restore setting: {}", errnoText(errno)));
    }
    saved_.reset();
    if (fd_.reset() != 0) return errnoError(errno);
    return {};
}

}  // namespace gripperd::modbus
