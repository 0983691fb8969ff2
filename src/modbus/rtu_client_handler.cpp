#include "modbus/rtu_client_handler.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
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

std::string hexBytes(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out += fmt::format("{:02x}", bytes[i]);
    }
    return out;
}

std::span<const uint8_t> withoutK1Prefix(std::span<const uint8_t> request) {
    return request.subspan(std::min(request.size(), k1PrefixSize));
}

// Reads on until `buffer` holds `target` bytes; `count` grows by what came even
// when a read fails.
Error readUntil(SerialPort& port, std::span<uint8_t> buffer, size_t& count, size_t target) {
    while (count < target) {
        Result<size_t> got = port.read(buffer.subspan(count, target - count));
        if (!got.ok()) return got.error;
        count += got.value;
    }
    return {};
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

size_t calculateResponseLength(std::span<const uint8_t> request) {
    if (request.size() < 2) return rtuMinSize;
    const size_t count = request.size() >= 6 ? static_cast<size_t>((request[4] << 8) | request[5]) : 0;
    switch (request[1]) {
        case FuncCodeReadCoils:
        case FuncCodeReadDiscreteInputs: return rtuExceptionSize + count / 8 + (count % 8 != 0 ? 1 : 0);
        case FuncCodeReadHoldingRegisters:
        case FuncCodeReadInputRegisters:
        case FuncCodeReadWriteMultipleRegisters: return rtuExceptionSize + 2 * count;
        case FuncCodeWriteSingleCoil:
        case FuncCodeWriteSingleRegister:
        case FuncCodeWriteMultipleCoils:
        case FuncCodeWriteMultipleRegisters: return 8;
        case FuncCodeMaskWriteRegister: return 10;
        default: return rtuMinSize;
    }
}

RTUClientHandler::RTUClientHandler(LinkSettings settings, std::shared_ptr<FairMutex> lineLock)
    : settings_(std::move(settings)), packager_(settings_.SlaveId), lineLock_(std::move(lineLock)) {}

RTUClientHandler::~RTUClientHandler() {
    // The timer first: its action takes mu_ and must not run on a dying link.
    closeTimer_.reset();
    std::lock_guard lk(mu_);
    close();
}

Error RTUClientHandler::Connect() {
    std::lock_guard lk(mu_);
    return connect();
}

Error RTUClientHandler::Close() {
    std::lock_guard lk(mu_);
    return close();
}

bool RTUClientHandler::isOpen() const {
    std::lock_guard lk(mu_);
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

void RTUClientHandler::startCloseTimer() {
    if (settings_.IdleTimeout <= std::chrono::nanoseconds(0)) return;
    if (!closeTimer_) closeTimer_ = std::make_unique<OneShotTimer>([this] { closeIdle(); });
    closeTimer_->restart(settings_.IdleTimeout);
}

void RTUClientHandler::closeIdle() {
    std::lock_guard lk(mu_);
    if (settings_.IdleTimeout <= std::chrono::nanoseconds(0)) return;
    const auto idle = std::chrono::steady_clock::now() - lastActivity_;
    if (idle < settings_.IdleTimeout) return;
    diagnostic(fmt::format("modbus: closing connection due to idle timeout: {:.3f}s",
                           std::chrono::duration<double>(idle).count()));
    close();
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

microseconds RTUClientHandler::calculateDelay(std::span<const uint8_t> request) const {
    if (settings_.DelayTimeTxRx != 0) return microseconds(settings_.DelayTimeTxRx);
    const auto chars = static_cast<int64_t>(request.size() + calculateResponseLength(request));
    int64_t characterDelay = fixedCharacterDelay;
    int64_t frameDelay = fixedFrameDelay;
    if (settings_.BaudRate >= 1 && settings_.BaudRate <= maxBaudForComputedDelay) {
        characterDelay = characterDelayBits / settings_.BaudRate;
        frameDelay = frameDelayBits / settings_.BaudRate;
    }
    return microseconds(characterDelay * chars + frameDelay);
}

microseconds RTUClientHandler::calculateDelay_K1(std::span<const uint8_t> request) const {
    if (settings_.DelayTimeTxRx != 0) return microseconds(settings_.DelayTimeTxRx);
    // The K1 wait follows the character time at every rate (no 19200 bit/s cap)
    // and adds a fixed margin for the module's turnaround.
    const auto chars = static_cast<int64_t>(request.size() + calculateResponseLength(withoutK1Prefix(request)));
    int64_t characterDelay = fixedCharacterDelay;
    int64_t frameDelay = fixedFrameDelay;
    // A rate of 0 or less has no character time to compute (and would divide by
    // zero). The port opens a 0 rate as 19200 and refuses negative ones, so such
    // a link never reaches the wire; the wait falls back on the fixed values the
    // standard wait uses above 19200 bit/s rather than crash or go negative.
    if (settings_.BaudRate > 0) {
        characterDelay = characterDelayBits / settings_.BaudRate;
        frameDelay = frameDelayBits / settings_.BaudRate;
    }
    return microseconds(characterDelay * chars + frameDelay + k1ExtraDelay);
}

Result<Bytes> RTUClientHandler::Send(const LineHold& line, std::span<const uint8_t> request) {
    return exchange(line, Framing::standard, request);
}

Result<Bytes> RTUClientHandler::Send_K1(const LineHold& line, std::span<const uint8_t> request) {
    return exchange(line, Framing::k1, request);
}

Result<Bytes> RTUClientHandler::exchange(const LineHold& line, Framing framing, std::span<const uint8_t> request) {
    if (!line.holds(lineLock_.get())) return {Bytes{}, Error("modbus: exchange without holding the serial line")};
    const bool k1 = framing == Framing::k1;
    // The K1 exchange prints nothing: it runs continuously in the IO-Link cycle.
    const bool chatty = !k1 && settings_.Logger;

    std::lock_guard lk(mu_);
    if (Error e = connect()) return {Bytes{}, e};
    lastActivity_ = std::chrono::steady_clock::now();
    startCloseTimer();

    // The count written is not compared with the frame: a short write shows up
    // as a missing or wrong reply.
    if (Result<size_t> written = port_->write(request); !written.ok()) return {Bytes{}, written.error};

    const std::span<const uint8_t> frame = k1 ? withoutK1Prefix(request) : request;
    const uint8_t function = frame.size() > 1 ? frame[1] : 0;
    size_t bytesToRead = calculateResponseLength(frame);

    const microseconds wait = k1 ? calculateDelay_K1(request) : calculateDelay(request);
    if (chatty) diagnostic(fmt::format("modbus: sleep for {} ", std::chrono::nanoseconds(wait).count()));
    std::this_thread::sleep_for(wait);
    if (chatty) diagnostic("modbus: sleep done ");

    std::array<uint8_t, rtuMaxSize> buffer{};
    size_t count = 0;
    while (count < rtuMinSize) {
        Result<size_t> got = port_->read(std::span(buffer).subspan(count));
        if (!got.ok()) return {Bytes{}, got.error};
        count += got.value;
    }

    Error held;  // a failed completion read, reported after the bookkeeping
    if (buffer[1] == function) {
        // A FIFO reply says its own length in its header: byte count, then that
        // many bytes, then the CRC. Without this it would always be cut short.
        if (function == FuncCodeReadFIFOQueue) bytesToRead = 6 + static_cast<size_t>((buffer[2] << 8) | buffer[3]);
        if (count < bytesToRead && bytesToRead >= rtuExceptionSize && bytesToRead <= rtuMaxSize) {
            held = readUntil(*port_, buffer, count, bytesToRead);
        }
        if (chatty) diagnostic(fmt::format("modbus: uncut received {} bytes", count));
        if (count > bytesToRead) {
            if (chatty) {
                diagnostic(fmt::format("modbus: uncut received {}  , expected bytesToRead = {}",
                                       hexBytes(std::span(buffer).first(count)), bytesToRead));
            }
            count = bytesToRead;  // a stale or stray byte behind the reply
        }
    } else if (buffer[1] == (function | 0x80)) {
        if (count < rtuExceptionSize) held = readUntil(*port_, buffer, count, rtuExceptionSize);
    }
    // Any other function byte: hand it on as it came and let the checks refuse it.

    if (held) return {Bytes{}, held};
    if (chatty) {
        diagnostic(fmt::format("modbus: received {}  , expected bytesToRead = {}",
                               hexBytes(std::span(buffer).first(count)), bytesToRead));
    }
    return {Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count)), {}};
}

void RTUClientHandler::DummyRead_K1(const LineHold& line) {
    if (!line.holds(lineLock_.get())) return;
    std::lock_guard lk(mu_);
    if (connect()) return;
    lastActivity_ = std::chrono::steady_clock::now();
    startCloseTimer();
    // Swallow what is still coming until the line has been quiet for one read
    // time-out, or a full buffer's worth has come.
    std::array<uint8_t, rtuMaxSize> buffer{};
    size_t count = 0;
    readUntil(*port_, buffer, count, buffer.size());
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
