#pragma once
// Faults that can be armed at run time. Each is one-shot for the next `times` cases it
// applies to, or persistent (`times` 0) until cleared.
//
// Reply faults apply to requests addressed to this slave with a good CRC (optionally
// only to those whose start register is `address`):
//   NoReply         the request is dropped: not executed, not answered
//   ExceptionReply  the request is not executed; the reply is exception `exceptionCode`
//   BadCrc          executed; the reply's CRC is wrong
//   SplitReply      executed; the reply goes out in `pieces` writes `pause` apart
//   DelayedReply    executed; the reply goes out `delay` late
//   TrailingByte    executed; `extraByte` follows the reply
//   Noise           executed; after the reply the line chatters: `noiseBytes` bytes of
//                   `extraByte`, `pause` apart (replies to later requests wait behind it)
//   OtherSlave      not executed; slave `otherSlaveId` answers in this one's place (a
//                   second module set to the same address, or one that answers out of
//                   turn): a well-formed reply with that address and a right CRC, zero
//                   registers for a read, the echo for a write
// The shaping faults (BadCrc to Noise) combine; NoReply takes precedence over
// everything, ExceptionReply and OtherSlave over the execution.
// The module itself:
//   DeviceGone      the module loses its power for `delay` (for good with `times` 0,
//                   until cleared): it hears nothing and says nothing, and what it had
//                   not yet sent is lost with the power. When the power comes back it
//                   starts as a module does after power-up: command words 0, status
//                   words at their start value, the gateway in IO modulation, the
//                   IO-Link gripper powered down; a part in the jaws stays where it is.
//                   The requests it missed are logged, unanswered, as "gone".
// Gateway faults apply to the IO-Link gateway:
//   IsduStuck       an ISDU read request stays "processing" for ever
//   HandshakeStuck  a start handshake is accepted but the port stays in handshake wait
//   IsduRejected    an ISDU read of index `isduIndex` ends, after the ISDU delay, with
//                   status 128 and IO-Link error 0x8011 (index not available), as
//                   from a device that does not serve that index; other indices are
//                   read as usual
// And the line:
//   Babble          the module chatters without end: a byte of `extraByte` every
//                   `pause`, whatever is asked and between its replies, until cleared
//                   (it is always armed for good). Requests it hears meanwhile are
//                   served, and logged with the fault.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim_types.h"

namespace gripperd::sim {

enum class FaultKind : uint8_t {
    NoReply,
    ExceptionReply,
    BadCrc,
    SplitReply,
    DelayedReply,
    TrailingByte,
    Noise,
    IsduStuck,
    HandshakeStuck,
    OtherSlave,
    DeviceGone,
    IsduRejected,
    Babble,
};

// The names used on the control channel ("no-reply", "split", ...).
const char* faultName(FaultKind kind);
std::optional<FaultKind> faultFromName(std::string_view name);
bool isReplyFault(FaultKind kind);

struct Fault {
    FaultKind kind = FaultKind::NoReply;
    int times = 1;  // 0 = persistent
    std::optional<uint16_t> address;
    uint8_t exceptionCode = 4;  // server device failure
    int pieces = 3;
    Millis pause{20};
    Millis delay{200};
    uint8_t extraByte = 0x00;
    int noiseBytes = 256;
    uint8_t otherSlaveId = 2;
    uint16_t isduIndex = 19;  // IsduRejected: the product id, by default
};

std::string describeFault(const Fault& fault);

// What the armed reply faults do to one reply; the faults taken are used up.
struct ReplyPlan {
    bool noReply = false;
    std::optional<uint8_t> exceptionCode;
    bool badCrc = false;
    int pieces = 1;
    Millis pause{0};
    Millis delay{0};
    std::optional<uint8_t> extraByte;
    int noiseBytes = 0;
    uint8_t noiseByte = 0x00;
    Millis noisePause{0};
    std::optional<uint8_t> otherSlaveId;
    std::vector<FaultKind> applied;
};

class FaultBook {
public:
    void arm(const Fault& fault) { faults_.push_back(fault); }
    void clear() { faults_.clear(); }
    const std::vector<Fault>& armed() const { return faults_; }

    // Takes the reply faults for a request starting at `address` (none for requests
    // without a start register).
    ReplyPlan takeReplyFaults(std::optional<uint16_t> address);
    // Takes one gateway fault of `kind`; true when one was armed.
    bool take(FaultKind kind);
    // Takes one IsduRejected armed for `index`; true when one was.
    bool takeIsduRejection(uint16_t index);
    // The fault of `kind` armed first, or none.
    const Fault* find(FaultKind kind) const;
    // Disarms every fault of `kind`, however often or long it was armed for.
    void disarm(FaultKind kind);

private:
    bool matches(const Fault& fault, std::optional<uint16_t> address) const;
    void useUp(size_t index);

    std::vector<Fault> faults_;
};

}  // namespace gripperd::sim
