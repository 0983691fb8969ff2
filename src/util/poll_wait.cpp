// glibc before 2.37 checks ppoll (_FORTIFY_SOURCE) through its entry point for
// a 32-bit time_t even when _TIME_BITS=64 has made timespec's seconds 64 bits,
// as the i686 tree does: the call then reads the upper half of the seconds as
// the nanoseconds and returns at once, however long the wait asked for. So this
// file alone is compiled unchecked; the check only compares the count with the
// array, and the callers pass arrays of a fixed size.
#undef _FORTIFY_SOURCE
#include "util/poll_wait.h"

#include <poll.h>

#if defined(__USE_FORTIFY_LEVEL) && __USE_FORTIFY_LEVEL > 0
#error "poll_wait.cpp must compile as a unit of its own: glibc's checked ppoll ignores _TIME_BITS=64"
#endif

namespace gripperd {

int pollFor(pollfd* fds, nfds_t count, const timespec* timeout) { return ::ppoll(fds, count, timeout, nullptr); }

}  // namespace gripperd
