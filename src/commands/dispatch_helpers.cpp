/*
 * Helpers both dispatchers call: strip a serial command's prefix, then turn a check's parameter
 * into flags or an action's result into its packet.
 */
#include "commands/dispatch_helpers.h"

#include "krelioTypes/constants.h"

namespace gripperd::commands {

using namespace krelioTypes;

CheckStatusFlags getCeckStatusFlags(int32_t commandParameter2) {
    if (commandParameter2 < 0) return {-1, -1};
    return {(commandParameter2 & BITMASK_CHECK_FLAG_UPDATE_STATE_ONLY) ? 1 : -1,
            (commandParameter2 & BITMASK_CHECK_FLAG_ENABLE_TIMEOUT) ? 1 : -1};
}

std::optional<std::string_view> serialHubName(std::string_view command) {
    for (std::string_view prefix : {"serialHub_S_", "serialHub_K_"}) {
        // substr stops at the command's end, so a name shorter than the prefix fails to match and
        // does not throw.
        if (command.substr(0, prefix.size()) == prefix) return command.substr(prefix.size());
    }
    return std::nullopt;
}

std::array<uint8_t, 4> reversedResultBytes(const gripper::Bytes& results) {
    if (results.size() < 4) return {};
    return {results[3], results[2], results[1], results[0]};
}

hmi::FeedbackPacket actionPacket(const gripper::CommandResult& result) {
    // Every response other than RESULT_SUCCESS gets the failure flag, and no result bytes are
    // read.
    if (result.response.ResponseSuccess != RESULT_SUCCESS) return hmi::makeFeedbackPacket(FBK_FLAG_ACTION_FAILED);
    return hmi::makeFeedbackPacket(FBK_FLAG_ACTION_OK, reversedResultBytes(result.results));
}

void sendPacket(Connection& conn, std::span<const uint8_t> packet) { (void)conn.write(packet); }

}  // namespace gripperd::commands
