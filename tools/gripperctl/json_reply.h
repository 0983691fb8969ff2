#pragma once
// The JSON replies: pretty-printed for people, the result read from
// "ResponseSuccess" (and from each of "SetOfResponses"), register words named.
#include <string>
#include <string_view>

#include "decoded.h"
#include "hmi/json_value.h"

namespace gripperd::ctl {

// Two-space indentation, members in the order and with the number literals the
// daemon sent.
std::string prettyJson(const hmi::JsonValue& value);

Decoded decodeJsonReply(std::string_view text);

}  // namespace gripperd::ctl
