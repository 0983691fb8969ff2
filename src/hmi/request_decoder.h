#pragma once
// Reading a client message into a command request.
#include <span>
#include <string_view>

#include "krelioTypes/hmi_records.h"
#include "util/error.h"

namespace gripperd::hmi {

// Clients may quote with single quotes: every 0x27 byte becomes 0x22, inside
// text values too.
std::string singleToDoubleQuotes(std::string_view message);

// Decodes one message (quotes already turned) into a request. Keys match exactly
// or else ignoring letter case; unknown keys are ignored; the last of two equal
// keys wins; null leaves a field as it is; a value of the wrong type or out of
// range fails the whole decode.
Result<krelioTypes::CommandRequestFromHmiStruct> decodeCommandRequest(std::string_view message);

// A message as one read brought it: the quotes turned and decoded, or the two
// error lines printed. Both servers read their messages this way.
Result<krelioTypes::CommandRequestFromHmiStruct> decodeReceived(std::span<const uint8_t> received);

}  // namespace gripperd::hmi
