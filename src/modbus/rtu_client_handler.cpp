#include "modbus/rtu_client_handler.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace gripperd::modbus {

namespace {

using std::chrono::microseconds;

// Above 19200 bit/s the inter-character and inter-frame times are fixed.
constexpr int64_t fixedCharacterDelay = 750;
constexpr int64_t fixedFrameDelay = 1750;
constexpr int64_t maxBaudForComputedDelay = 19200;
// 1.5 and 3.5 ten-bit characters, in microseconds times bit/s.
constexpr int64_t characterDelayBits = 15'000'000;
constexpr int64_t frameDelayBits = 35'000'000;
// The K1 module needs this much on top before its reply is complete.
constexpr int64_t k1ExtraDelay = 2000;

std::span<const uint8_t> withoutK1Prefix(std::span<const uint8_t> request) {
    return request.subspan(std::min(request.size(), k1PrefixSize));
}

void waitForReply(microseconds wait, const ExchangeLog& log) {
    log.sleeping(wait);
    std::this_thread::sleep_for(wait);
    log.slept();
}

}  // namespace

LinkSettings daemonLinkSettings(std::string devicePath) {
    LinkSettings s(std::move(devicePath));
    s.BaudRate = 115200;
    s.DataBits = 8;
    s.StopBits = 1;
    s.Parity = std::string("N");  // (assigning the literal trips a false -Wrestrict in g++ 12)
    s.Timeout = std::chrono::milliseconds(50);
    s.RS485 = RS485Config{};  // direction switching is the device driver's business
    s.SlaveId = 1;
    s.IdleTimeout = std::chrono::nanoseconds(0);
    s.DelayTimeTxRx = 0;
    return s;
}

RTUClientHandler::RTUClientHandler(LinkSettings settings, std::shared_ptr<FairMutex> lineLock)
    : settings_(std::move(settings)), packager_(settings_.SlaveId), lineLock_(std::move(lineLock)) {}

RTUClientHandler::~RTUClientHandler() {
    // The timer first: its action takes mu_ and must not run on a dying link.
    closeTimer_.reset();
    const MutexLock lk(mu_);
    (void)close();  // a failed restore was printed already; the descriptor goes anyway
}

Error RTUClientHandler::Connect() {
    const MutexLock lk(mu_);
    return connect();
}

Error RTUClientHandler::Close() {
    const MutexLock lk(mu_);
    return close();
}

Error RTUClientHandler::CloseWithin(std::chrono::nanoseconds bound) {
    // Tries rather than a timed lock: the thread sanitizer cannot follow the
    // timed lock of the C library and reports its unlock as a fault.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!mu_.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return Error::lockNotHad("modbus: serial port busy in an exchange, left open");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const MutexLock lk(mu_, std::adopt_lock);
    return close();
}

bool RTUClientHandler::isOpen() const {
    const MutexLock lk(mu_);
    return port_ != nullptr;
}

Error RTUClientHandler::connect() {
    if (port_) return {};
    Result<std::unique_ptr<SerialPort>> opened = SerialPort::open(settings_, settings_.StandardLog);
    if (!opened.ok()) return opened.error;
    port_ = std::move(opened.value);
    return {};
}

Error RTUClientHandler::close() {
    if (!port_) return {};
    diagnostic("modbus: closing the serial port");
    Error e = port_->close();
    port_.reset();
    return e;
}

Error RTUClientHandler::beginActivity() {
    if (Error e = connect()) return e;
    lastActivity_ = std::chrono::steady_clock::now();
    startCloseTimer();
    return {};
}

void RTUClientHandler::startCloseTimer() {
    if (settings_.IdleTimeout <= std::chrono::nanoseconds(0)) return;
    if (!closeTimer_) closeTimer_ = std::make_unique<OneShotTimer>([this] { closeIdle(); });
    closeTimer_->restart(settings_.IdleTimeout);
}

void RTUClientHandler::closeIdle() {
    const MutexLock lk(mu_);
    if (settings_.IdleTimeout <= std::chrono::nanoseconds(0)) return;
    const auto idle = std::chrono::steady_clock::now() - lastActivity_;
    if (idle < settings_.IdleTimeout) return;
    diagnostic(fmt::format("modbus: closing connection due to idle timeout: {:.3f}s",
                           std::chrono::duration<double>(idle).count()));
    (void)close();  // the timer's task has no one to tell; the next exchange reopens
}

void RTUClientHandler::diagnostic(std::string_view line) const {
    if (settings_.Logger) settings_.Logger(line);
}

