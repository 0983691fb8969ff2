#pragma once
// A client end of the simulated line for tests: the slave side of the pseudo-terminal
// opened raw, request frames built by hand, replies read with a deadline.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "eventually.h"
#include "rtu_frames.h"
#include "util/unique_fd.h"

namespace gripperd::sim::testing {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

using gripperd::testing::eventually;
using gripperd::testing::kPatience;

class LineClient {
public:
    explicit LineClient(const std::string& path);
    bool isOpen() const { return fd_.valid(); }

    void send(std::span<const uint8_t> bytes);
    // Reads until `count` bytes came or `within` passed; returns what came.
    Bytes read(size_t count, milliseconds within = kPatience);
    // Sends `request` and reads `replyLength` bytes of reply.
    Bytes exchange(std::span<const uint8_t> request, size_t replyLength, milliseconds within = kPatience);

private:
    UniqueFd fd_;
};

// Request frames for slave `slave`: the standard frame, or with `framing` K1 the same
// frame behind 0xFF 0xFF.
Bytes frame(Framing framing, Bytes slaveFunctionAndData);
Bytes readRequest(uint8_t function, uint16_t address, uint16_t count, Framing framing = Framing::K1, uint8_t slave = 1);
Bytes writeRequest(uint16_t address, const std::vector<uint16_t>& values, Framing framing = Framing::K1,
                   uint8_t slave = 1);

// The registers of a read reply (slave, function, byte count, data, CRC).
std::vector<uint16_t> registersOf(const Bytes& reply);
// True when the reply's last two bytes are its CRC.
bool crcOk(const Bytes& reply);

}  // namespace gripperd::sim::testing
