#pragma once
// The binary replies: the 16-byte feedback packet and the 68-byte state record.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "krelioTypes/iolink_records.h"
#include "util/connection.h"
#include "util/error.h"

namespace gripperd::hmi {

using FeedbackPacket = std::array<uint8_t, 16>;
using StateRecord = std::array<uint8_t, 68>;

// Byte 0 the flags, bytes 4..7 the four data bytes as given, all else zero.
FeedbackPacket makeFeedbackPacket(uint8_t fbkFlag, std::array<uint8_t, 4> data = {});
// "Not executed": 0x80 and fifteen zero bytes.
FeedbackPacket refusalPacket();

// The record's fields in row order, each a big-endian uint32, nothing between them.
StateRecord encodeStateRecord(const krelioTypes::IolDataStorageIntegersResponseStruct& r);

// A JSON reply: the text and one line feed in one write. An encoding or write
// failure is printed as "Encoder error " and the error; nothing is written for a
// text that could not be encoded.
void sendJsonReply(Connection& conn, const Result<std::string>& encoded);

}  // namespace gripperd::hmi
