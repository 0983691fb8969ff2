#pragma once
// "mbCommands": a list of raw register reads and writes of the two devices' words
// run over one private link, every result in one reply.
#include "hmi/json_writer.h"
#include "krelioTypes/hmi_records.h"
#include "state/daemon_state.h"

namespace gripperd::commands {

hmi::ResponseMap executeSetOfCommands(DaemonState& state,
                                      const krelioTypes::CommandRequestFromHmiStruct& receivedCommand);

}  // namespace gripperd::commands
