#include "iolink/iol_commands.h"

namespace gripperd::iolink {

// No IO-Link command is served yet: every name is reported as unhandled, so the
// dispatchers answer it with their reply for unknown names.
bool executeIolHubCommandK(DaemonState&, const krelioTypes::CommandRequestFromHmiStruct&, Connection&) { return true; }

}  // namespace gripperd::iolink
