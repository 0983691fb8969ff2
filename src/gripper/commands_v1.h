#pragma once
// First-generation gripper commands: each opens a private link, does one
// read-modify-write of a device's command word (or one condition check of its
// status word), and closes the link again.
#include <cstdint>

#include "gripper/checks.h"
#include "gripper/register_access.h"
#include "state/daemon_state.h"
#include "util/connection.h"
#include "util/fair_lock.h"

namespace gripperd::gripper {

struct CommandResult {
    krelioTypes::GripperResponseStruct response;
    Bytes results;
};

// deviceID 2 is device 2; every other value is device 1.
uint16_t commandWordAddress(int32_t deviceID);
uint16_t statusWordAddress(int32_t deviceID);
// The low four bits of the workpiece number in bits 24 to 27.
uint32_t workpieceBits(int32_t wpNumber);

// Held by an action for its whole read-modify-write of the command word at
// `address`, so another client's action on the same word waits until this one
// has read, written (and read back). An action takes the address it writes from
// its hold, and the second-generation writes demand the hold as an argument, so
// a sequence cannot write a command word without holding that word's lock. (A
// capability annotation cannot say this: the locks are one per word, picked at
// run time, and the sequences are lambdas, into which clang's analysis does not
// carry the caller's locks.)
class CommandWordLock {
public:
    CommandWordLock(const CommandWordLock&) = delete;
    CommandWordLock& operator=(const CommandWordLock&) = delete;
    uint16_t address() const { return address_; }

private:
    friend CommandWordLock lockCommandWord(DaemonState& state, uint16_t address);
    CommandWordLock(FairMutex& mutex, uint16_t address) : lock_(mutex), address_(address) {}

    FairLock lock_;
    uint16_t address_;
};

CommandWordLock lockCommandWord(DaemonState& state, uint16_t address);

CommandResult executeHubCommand_MotorOn(DaemonState& state, int32_t deviceID);
CommandResult executeHubCommand_MotorOff(DaemonState& state, int32_t deviceID);
CommandResult executeHubCommand_Grip(DaemonState& state, int32_t deviceID);
CommandResult executeHubCommand_Release(DaemonState& state, int32_t deviceID);
CommandResult executeHubCommand_Reset(DaemonState& state, int32_t deviceID);
CommandResult executeHubCommand_Homing(DaemonState& state, int32_t deviceID);
CommandResult executeHubCommand_ChangeWP(DaemonState& state, int32_t deviceID, int32_t wpNumber);

// Writes its own feedback packets on `conn`; "80" when the link cannot be used
// or the status cannot be read.
CommandResult executeHubCommand_CheckIsState(DaemonState& state, int32_t deviceID, int updateFlagOnly,
                                             int enableTimeout, Connection& conn, uint32_t checkMask,
                                             Clock& clock = realClock());

}  // namespace gripperd::gripper
