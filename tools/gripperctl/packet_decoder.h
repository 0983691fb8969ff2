#pragma once
// The short binary replies: an action's 16-byte feedback packet, a check's
// stream of packets, and the IO-Link store's 4-byte acknowledgement.
#include <cstdint>
#include <string>
#include <string_view>

#include "decoded.h"

namespace gripperd::ctl {

inline constexpr size_t kPacketSize = 16;
inline constexpr size_t kAckSize = 4;

// An action's packet carries the command word low byte first.
uint32_t commandWordOfActionPacket(std::string_view packet);
// A check's packet carries the status word's second register first.
uint32_t statusWordOfCheckPacket(std::string_view packet);
// The "not executed" packet: 0x80 and fifteen zeros.
bool isRefusalPacket(std::string_view packet);

Decoded decodeActionPacket(std::string_view bytes);
// `lastHasStatus`: the first generation's last packet carries the status word,
// the second generation's does not.
Decoded decodeCheckPackets(std::string_view bytes, bool lastHasStatus);
// The progress line of one keep-alive packet.
std::string describeKeepAlive(std::string_view packet);
Decoded decodeAck(std::string_view bytes);

}  // namespace gripperd::ctl
