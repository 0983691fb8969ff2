#include "gripper/commands_v2.h"

#include "krelioTypes/constants.h"
#include "util/clock.h"

namespace gripperd::gripper {

using namespace krelioTypes;

namespace {

constexpr const char* kNoLinkText = "modbusRtuClientHandler = nil";

// One read-modify-write of the command word `held` names, without a lock of its
// own: the action around it holds the command word's lock.
CommandResult writeCommandWord_v2(DaemonState& state, modbus::Client& client, const CommandWordLock& held,
                                  uint32_t keepMask, uint32_t setBits) {
    auto rmw =
        readModifyWriteHoldingRegisters_v2(held.address(), 2, keepMask, setBits, client, state.HubRegistersLastData);
    return {std::move(rmw.response), std::move(rmw.results)};
}

// The frame of every second-generation action: the no-link answer, the command
// word's lock held over the whole `sequence` (a single write, a pulse, or the
// motor-on look and writes), and the time fields. `sequence` gets the client on
// the shared link and the command word's hold and returns the answer.
template <typename Sequence>
CommandResult action_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler, Sequence&& sequence) {
    CommandResult out;
    const int64_t timeIn = makeTimestamp();
    out.response.ResponseSuccess = RESULT_SUCCESS;
    if (!handler) {
        setNoLinkAnswer(out.response, kNoLinkText, RESULT_FAILURE);
    } else {
        const CommandWordLock held = lockCommandWord(state, commandWordAddress(deviceID));
        modbus::client client(*handler);
        out = sequence(client, held);
    }
    stampResponseTimes(out.response, timeIn);
    return out;
}

CommandResult readModifyWriteAction_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler,
                                       uint32_t keepMask, uint32_t setBits) {
    return action_v2(state, deviceID, handler, [&](modbus::Client& client, const CommandWordLock& held) {
        return writeCommandWord_v2(state, client, held, keepMask, setBits);
    });
}

using CheckLoop = CheckResult (*)(uint16_t, uint16_t, uint32_t, int, int, modbus::Client&, Connection&,
                                  const CheckContext&);

// The frame of both second-generation checks. Checks take no command-word
// lock: they only read, and the motor-on sequence runs one while holding it.
CheckResult check_v2(CheckLoop loop, DaemonState& state, int32_t deviceID, int updateFlagOnly, int enableTimeout,
                     Connection& conn, uint32_t checkMask, const SharedLink& handler, Clock& clock) {
    CheckResult out;
    const int64_t timeIn = makeTimestamp();
    out.response.ResponseSuccess = RESULT_SUCCESS;
    if (!handler) {
        setNoLinkAnswer(out.response, kNoLinkText, RESULT_LINK_OR_READ_FAILED);
        out.fbkFlag = 0;
    } else {
        modbus::client client(*handler);
        const CheckContext ctx{state.HubRegistersLastData, state.sendTimeout.load(), clock};
        out = loop(statusWordAddress(deviceID), 2, checkMask, updateFlagOnly, enableTimeout, client, conn, ctx);
    }
    stampResponseTimes(out.response, timeIn);
    return out;
}

}  // namespace

CommandResult executeHubCommand_Homing_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler) {
    return readModifyWriteAction_v2(state, deviceID, handler, RESET_BITMASK_COMMAND_HOMING, BIT_COMMAND_HOMING);
}

CommandResult executeHubCommand_Grip_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler) {
    return readModifyWriteAction_v2(state, deviceID, handler, RESET_BITMASK_COMMAND_GRIP, BIT_COMMAND_GRIP);
}

CommandResult executeHubCommand_Release_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler) {
    return readModifyWriteAction_v2(state, deviceID, handler, RESET_BITMASK_COMMAND_RELEASE, BIT_COMMAND_RELEASE);
}

CommandResult executeHubCommand_MotorOff_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler) {
    return readModifyWriteAction_v2(state, deviceID, handler, RESET_BITMASK_COMMAND_MOTOR_OFF, BIT_COMMAND_MOTOR_OFF);
}

