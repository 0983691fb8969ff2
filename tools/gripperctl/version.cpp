/*
 * Returns GRIPPERD_VERSION from gripperd_version.h as the tool's version.
 */
#include "version.h"

#include "gripperd_version.h"

namespace gripperd::ctl {

std::string_view gripperctlVersion() { return GRIPPERD_VERSION; }

}  // namespace gripperd::ctl
