#pragma once
// The IO-Link state as text: the nine output fields as ">value<" groups, then
// ">END<". A store the daemon could not copy gives ">END<" alone.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "decoded.h"
#include "krelioTypes/iolink_records.h"
#include "util/error.h"

namespace gripperd::ctl {

inline constexpr std::string_view kStateTextEnd = ">END<";
inline constexpr size_t kStateTextFieldCount =
    krelioTypes::fieldCountWith<krelioTypes::IolDataStorageStruct>(krelioTypes::kInStateText);

// The values, nothing when the text carries no state, or an error when it is
// not such a text.
Result<std::optional<std::array<uint32_t, kStateTextFieldCount>>> parseStateText(std::string_view text);

Decoded decodeStateText(std::string_view text);

}  // namespace gripperd::ctl