Result<ProtocolDataUnit> RTUClientHandler::Decode(std::span<const uint8_t> reply) const {
    return packager_.Decode(reply);
}
Result<Bytes> RTUClientHandler::Encode(const ProtocolDataUnit& pdu) const { return packager_.Encode(pdu); }
Result<Bytes> RTUClientHandler::Encode_K1(const ProtocolDataUnit& pdu) const { return packager_.Encode_K1(pdu); }
Error RTUClientHandler::Verify(std::span<const uint8_t> request, std::span<const uint8_t> reply) const {
    return packager_.Verify(request, reply);
}
Error RTUClientHandler::Verify_K1(std::span<const uint8_t> request, std::span<const uint8_t> reply) const {
    return packager_.Verify_K1(request, reply);
}

LineHold RTUClientHandler::holdLine() { return LineHold(lineLock_); }

std::span<const uint8_t> RTUClientHandler::requestFrame(Framing framing, std::span<const uint8_t> request) {
    return framing == Framing::k1 ? withoutK1Prefix(request) : request;
}

microseconds RTUClientHandler::replyDelay(Framing framing, std::span<const uint8_t> request) const {
    if (settings_.DelayTimeTxRx != 0) return microseconds(settings_.DelayTimeTxRx);
    const bool k1 = framing == Framing::k1;
    // The K1 frame's two prefix bytes count as characters, but not for the
    // expected reply.
    const auto chars = static_cast<int64_t>(request.size() + calculateResponseLength(requestFrame(framing, request)));
    // The K1 wait follows the character time at every rate (no 19200 bit/s cap).
    // A rate of 0 or less has no character time to compute (and would divide by
    // zero). The port opens a 0 rate as 19200 and refuses negative ones, so such
    // a link never reaches the wire; both waits fall back on the fixed values
    // rather than crash or go negative.
    const bool characterTimed =
        k1 ? settings_.BaudRate > 0 : settings_.BaudRate >= 1 && settings_.BaudRate <= maxBaudForComputedDelay;
    int64_t characterDelay = fixedCharacterDelay;
    int64_t frameDelay = fixedFrameDelay;
    if (characterTimed) {
        characterDelay = characterDelayBits / settings_.BaudRate;
        frameDelay = frameDelayBits / settings_.BaudRate;
    }
    return microseconds(characterDelay * chars + frameDelay + (k1 ? k1ExtraDelay : 0));
}

microseconds RTUClientHandler::calculateDelay(std::span<const uint8_t> request) const {
    return replyDelay(Framing::standard, request);
}

microseconds RTUClientHandler::calculateDelay_K1(std::span<const uint8_t> request) const {
    return replyDelay(Framing::k1, request);
}

Result<Bytes> RTUClientHandler::Send(const LineHold& line, std::span<const uint8_t> request) {
    return exchange(line, Framing::standard, request);
}

Result<Bytes> RTUClientHandler::Send_K1(const LineHold& line, std::span<const uint8_t> request) {
    return exchange(line, Framing::k1, request);
}

Result<Bytes> RTUClientHandler::exchange(const LineHold& line, Framing framing, std::span<const uint8_t> request) {
    if (!line.holds(lineLock_.get())) return {Bytes{}, Error("modbus: exchange without holding the serial line")};
    const ExchangeLog log(settings_.Logger, framing == Framing::standard);

    const MutexLock lk(mu_);
    if (Error e = beginActivity()) return {Bytes{}, e};
    // The port writes the whole frame or fails; part of one may be on the line
    // then, and the reply that does not come says so.
    if (Result<size_t> written = port_->write(request); !written.ok()) return {Bytes{}, written.error};
    waitForReply(replyDelay(framing, request), log);
    return readReply(*port_, requestFrame(framing, request), log);
}

void RTUClientHandler::DummyRead_K1(const LineHold& line) {
    if (!line.holds(lineLock_.get())) return;
    const MutexLock lk(mu_);
    if (beginActivity()) return;
    // Swallow what is still coming until the line has been quiet for one read
    // time-out, or a full buffer's worth has come.
    drainLine(*port_);
}

std::shared_ptr<RTUClientHandler> connectToModbusRtuClientHandler(const std::string& devicePath,
                                                                  std::shared_ptr<FairMutex> lineLock,
                                                                  LogSink standardLog) {
    LinkSettings settings = daemonLinkSettings(devicePath);
    settings.StandardLog = std::move(standardLog);
    auto link = std::make_shared<RTUClientHandler>(std::move(settings), std::move(lineLock));
    if (link->Connect()) return nullptr;
    return link;
}

}  // namespace gripperd::modbus
