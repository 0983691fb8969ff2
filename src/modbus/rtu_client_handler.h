#pragma once
// The RTU link: the framing (rtuPackager) joined with a serial transporter that
// owns the port. An exchange writes the request, sleeps for a wait computed from
// the baud rate and the characters of request and expected reply, then reads the
// reply it expects: at least the minimum frame, completed to the expected length,
// surplus cut off.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "krelioTypes/constants.h"
#include "modbus/frame.h"
#include "modbus/one_shot_timer.h"
#include "modbus/reply_reader.h"
#include "modbus/serial_port.h"
#include "modbus/transporter.h"
#include "util/error.h"
#include "util/fair_lock.h"
#include "util/mutex_lock.h"
#include "util/thread_annotations.h"

namespace gripperd::modbus {

// What a newly made link starts with.
inline constexpr std::chrono::nanoseconds serialTimeout = std::chrono::seconds(5);
inline constexpr std::chrono::nanoseconds serialIdleTimeout = std::chrono::seconds(60);
inline constexpr int64_t serialDelayTimeTxRx = 0;

// The serial settings of a link (its Config) and its own.
struct LinkSettings : Config {
    LinkSettings() { Timeout = serialTimeout; }
    explicit LinkSettings(std::string address) : LinkSettings() { Address = std::move(address); }

    uint8_t SlaveId = 0;
    // Close the port after this long without an exchange; 0 or less: never.
    std::chrono::nanoseconds IdleTimeout = serialIdleTimeout;
    // Fixed wait in microseconds between request and reply; 0: computed.
    int64_t DelayTimeTxRx = serialDelayTimeTxRx;
    // Diagnostic lines of exchanges, opening and closing; none by default.
    LogSink Logger;
    // The serial port's lines about terminal settings it could not save or
    // restore; the daemon points it at its standard logger.
    LogSink StandardLog;
};

// Every link of the daemon: 115200 8N1, 50 ms per read, slave 1, no RS485 mode
// request, open until closed, computed waits, no diagnostics.
LinkSettings daemonLinkSettings(std::string devicePath = krelioTypes::SERIAL_DEVICE);

class RTUClientHandler final : public ClientHandler {
public:
    // `lineLock` is the fair lock of the device (one per device path, shared by
    // every link on it); nullptr makes a link that takes none. The port is not
    // opened here.
    RTUClientHandler(LinkSettings settings, std::shared_ptr<FairMutex> lineLock);
    ~RTUClientHandler() override;
    RTUClientHandler(const RTUClientHandler&) = delete;
    RTUClientHandler& operator=(const RTUClientHandler&) = delete;

    // Opens the port if it is not open.
    Error Connect();
    // Closes the port if it is open; closing a closed link succeeds.
    Error Close();
    // Close, unless an exchange keeps the port busy for longer than `bound`: the
    // port is then left open (to be closed with the process) and an error says so.
    // Shutdown uses it, as the exchange may be stuck for good.
    Error CloseWithin(std::chrono::nanoseconds bound);
    bool isOpen() const;
    const LinkSettings& settings() const { return settings_; }

    // Packager, through the link's rtuPackager.
    Result<ProtocolDataUnit> Decode(std::span<const uint8_t> reply) const override;
    Result<Bytes> Encode(const ProtocolDataUnit& pdu) const override;
    Result<Bytes> Encode_K1(const ProtocolDataUnit& pdu) const override;
    Error Verify(std::span<const uint8_t> request, std::span<const uint8_t> reply) const override;
    Error Verify_K1(std::span<const uint8_t> request, std::span<const uint8_t> reply) const override;

    // Transporter. Each exchange opens the port on demand; no error closes it.
    LineHold holdLine() override;
    void DummyRead_K1(const LineHold& line) override;
    Result<Bytes> Send(const LineHold& line, std::span<const uint8_t> request) override;
    Result<Bytes> Send_K1(const LineHold& line, std::span<const uint8_t> request) override;

    // Waits between writing a request (a standard or a K1 frame) and reading.
    std::chrono::microseconds calculateDelay(std::span<const uint8_t> request) const;
    std::chrono::microseconds calculateDelay_K1(std::span<const uint8_t> request) const;

private:
    enum class Framing { standard, k1 };

    // The request as the framing sees it: a K1 frame without its prefix.
    static std::span<const uint8_t> requestFrame(Framing framing, std::span<const uint8_t> request);
    // Wait between writing `request` and reading its reply.
    std::chrono::microseconds replyDelay(Framing framing, std::span<const uint8_t> request) const;

    Result<Bytes> exchange(const LineHold& line, Framing framing, std::span<const uint8_t> request);
    Error beginActivity() REQUIRES(mu_);  // opens the port if needed and restarts the idle timer
    Error connect() REQUIRES(mu_);
    Error close() REQUIRES(mu_);
    void startCloseTimer() REQUIRES(mu_);
    void closeIdle();
    void diagnostic(std::string_view line) const;

    const LinkSettings settings_;
    const rtuPackager packager_;
    const std::shared_ptr<FairMutex> lineLock_;

    // Guards the port, the activity time and the timer. Exchanges hold it from
    // start to end, so the idle close or a Close from another thread never pulls
    // the port from under a running exchange.
    mutable Mutex mu_;
    std::unique_ptr<SerialPort> port_ GUARDED_BY(mu_);
    std::chrono::steady_clock::time_point lastActivity_ GUARDED_BY(mu_){};
    std::unique_ptr<OneShotTimer> closeTimer_ GUARDED_BY(mu_);
};

// Makes a link with the daemon's settings on `devicePath` and connects it;
// nullptr when the port cannot be opened. The daemon passes its device path and
// the device's lock from DaemonState::serialLineLocks.
std::shared_ptr<RTUClientHandler> connectToModbusRtuClientHandler(const std::string& devicePath,
                                                                  std::shared_ptr<FairMutex> lineLock,
                                                                  LogSink standardLog = {});

}  // namespace gripperd::modbus