CommandResult executeHubCommand_ErrorWarningOn_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler) {
    return readModifyWriteAction_v2(state, deviceID, handler, RESET_BITMASK_COMMAND_ERROR_WARNING,
                                    BIT_COMMAND_ERROR_WARNING);
}

CommandResult executeHubCommand_ErrorWarningOff_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler) {
    return readModifyWriteAction_v2(state, deviceID, handler, RESET_BITMASK_COMMAND_ERROR_WARNING_CLR, 0);
}

CommandResult executeHubCommand_MatchStartChange_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler,
                                                    Connection& /*conn: not used*/) {
    return readModifyWriteAction_v2(state, deviceID, handler, RESET_BITMASK_COMMAND_MATCH_START,
                                    BIT_COMMAND_MATCH_START);
}

CommandResult executeHubCommand_ChangeWP_v2(DaemonState& state, int32_t deviceID, int32_t wpNumber,
                                            const SharedLink& handler) {
    return readModifyWriteAction_v2(state, deviceID, handler, RESET_BITMASK_COMMAND_CHANGE_WP, workpieceBits(wpNumber));
}

CommandResult executeHubCommand_Reset_v2(DaemonState& state, int32_t deviceID, const SharedLink& handler,
                                         Clock& clock) {
    return action_v2(state, deviceID, handler, [&](modbus::Client& client, const CommandWordLock& held) {
        // The answer is the second write's: a failed first write is not reported
        // when the second succeeds.
        (void)writeCommandWord_v2(state, client, held, RESET_BITMASK_COMMAND_RESET, BIT_COMMAND_RESET);
        clock.sleepFor(RESET_PULSE_WAIT);
        CommandResult off = writeCommandWord_v2(state, client, held, RESET_BITMASK_COMMAND_RESET_CLR, 0);
        clock.sleepFor(RESET_PULSE_WAIT);
        return off;
    });
}

CommandResult executeHubCommand_MotorOn_v2_(DaemonState& state, int32_t deviceID, const SharedLink& handler,
                                            Connection& conn, Clock& clock) {
    return action_v2(state, deviceID, handler, [&](modbus::Client& client, const CommandWordLock& held) {
        // A one-shot look that writes no packet; its reply is discarded. A look
        // that fails (0x80) or times out (0x04 added) counts as motor not on.
        const CheckResult look =
            executeHubCommand_CheckIsState_v2_(state, deviceID, 1, 1, conn, BIT_STATUS_MOTOR_ON, handler, clock);
        if (look.fbkFlag == FBK_CONDITION_MET) {
            (void)writeCommandWord_v2(state, client, held, RESET_BITMASK_COMMAND_RESET, BIT_COMMAND_RESET);
            clock.sleepFor(MOTOR_ON_RESET_WAIT);
        }
        return writeCommandWord_v2(state, client, held, RESET_BITMASK_COMMAND_MOTOR_ON, BIT_COMMAND_MOTOR_ON);
    });
}

CheckResult executeHubCommand_CheckIsState_v2_(DaemonState& state, int32_t deviceID, int updateFlagOnly,
                                               int enableTimeout, Connection& conn, uint32_t checkMask,
                                               const SharedLink& handler, Clock& clock) {
    return check_v2(&readInputRegistersAndCheck_v2, state, deviceID, updateFlagOnly, enableTimeout, conn, checkMask,
                    handler, clock);
}

CheckResult executeHubCommand_CheckIsMatchDone_v2(DaemonState& state, int32_t deviceID, int updateFlagOnly,
                                                  int enableTimeout, Connection& conn, uint32_t checkMask,
                                                  const SharedLink& handler, Clock& clock) {
    return check_v2(&readInputRegistersOrCheck_v2, state, deviceID, updateFlagOnly, enableTimeout, conn, checkMask,
                    handler, clock);
}

}  // namespace gripperd::gripper
