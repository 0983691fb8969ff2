#pragma once
// The IO-Link gripper's state read on a connection, for the commands that
// start from it: watch, and iol-set --keep.
#include "commands.h"
#include "connection.h"
#include "record_decoder.h"

namespace gripperd::ctl {

// One iolHub_getGripperState_Num exchange; an error when no handled record came.
Result<RecordFields> readIolState(DaemonConnection& conn);

// The output fields not given take their values from the state. WorkpieceNr is
// not in the state record and stays as given (0 when not).
void keepUnset(ProcessData& pd, const RecordFields& state);

}  // namespace gripperd::ctl
