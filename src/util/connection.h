#pragma once
// What a dispatcher, a check or an IO-Link command needs of a client connection:
// write bytes, know the peer. Tests record into one; servers wrap a socket.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace gripperd {

class Connection {
public:
    virtual ~Connection() = default;
    // Writes all of `bytes` (one write call where the platform allows it).
    virtual Error write(std::span<const uint8_t> bytes) = 0;
    virtual std::string peerAddress() const = 0;

    Error write(std::string_view text) {
        return write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
};

}  // namespace gripperd
