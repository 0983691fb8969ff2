/*
 * Runs the first-generation actions and status check, each on a PrivateLink opened for the call
 * and closed when its scope ends. Actions take the command word's lock after connecting, then do
 * one read-modify-write with read-back of two registers through readModifyWriteHoldingRegisters.
 * The check polls the status word through readInputRegistersAndCheck and takes no command-word
 * lock. Both stamp their times after the link has closed, so ResponseTime includes the connect and
 * the close.
 */
#include "gripper/commands_v1.h"

#include "gripper/private_link.h"
#include "krelioTypes/constants.h"
#include "util/clock.h"

namespace gripperd::gripper {

using namespace krelioTypes;

namespace {

// The word written is (old & keepMask) | setBits. On a successful connect, the answer is replaced
// wholesale by the read-modify-write's response, and held is released at the end of the else
// block, before the link closes.
CommandResult readModifyWriteAction(DaemonState& state, int32_t deviceID, uint32_t keepMask, uint32_t setBits) {
    CommandResult out;
    const int64_t timeIn = makeTimestamp();
    {
        PrivateLink link(state);
        out.response.ResponseSuccess = RESULT_SUCCESS;
        if (Error err = link.Connect()) {
            setNoLinkAnswer(out.response, err.text(), RESULT_FAILURE);
        } else {
            const CommandWordLock held = lockCommandWord(state, commandWordAddress(deviceID));
            modbus::client client(link.link());
            auto rmw = readModifyWriteHoldingRegisters(held.address(), 2, keepMask, setBits, client,
                                                       state.HubRegistersLastData);
            out.response = std::move(rmw.response);
            out.results = std::move(rmw.results);
        }
    }  // the link closes here, within the response time
    stampResponseTimes(out.response, timeIn);
    return out;
}

}  // namespace

// Locks are keyed by serial device path and address: device path P and address 40 give the key
// P#40, and the same address on another device gets a separate lock.
CommandWordLock lockCommandWord(DaemonState& state, uint16_t address) {
    // The registry keeps every lock for the state's lifetime, so the reference
    // outlives the guard.
    return CommandWordLock(*state.commandLocks.get(state.serialDevicePath + "#" + std::to_string(address)), address);
}

uint16_t commandWordAddress(int32_t deviceID) {
    return deviceID == DEVICE2_INDEX ? DEVICE2_OUTPUTS_ADDR : DEVICE1_OUTPUTS_ADDR;
}

uint16_t statusWordAddress(int32_t deviceID) {
    return deviceID == DEVICE2_INDEX ? DEVICE2_INPUTS_ADDR : DEVICE1_INPUTS_ADDR;
}

// The number is cast to unsigned before shifting; bits that land outside BIT_COMMAND_WP_MASK are
// dropped, so a number wider than the field keeps only the bits that fit.
uint32_t workpieceBits(int32_t wpNumber) {
    return (static_cast<uint32_t>(wpNumber) << BIT_COMMAND_WP_BITS_OFFSET) & BIT_COMMAND_WP_MASK;
}

// Each action passes its reset bitmask as keepMask, clearing those bits of the old word before its
// command bit is set.
CommandResult executeHubCommand_MotorOn(DaemonState& state, int32_t deviceID) {
    return readModifyWriteAction(state, deviceID, RESET_BITMASK_COMMAND_MOTOR_ON, BIT_COMMAND_MOTOR_ON);
}
CommandResult executeHubCommand_MotorOff(DaemonState& state, int32_t deviceID) {
    return readModifyWriteAction(state, deviceID, RESET_BITMASK_COMMAND_MOTOR_OFF, BIT_COMMAND_MOTOR_OFF);
}
CommandResult executeHubCommand_Grip(DaemonState& state, int32_t deviceID) {
    return readModifyWriteAction(state, deviceID, RESET_BITMASK_COMMAND_GRIP, BIT_COMMAND_GRIP);
}
CommandResult executeHubCommand_Release(DaemonState& state, int32_t deviceID) {
    return readModifyWriteAction(state, deviceID, RESET_BITMASK_COMMAND_RELEASE, BIT_COMMAND_RELEASE);
}
CommandResult executeHubCommand_Reset(DaemonState& state, int32_t deviceID) {
    return readModifyWriteAction(state, deviceID, RESET_BITMASK_COMMAND_RESET, BIT_COMMAND_RESET);
}
CommandResult executeHubCommand_Homing(DaemonState& state, int32_t deviceID) {
    return readModifyWriteAction(state, deviceID, RESET_BITMASK_COMMAND_HOMING, BIT_COMMAND_HOMING);
}
CommandResult executeHubCommand_ChangeWP(DaemonState& state, int32_t deviceID, int32_t wpNumber) {
    return readModifyWriteAction(state, deviceID, RESET_BITMASK_COMMAND_CHANGE_WP, workpieceBits(wpNumber));
}

// A connect failure answers RESULT_LINK_OR_READ_FAILED here, unlike the actions' RESULT_FAILURE.
// The check's fbkFlag is dropped because the first-generation loop has already written every
// packet, and results stays empty.
CommandResult executeHubCommand_CheckIsState(DaemonState& state, int32_t deviceID, int updateFlagOnly,
                                             int enableTimeout, Connection& conn, uint32_t checkMask, Clock& clock) {
    CommandResult out;
    const int64_t timeIn = makeTimestamp();
    {
        PrivateLink link(state);
        out.response.ResponseSuccess = RESULT_SUCCESS;
        if (Error err = link.Connect()) {
            setNoLinkAnswer(out.response, err.text(), RESULT_LINK_OR_READ_FAILED);
        } else {
            modbus::client client(link.link());
            const CheckContext ctx{state.HubRegistersLastData, state.sendTimeout.load(), clock};
            CheckResult check = readInputRegistersAndCheck(statusWordAddress(deviceID), 2, checkMask, updateFlagOnly,
                                                           enableTimeout, client, conn, ctx);
            out.response = std::move(check.response);
        }
    }  // the link closes here, within the response time
    stampResponseTimes(out.response, timeIn);
    return out;
}

}  // namespace gripperd::gripper
