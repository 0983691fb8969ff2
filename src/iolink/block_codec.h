#pragma once
// The IO-Link blocks as they sit in the gateway's registers: big-endian fields
// packed without gaps. Pure functions over bytes; a block that arrives shorter
// than its record decodes to nothing, so no caller ever takes a half block.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "krelioTypes/iolink_records.h"

namespace gripperd::iolink {

inline constexpr size_t PD_OUT_BYTES = 32;
inline constexpr size_t PD_IN_BYTES = 34;
inline constexpr size_t ISDU_REQUEST_BYTES = 238;
inline constexpr size_t ISDU_RESPONSE_HEADER_BYTES = 8;

std::array<uint8_t, PD_OUT_BYTES> encodeProcessDataOut(const krelioTypes::IolProcessDataOutStruct& block);
std::optional<krelioTypes::IolProcessDataOutStruct> decodeProcessDataOut(std::span<const uint8_t> bytes);
std::optional<krelioTypes::IolProcessDataInStruct> decodeProcessDataIn(std::span<const uint8_t> bytes);

std::array<uint8_t, ISDU_REQUEST_BYTES> encodeIsduRequest(const krelioTypes::IolIsduRequestStruct& request);
std::optional<krelioTypes::IolIsduResponseHeaderStruct> decodeIsduResponseHeader(std::span<const uint8_t> bytes);

}  // namespace gripperd::iolink
