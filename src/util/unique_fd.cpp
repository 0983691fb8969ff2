/*
 * A negative fd_ holds nothing, so reset then returns 0 without closing.
 */
#include "util/unique_fd.h"

#include <unistd.h>

namespace gripperd {

int UniqueFd::reset(int fd) {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = fd;
    return rc;
}

}  // namespace gripperd
