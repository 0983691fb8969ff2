#include "util/error.h"

#include <cstring>

namespace gripperd {

std::string errnoText(int err) {
    char buf[256];
    // GNU strerror_r returns a pointer that may or may not be buf.
    return std::string(strerror_r(err, buf, sizeof buf));
}

Error errnoError(int err) { return Error::io(err, errnoText(err)); }

}  // namespace gripperd
