/*
 * Reads the IO-Link gripper's state record over an open connection and fills unset output fields
 * from it. readIolState sends the request built for "iol-state" with default options and requires
 * exactly kRecordSize bytes. It also rejects a record whose feedback flags carry the unhandled
 * bit.
 */
#include "current_state.h"

#include "krelioTypes/constants.h"
#include "util/hex.h"

namespace gripperd::ctl {

Result<RecordFields> readIolState(DaemonConnection& conn) {
    const std::string request = buildRequest(*findCommand("iol-state"), {}).value;
    if (Error err = conn.send(request)) return {{}, err};
    auto reply = conn.receive(ReplyForm::StateRecord);
    if (!reply.ok()) return {{}, reply.error};
    if (reply.value.size() != kRecordSize) {
        return fail<RecordFields>(fmt::format("the state record came with {} bytes, not 68: {}", reply.value.size(),
                                              toHex(reply.value, " ")));
    }
    const RecordFields fields = parseRecord(reply.value);
    if (fields[kFeedbackFlags] & krelioTypes::FEEDBACK_FLAG_UNHANDLED) {
        return fail<RecordFields>("the daemon could not read the IO-Link state (\"not handled\")");
    }
    return {fields, {}};
}

void keepUnset(ProcessData& pd, const RecordFields& state) {
    // The record has the block's fields but WorkpieceNr, in the block's order.
    std::optional<uint32_t>* const fields[] = {&pd.ControlWord,   &pd.DeviceMode,    &pd.PositionTolerance,
                                               &pd.GripForce,     &pd.DriveVelocity, &pd.BasePosition,
                                               &pd.ShiftPosition, &pd.TeachPosition, &pd.WorkPosition};
    for (size_t i = 0; i < std::size(fields); ++i) {
        // The nine pointers follow the record's field order from kControlWord, so the i-th one
        // takes field kControlWord + i; fields already given are left alone.
        if (!*fields[i]) *fields[i] = state[kControlWord + i];
    }
}

}  // namespace gripperd::ctl
