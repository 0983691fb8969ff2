#pragma once
// A thin serial port over POSIX termios: raw settings from a Config, a read that
// waits at most the read time-out, a write that puts the whole frame out within
// it, and the device's old terminal settings restored when it is closed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "modbus/line_reader.h"
#include "util/error.h"
#include "util/unique_fd.h"

struct termios;

namespace gripperd::modbus {

// Receives one line of text (no line feed). Used for the standard log and for a
// link's diagnostics; an empty function drops the lines.
using LogSink = std::function<void(std::string_view)>;

// Kernel RS485 mode. Delays are handed to the kernel in whole milliseconds.
struct RS485Config {
    bool Enabled = false;
    std::chrono::nanoseconds DelayRtsBeforeSend{0};
    std::chrono::nanoseconds DelayRtsAfterSend{0};
    bool RtsHighDuringSend = false;
    bool RtsHighAfterSend = false;
    bool RxDuringTx = false;
};

struct Config {
    std::string Address;                  // device path
    int BaudRate = 0;                     // 0 means 19200
    int DataBits = 0;                     // 5 to 8; 0 means 8
    int StopBits = 0;                     // 0 or 1: one stop bit; 2: two
    std::string Parity;                   // "N" none, "O" odd, "E" or "" even
    std::chrono::nanoseconds Timeout{0};  // of one read; 0 waits without limit
    RS485Config RS485;
};

// The rates the port accepts, in bit/s.
std::span<const int> supportedBaudRates();

class SerialPort final : public LineReader {
public:
    // Checks the settings before touching the device; an unsupported value
    // leaves the device unopened. `standardLog` gets the lines about terminal
    // settings that could not be saved or restored.
    static Result<std::unique_ptr<SerialPort>> open(const Config& config, LogSink standardLog = {});

    ~SerialPort() override;  // closes like close(), ignoring the result
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Waits until the device is readable, at most the read time-out, then reads
    // once into `buffer`. "serial: timeout" (kind timeout) when nothing came in time.
    Result<size_t> read(std::span<uint8_t> buffer) override;
    // Writes all of `bytes`, waiting for the device to take them, at most the
    // read time-out: the count written, and "serial: timeout" (kind timeout)
    // when the device took no more in time, or the platform's error.
    Result<size_t> write(std::span<const uint8_t> bytes);
    // Restores the saved terminal settings and closes the device. Closing a
    // closed port does nothing.
    Error close();

    int fd() const { return fd_.get(); }

private:
    SerialPort(UniqueFd fd, std::unique_ptr<termios> saved, std::chrono::nanoseconds timeout, LogSink standardLog);

    UniqueFd fd_;
    std::unique_ptr<termios> saved_;  // none when the old settings could not be read
    std::chrono::nanoseconds timeout_;
    LogSink standardLog_;
};

}  // namespace gripperd::modbus
