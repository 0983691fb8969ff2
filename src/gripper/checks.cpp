/*
 * Polls one device's input registers in a loop and writes feedback packets on the client's
 * connection along the way. The loop ends when a mask condition on the status word holds, the read
 * fails, a time-out passes or a one-shot look ends. The three public checks differ only in the two
 * choices they pass to runCheck: whether all bits or any bit of the mask must be set, and whether
 * the final packet is written here or left to the caller through fbkFlag. Every read also
 * refreshes the last-data cache through extendedClientReadInputRegisters.
 */
#include "gripper/checks.h"

#include "hmi/packets.h"
#include "krelioTypes/constants.h"

namespace gripperd::gripper {

using namespace krelioTypes;

namespace {

// Chooses the test of the status word: allBits needs word & mask == mask, anyBit needs it
// non-zero; with mask 0x6 and word 0x4, anyBit is met and allBits is not.
enum class Condition { allBits, anyBit };
// first writes the final packet itself; second writes no final packet and only adds
// FBK_ONE_SHOT_ENDED to the returned flag.
enum class Generation { first, second };

// The status bytes in a check's packet: second register first, then the first
// (unlike an action's packet, which reverses all four).
std::array<uint8_t, 4> packetData(const Result<Bytes>& read) {
    // A failed read, or one of any length other than four, gives four zero bytes; so a longer read
    // still yields a status word, but its packet carries zeros.
    if (!read.ok() || read.value.size() != 4) return {};
    return {read.value[2], read.value[3], read.value[0], read.value[1]};
}

CheckResult runCheck(Condition condition, Generation generation, uint16_t address, uint16_t count, uint32_t mask,
                     int updateFlagOnly, int enableTimeout, modbus::Client& client, Connection& conn,
                     const CheckContext& ctx) {
    CheckResult out;
    out.response.ResponseSuccess = RESULT_SUCCESS;
    // Timing runs on the monotonic clock: setting the system time must neither
    // end a check at once nor keep it waiting.
    const Clock::time_point start = ctx.clock.now();
    const Clock::time_point timeTimeout = start + std::chrono::milliseconds(ctx.sendTimeout);
    Clock::time_point timeHeartbeat = start + CHECK_KEEP_ALIVE_PERIOD;

    // nextTick is taken before the read, so the read's own time counts toward the tick and only
    // the rest of it is slept.
    for (;;) {
        const Clock::time_point nextTick = ctx.clock.now() + DEFAULT_CYCLIC_SOCKET_REPLY_SEND_TICK;
        const Result<Bytes> read = extendedClientReadInputRegisters(address, count, client, ctx.cache);
        bool exitFlag = false;
        // A read that brings fewer than four bytes gives no status word: it ends
        // the check like a failed read.
        const std::optional<uint32_t> word = read.ok() ? wordOf(read.value) : std::nullopt;
        if (!word) {
            out.response.ResponseSuccess = RESULT_LINK_OR_READ_FAILED;
            out.response.FailMessage = "Error in Client.ReadInputRegisters";
            out.fbkFlag = FBK_READ_FAILED;
            exitFlag = true;
        } else {
            const bool met = condition == Condition::allBits ? (*word & mask) == mask : (*word & mask) != 0;
            out.fbkFlag = met ? FBK_CONDITION_MET : 0;
            exitFlag = met;
        }
        const Clock::time_point timeNow = ctx.clock.now();
        const std::array<uint8_t, 4> data = packetData(read);

        // Checked after the condition, so a time-out in the same pass overrides the code of a met
        // condition or a failed read and adds FBK_TIMEOUT to its flag; enableTimeout must be
        // exactly 1.
        if (enableTimeout == 1 && timeNow >= timeTimeout) {
            out.response.ResponseSuccess = RESULT_CHECK_TIMEOUT;
            out.response.FailMessage = "Timeout for check";
            out.fbkFlag |= FBK_TIMEOUT;
            exitFlag = true;
        }

        Error written;
        if (exitFlag) {
            if (generation == Generation::first) written = conn.write(hmi::makeFeedbackPacket(out.fbkFlag, data));
        } else if (updateFlagOnly == 1) {
            out.response.ResponseSuccess = RESULT_CHECK_ONE_SHOT;
            out.response.FailMessage = "One shot check";
            exitFlag = true;
            if (generation == Generation::first) {
                written = conn.write(hmi::makeFeedbackPacket(out.fbkFlag | FBK_ONE_SHOT_ENDED, data));
            } else {
                out.fbkFlag |= FBK_ONE_SHOT_ENDED;
            }
        } else if (timeNow >= timeHeartbeat) {
            timeHeartbeat = timeNow + CHECK_KEEP_ALIVE_PERIOD;
            written = conn.write(hmi::makeFeedbackPacket(out.fbkFlag, data));
        }

        // written stays empty unless a packet was sent; a failed write overrides every earlier
        // code and ends the check at once.
        if (written) {
            out.response.ResponseSuccess = RESULT_WRITE_FAILED;
            out.response.FailMessage = "Error in conn.Write";
            return out;
        }
        if (exitFlag) return out;
        if (timeNow < nextTick) ctx.clock.sleepFor(nextTick - timeNow);
    }
}

}  // namespace

CheckResult readInputRegistersAndCheck(uint16_t modbusInputRegisterAddr, uint16_t modbusInputRegisterCount,
                                       uint32_t stateCheckMask, int updateFlagOnly, int enableTimeout,
                                       modbus::Client& client, Connection& conn, const CheckContext& ctx) {
    return runCheck(Condition::allBits, Generation::first, modbusInputRegisterAddr, modbusInputRegisterCount,
                    stateCheckMask, updateFlagOnly, enableTimeout, client, conn, ctx);
}

CheckResult readInputRegistersAndCheck_v2(uint16_t modbusInputRegisterAddr, uint16_t modbusInputRegisterCount,
                                          uint32_t stateCheckMask, int updateFlagOnly, int enableTimeout,
                                          modbus::Client& client, Connection& conn, const CheckContext& ctx) {
    return runCheck(Condition::allBits, Generation::second, modbusInputRegisterAddr, modbusInputRegisterCount,
                    stateCheckMask, updateFlagOnly, enableTimeout, client, conn, ctx);
}

CheckResult readInputRegistersOrCheck_v2(uint16_t modbusInputRegisterAddr, uint16_t modbusInputRegisterCount,
                                         uint32_t stateCheckMask, int updateFlagOnly, int enableTimeout,
                                         modbus::Client& client, Connection& conn, const CheckContext& ctx) {
    return runCheck(Condition::anyBit, Generation::second, modbusInputRegisterAddr, modbusInputRegisterCount,
                    stateCheckMask, updateFlagOnly, enableTimeout, client, conn, ctx);
}

}  // namespace gripperd::gripper
