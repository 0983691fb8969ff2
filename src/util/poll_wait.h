#pragma once
// ppoll without a signal mask: waits until one of `fds` is ready or `timeout`
// has passed (no limit when it is null). The same return and errno as ppoll.
#include <poll.h>
#include <time.h>

namespace gripperd {

int pollFor(pollfd* fds, nfds_t count, const timespec* timeout);

}  // namespace gripperd
