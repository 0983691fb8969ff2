#pragma once
// When a reply is whole. The long-lived port has no framing: a reply ends where
// its form says, and where the bytes so far could still be the start of a
// longer reply, after a short quiet time.
#include <string_view>

#include "decoded.h"

namespace gripperd::ctl {

enum class Framing {
    NeedMore,            // wait for more, as long as the socket time-out allows
    Complete,            // stop reading
    CompleteUnlessMore,  // a whole reply, or the start of a longer one: wait the quiet time
};

Framing frameReply(ReplyForm expected, std::string_view bytes);

}  // namespace gripperd::ctl
