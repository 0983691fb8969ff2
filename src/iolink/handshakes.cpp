#include "iolink/handshakes.h"

#include "iolink/device_identity.h"

namespace gripperd::iolink {

using namespace krelioTypes;

namespace {

// An output block with the fields the default table sets.
constexpr IolProcessDataOutStruct defaults(uint8_t mode, uint8_t tolerance, uint8_t force, uint8_t velocity,
                                           uint16_t base, uint16_t shift, uint16_t teach, uint16_t work) {
    IolProcessDataOutStruct b;
    b.DeviceMode = mode;
    b.PositionTolerance = tolerance;
    b.GripForce = force;
    b.DriveVelocity = velocity;
    b.BasePosition = base;
    b.ShiftPosition = shift;
    b.TeachPosition = teach;
    b.WorkPosition = work;
    return b;
}

// Reads the input block until the stored status word has `mask` set (or clear);
// false when the device did not get there within the bound, or the step's time
// budget is spent (then without a read when it was spent before the wait).
bool waitForStatusBits(const GatewayContext& ctx, uint16_t mask, bool set) {
    if (ctx.stepBudgetSpent()) return false;
    const Clock::time_point start = ctx.clock.now();
    for (;;) {
        (void)readIOLinkProcessDataIn(ctx);  // a failed read is just another round
        const Result<IolProcessDataInStruct> in = getIOLinkProcessDataIn(ctx.store());
        if (in.ok() && ((in.value.StatusWord & mask) != 0) == set) return true;
        if (ctx.waitIsOver(start, IOL_HANDSHAKE_POLL_TIME_LIMIT)) return false;
    }
}

// The write results are not looked at: a lost write shows as a wait that runs out.
void writeIgnoringResult(const GatewayContext& ctx, const IolProcessDataOutStruct& block) {
    (void)writeIOLinkProcessDataOut(ctx, block);
}

// Writes the block with control word 0 after a 1. When that write fails, the
// gateway and the store both keep the 1. Left so, the run state would take the
// stored 1 for a client's block to send again and write that block (all zero
// when no client sent one) over this one; so the thread is told, and writes
// this block with 0 again in its next cycle in the run state, until a write of
// it goes through.
void takeBack(const GatewayContext& ctx, IolProcessDataOutStruct& block) {
    block.ControlWord = 0;
    if (writeIOLinkProcessDataOut(ctx, block).failed() && ctx.owedTakeBack) *ctx.owedTakeBack = block;
}

// Writes the block with control word 1 and waits for the device's answer in
// `mask`. A wait that gives up takes the 1 back: the same block goes out again
// with control word 0, so that neither the gateway nor the store keeps a 1 that
// no exchange ends (the next block with 1 would follow it without the 0 between,
// and a stored 1 would make the thread write a client's waiting block over the
// defaults in the run state). With the step's budget already spent nothing is
// offered: no wait could follow the 1, and the 1 and its take-back would leave
// the block in the store as if the device had taken it over.
bool offerBlock(const GatewayContext& ctx, IolProcessDataOutStruct& block, uint16_t mask, bool set) {
    if (ctx.stepBudgetSpent()) return false;
    block.ControlWord = 1;
    writeIgnoringResult(ctx, block);
    if (waitForStatusBits(ctx, mask, set)) return true;
    takeBack(ctx, block);
    return false;
}

}  // namespace

// Grip-from-outside modes of the 06 types with positions for their strokes; the
// 07 types get mode 63 with minimal force and velocity.
IolProcessDataOutStruct defaultProcessDataOut(uint32_t deviceId) {
    switch (deviceId) {
        case 0x020106:
        case 0x020202:
        case 0x020406:
            return defaults(62, 100, 44, 50, 100, 110, 3990, 4000);
        case 0x020506:
            return defaults(60, 100, 44, 50, 100, 110, 3990, 4000);
        case 0x010002:
            return defaults(60, 100, 44, 50, 100, 110, 5990, 6000);
        case 0x020606:
            return defaults(62, 100, 44, 50, 100, 110, 5990, 6000);
        case 0x020107:
        case 0x020207:
            return defaults(63, 100, 1, 1, 0, 0, 1950, 2000);
        case 0x020307:
            return defaults(63, 100, 1, 1, 0, 0, 1150, 1200);
        case 0x020407:
            return defaults(63, 100, 1, 1, 0, 0, 2550, 2600);
        case 0x020507:
            return defaults(63, 100, 1, 1, 0, 0, 3150, 3200);
        default:
            return {};
    }
}

bool setMotorOn(const GatewayContext& ctx) {
    if (ctx.stepBudgetSpent()) return false;  // as if its first wait had run out, and without a write
    (void)readIOLinkProcessDataIn(ctx);
    const Result<IolProcessDataInStruct> in = getIOLinkProcessDataIn(ctx.store());
    if (in.ok() && (in.value.StatusWord & STATUSWORD_BITMASK_MOTOR_ON)) return true;

    (void)readIOLinkProcessDataOut(ctx);
    const Result<IolProcessDataOutStruct> stored = getIOLinkProcessDataOut(ctx.store());
    IolProcessDataOutStruct block = stored.ok() ? stored.value : IolProcessDataOutStruct{};
    block.DeviceMode = IOL_DEVICE_MODE_MOTOR_ON;
    block.ControlWord = 0;
    writeIgnoringResult(ctx, block);
    if (!waitForStatusBits(ctx, STATUSWORD_BITMASK_DATA_OK, false)) return false;
    if (!offerBlock(ctx, block, STATUSWORD_BITMASK_MOTOR_ON, true)) return false;
    takeBack(ctx, block);
    return waitForStatusBits(ctx, STATUSWORD_BITMASK_DATA_OK, false);
}

void writeDefaultProcessDataOut(const GatewayContext& ctx) {
    const Result<DeviceType> type = getDeviceType(ctx.store());
    IolProcessDataOutStruct block = defaultProcessDataOut(type.ok() ? type.value.iolDeviceId : 0);
    (void)setMotorOn(ctx);  // the default block goes out even if the motor did not confirm
    if (!offerBlock(ctx, block, STATUSWORD_BITMASK_DATA_OK, true)) return;
    takeBack(ctx, block);
    (void)waitForStatusBits(ctx, STATUSWORD_BITMASK_DATA_OK, false);
}

}  // namespace gripperd::iolink
