#pragma once
// The two sequences that make the device take over new output data: motor on,
// and the default output data of a newly identified device. Each wait for the
// device's status word is bounded (IOL_HANDSHAKE_POLL_TIME_LIMIT, and the
// step's time budget of the context); a device that does not answer makes the
// sequence give up, and the port's next steps go on from whatever state the
// device is in. A sequence that gives up after a block with control word 1
// writes the same block with control word 0 before it returns, so that the
// gateway and the store never keep a 1 that no exchange ends; when that write
// (or the 0 that ends a confirmed handshake) fails, the thread writes it again
// in its next cycle in the run state (GatewayContext::owedTakeBack). Once the
// step's budget is spent, neither sequence begins a handshake: nothing more is
// written, and the sequence ends as after a wait that ran out.
#include "iolink/process_data.h"

namespace gripperd::iolink {

// The default output block for a device id; all zero for an unknown id and for 0.
IolProcessDataOutStruct defaultProcessDataOut(uint32_t deviceId);

// Switches the motor on unless the status word shows it on already. False when
// the sequence gave up waiting for the device.
bool setMotorOn(const GatewayContext& ctx);

// Motor on, then the default block with control word 1 and again with 0, each
// confirmed by the device's data-ok bit. Stops where one of its own waits gave
// up; a motor-on sequence that gave up does not keep the default block back.
void writeDefaultProcessDataOut(const GatewayContext& ctx);

}  // namespace gripperd::iolink
