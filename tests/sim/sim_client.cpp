/*
 * Gives tests a raw, non-blocking client end of the simulator's line, plus helpers that build and
 * check Modbus RTU frames by hand. `send` and `read` loop around partial writes and reads, and
 * `exchange` is simply one followed by the other. The frame helpers put slave, function,
 * big-endian fields and a low-byte-first CRC into a body, and optionally prefix it with 0xFF 0xFF.
 * `registersOf` and `crcOk` take apart the replies.
 */
#include "sim_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "modbus/crc.h"

namespace gripperd::sim::testing {

using Clock = std::chrono::steady_clock;

// The descriptor is non-blocking, so `send` and `read` wait with poll instead of blocking; the
// constructor leaves an invalid descriptor for `isOpen` to report.
LineClient::LineClient(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    if (!fd_.valid()) return;
    termios settings{};
    if (tcgetattr(fd_.get(), &settings) == 0) {
        // Raw mode stops the terminal layer from translating or buffering bytes such as 0x0D or
        // 0x0A inside binary frames; if tcgetattr fails, the line keeps its settings.
        cfmakeraw(&settings);
        tcsetattr(fd_.get(), TCSANOW, &settings);
    }
}

void LineClient::send(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd_.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd out{fd_.get(), POLLOUT, 0};
            poll(&out, 1, 100);
        }
    }
}

Bytes LineClient::read(size_t count, milliseconds within) {
    Bytes got;
    const auto deadline = Clock::now() + within;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd in{fd_.get(), POLLIN, 0};
        // A poll timeout or error loops back to the deadline check, which ends the read with
        // whatever arrived.
        if (poll(&in, 1, static_cast<int>(left)) <= 0) continue;
        uint8_t buffer[512];
        // Never asks for more than is still missing, so bytes of a later reply stay unread for the
        // next call.
        const ssize_t n = ::read(fd_.get(), buffer, std::min(sizeof buffer, count - got.size()));
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

Bytes LineClient::exchange(std::span<const uint8_t> request, size_t replyLength, milliseconds within) {
    send(request);
    return read(replyLength, within);
}

Bytes frame(Framing framing, Bytes body) {
    const uint16_t crc = modbus::crc16(body);
    // The CRC covers only slave, function and data, never the K1 prefix, and goes low byte first.
    body.push_back(static_cast<uint8_t>(crc & 0xFF));
    body.push_back(static_cast<uint8_t>(crc >> 8));
    if (framing == Framing::K1) body.insert(body.begin(), {0xFF, 0xFF});
    return body;
}

Bytes readRequest(uint8_t function, uint16_t address, uint16_t count, Framing framing, uint8_t slave) {
    // For example, readRequest(4, 512, 2) gives the body {1, 4, 0x02, 0x00, 0x00, 0x02} before
    // framing.
    return frame(framing, {slave, function, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                           static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});
}

Bytes writeRequest(uint16_t address, const std::vector<uint16_t>& values, Framing framing, uint8_t slave) {
    const auto count = static_cast<uint16_t>(values.size());
    Bytes body{slave,
               16,
               static_cast<uint8_t>(address >> 8),
               static_cast<uint8_t>(address),
               static_cast<uint8_t>(count >> 8),
               static_cast<uint8_t>(count),
               static_cast<uint8_t>(2 * count)};
    for (uint16_t value : values) {
        body.push_back(static_cast<uint8_t>(value >> 8));
        body.push_back(static_cast<uint8_t>(value));
    }
    return frame(framing, body);
}

std::vector<uint16_t> registersOf(const Bytes& reply) {
    std::vector<uint16_t> registers;
    if (reply.size() < 5) return registers;
    const size_t count = reply[2];
    // For a 9-byte reply {1, 4, 4, a, b, c, d, crc, crc}, the byte count is 4, i takes 0 and 2,
    // and this yields a<<8|b and c<<8|d; a short reply yields only the pairs that fit.
    for (size_t i = 0; i + 1 < count && 4 + i < reply.size(); i += 2) {
        registers.push_back(static_cast<uint16_t>(reply[3 + i] << 8 | reply[4 + i]));
    }
    return registers;
}

bool crcOk(const Bytes& reply) {
    if (reply.size() < 4) return false;
    const uint16_t crc = modbus::crc16(std::span(reply).first(reply.size() - 2));
    return reply[reply.size() - 2] == (crc & 0xFF) && reply.back() == (crc >> 8);
}

}  // namespace gripperd::sim::testing
