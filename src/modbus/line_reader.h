#pragma once
// What reading a reply needs of the line: one read that waits at most the read
// time-out. The serial port is one; the fuzz tests hand out bytes in pieces of
// their choosing through another.
#include <cstddef>
#include <cstdint>
#include <span>

#include "util/error.h"

namespace gripperd::modbus {

class LineReader {
public:
    virtual ~LineReader() = default;
    // Waits until bytes are there, at most the read time-out, then reads once
    // into `buffer`; an error (a time-out among them) when nothing came.
    virtual Result<size_t> read(std::span<uint8_t> buffer) = 0;
};

}  // namespace gripperd::modbus
