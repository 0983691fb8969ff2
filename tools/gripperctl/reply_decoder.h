#pragma once
// Any reply, bytes in, decoded out: the form the command answers in, unless the
// bytes plainly are another one (the refusal packet a refused JSON command
// gets, the "not handled" record of the long-lived port).
#include <string_view>

#include "decoded.h"

namespace gripperd::ctl {

ReplyForm formOf(ReplyForm expected, std::string_view bytes);

Decoded decodeReply(ReplyForm expected, std::string_view bytes);

}  // namespace gripperd::ctl
