/*
 * Simulates the IO-Link gateway of device port 1 and the gripper behind it as two Modbus register
 * maps: readInput and readHolding serve the input and holding registers, while writeHolding only
 * stores a value and raises a flag. commit then turns those flags into events and timed changes:
 * port status steps, an ISDU read's completion and the take-over of the process data out block.
 * Each is kept as a deadline that advance applies once due and that nextDeadline reports, so the
 * caller can come back in time. The gripper's status word is worked out from the jaws and the
 * taken-over block each time it is read, and noteStatus logs it only when it changes.
 */
#include "iolink_gateway.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "krelioTypes/constants.h"
#include "util/big_endian.h"

namespace gripperd::sim {

namespace {

// Register addresses; each range runs from its first address for count registers. The 50 info
// registers carry the 100 bytes of deviceInfoBlock, two bytes per register, big-endian.
constexpr uint16_t kInfoAddr = 257, kInfoCount = 50;
constexpr uint16_t kPortStatusAddr = 514;
constexpr uint16_t kPort2StatusAddr = 517;
constexpr uint16_t kPdInAddr = 518, kPdInCount = 17;
constexpr uint16_t kIsduHeaderAddr = 552, kIsduHeaderCount = 4;
constexpr uint16_t kIsduBlockAddr = 768, kIsduBlockCount = 120;
constexpr uint16_t kPdOutAddr = 4100, kPdOutCount = 16;
constexpr uint16_t kHandshakeAddr = 4132;
constexpr uint16_t kIsduRequestAddr = 4352, kIsduRequestCount = 119;
constexpr uint16_t kModeAddr = 5376;

// Opcodes come from the request's first word; the status values go into byte 5 of the response
// header.
constexpr uint8_t kIsduOpClear = 0, kIsduOpRead = 1, kIsduOpWrite = 2;
constexpr uint8_t kIsduReady = 0, kIsduProcessing = 1, kIsduDone = 2, kIsduError = 128, kIsduTimeout = 129;
constexpr uint16_t kIolErrNoDetails = 0x8000, kIolErrIndex = 0x8011, kIolErrSubindex = 0x8012,
                   kIolErrAccessDenied = 0x8023;
// Response data follows the 8-byte header that setIsduHeader writes.
constexpr size_t kIsduDataOffset = 8;

constexpr uint8_t kMotorOnMode = krelioTypes::IOL_DEVICE_MODE_MOTOR_ON;
// The device modes that grip: from outside (60, 62, 63) and from inside (70, 72, 73),
// by device type. The simulated jaws do the same for both: they go to the work position.
constexpr uint8_t kGripModes[] = {60, 62, 63, 70, 72, 73};

// Block positions travel in 0.01 mm.
double millimetresOf(uint16_t hundredths) { return hundredths / 100.0; }

// The range is half-open, and first + count is summed as int, so the end of a range never wraps.
bool in(uint16_t address, uint16_t first, uint16_t count) { return address >= first && address < first + count; }

// Copies at most `room` bytes and writes no terminator; the rest of the field keeps its bytes,
// which callers have zeroed. A 40-character text put into 31 bytes keeps its first 31.
void putText(uint8_t* to, size_t room, const std::string& text) {
    std::copy_n(text.begin(), std::min(room, text.size()), to);
}

}  // namespace

// All zeros unless a device is present and the port is in handshake-wait or run. Byte 31 stays 0.
// The device id's low half comes first: 0x020106 gives bytes 32-33 = 0x01 0x06 and bytes 34-35 =
// 0x00 0x02.
std::array<uint8_t, 100> IolinkGateway::deviceInfoBlock() const {
    std::array<uint8_t, 100> block{};
    if (!present_ || (status_ != kHandshakeWait && status_ != kRun)) return block;
    putText(&block[0], 31, identity_.productId);
    const uint32_t id = identity_.deviceId;
    block[32] = static_cast<uint8_t>(id >> 8);  // register 16: bits 0-15
    block[33] = static_cast<uint8_t>(id);
    block[34] = static_cast<uint8_t>(id >> 24);  // register 17: bits 16-31
    block[35] = static_cast<uint8_t>(id >> 16);
    putText(&block[36], 32, identity_.productName);
    putText(&block[68], 32, identity_.applicationTag);
    return block;
}

// Returns nullopt for any address the gateway does not serve, so the caller can reject the access.
std::optional<uint16_t> IolinkGateway::readInput(uint16_t address) const {
    if (in(address, kInfoAddr, kInfoCount)) {
        const auto block = deviceInfoBlock();
        return getBe16(block, 2 * (address - kInfoAddr));
    }
    // Error code in the high byte and status in the low byte: error code 0x12 with status 2 reads
    // 0x1202.
    if (address == kPortStatusAddr) return static_cast<uint16_t>(errorCode_ << 8 | status_);
    // Port 2 always reads as IO modulation.
    if (address == kPort2StatusAddr) return kIoModulation;
    if (in(address, kPdInAddr, kPdInCount)) {
        switch (address - kPdInAddr) {
            case 0:
                return static_cast<uint16_t>(present_ && status_ == kRun ? 1 : 0);
            case 1:
                return statusWord();
            case 3:
                // Rounded to 0.01 mm: 12.347 mm reads 1235. It reads 0 while the device is not
                // running.
                return static_cast<uint16_t>(running() ? std::lround(jaws_.state().position * 100) : 0);
            // 2 diagnosis: the simulated gripper reports none; its error shows in the status word.
            default:
                return 0;
        }
    }
    // Header and block both index the response from its byte 0, so register 768 repeats the header
    // and response data begins at register 772.
    if (in(address, kIsduHeaderAddr, kIsduHeaderCount)) return getBe16(isduResponse_, 2 * (address - kIsduHeaderAddr));
    if (in(address, kIsduBlockAddr, kIsduBlockCount)) return getBe16(isduResponse_, 2 * (address - kIsduBlockAddr));
    return std::nullopt;
}

// Returns the stored values themselves; servesHolding relies on exactly these addresses answering.
std::optional<uint16_t> IolinkGateway::readHolding(uint16_t address) const {
    if (in(address, kPdOutAddr, kPdOutCount)) return pdOut_[address - kPdOutAddr];
    if (address == kHandshakeAddr) return handshake_;
    if (in(address, kIsduRequestAddr, kIsduRequestCount)) return isduRequest_[address - kIsduRequestAddr];
    if (address == kModeAddr) return mode_;
    return std::nullopt;
}

bool IolinkGateway::servesHolding(uint16_t address) const { return readHolding(address).has_value(); }

// Modbus exception codes: 2 for an address not served, 3 for a mode or handshake value other than
// 0 or 1; 0 lets the write through.
uint8_t IolinkGateway::checkWrite(uint16_t address, uint16_t value) const {
    if (!servesHolding(address)) return 2;
    if ((address == kModeAddr || address == kHandshakeAddr) && value > 1) return 3;
    return 0;
}

// Nothing happens here beyond storing; the effects wait for commit. Only a write to the first ISDU
// request register starts a request, and since commit runs after the whole write, the other
// request words written with it are already in place.
void IolinkGateway::writeHolding(uint16_t address, uint16_t value) {
    if (in(address, kPdOutAddr, kPdOutCount)) {
        pdOut_[address - kPdOutAddr] = value;
        pdWritten_ = true;
    } else if (address == kHandshakeAddr) {
        handshake_ = value;
        handshakeWritten_ = true;
    } else if (in(address, kIsduRequestAddr, kIsduRequestCount)) {
        isduRequest_[address - kIsduRequestAddr] = value;
        if (address == kIsduRequestAddr) isduWritten_ = true;
    } else if (address == kModeAddr) {
        mode_ = value;
        modeWritten_ = true;
    }
}

// Handles the flags in a fixed order (mode, handshake, ISDU, process data) and then calls advance,
// so any change that is already due, such as one with a zero delay, shows in the same pass.
void IolinkGateway::commit(TimePoint now) {
    if (modeWritten_) {
        modeWritten_ = false;
        events_.push_back(
            fmt::format("gateway mode selection {} ({})", mode_, mode_ == 1 ? "IO-Link" : "IO modulation"));
        // Mode 1 moves IO modulation towards handshake-wait; mode 0 pulls handshake-locked,
        // handshake-wait or run back to IO modulation, and arriving there powers the device down.
        if (mode_ == 1 && status_ == kIoModulation) schedulePort(kHandshakeWait, now);
        if (mode_ == 0 && (status_ == kHandshakeLocked || status_ == kHandshakeWait || status_ == kRun)) {
            schedulePort(kIoModulation, now);
        }
    }
    if (handshakeWritten_) {
        handshakeWritten_ = false;
        events_.push_back(fmt::format("gateway start handshake {}", handshake_));
        if (handshake_ == 1 && status_ == kHandshakeWait) {
            // While faults_.take reports a HandshakeStuck fault, the port stays in handshake-wait
            // although the handshake was written.
            if (faults_.take(FaultKind::HandshakeStuck)) {
                events_.push_back("gateway ignores the handshake (fault handshake-stuck)");
            } else {
                schedulePort(kRun, now);
            }
        }
        // Clearing the handshake releases a locked port back to handshake-wait.
        if (handshake_ == 0 && status_ == kHandshakeLocked) schedulePort(kHandshakeWait, now);
    }
    if (isduWritten_) {
        isduWritten_ = false;
        startIsdu(now);
    }
    if (pdWritten_) {
        pdWritten_ = false;
        events_.push_back(fmt::format("process data out: control word {}, device mode {}, workpiece {}", pdOut_[0],
                                      pdOut_[1] >> 8, pdOut_[1] & 0xFF));
        // Each process data write restarts the delay, so a further write before it expires pushes
        // the evaluation out again.
        pendingPd_ = now + timing_.processDataDelay;
    }
    advance(now);
}

// Only one port target is pending at a time: a different target replaces it and restarts the port
// delay, and a target equal to the present status cancels whatever was pending.
void IolinkGateway::schedulePort(uint8_t target, TimePoint now) {
    if (target == status_) {
        pendingPort_.reset();
        return;
    }
    // A master that writes the same request again while the port is already on
    // its way there (the daemon's thread does, every cycle) does not start the
    // way over: the port gets there on time.
    if (pendingPort_ && pendingPort_->value == target) return;
    pendingPort_ = Timed{now + timing_.portDelay, target};
}

// Port status goes first: entering run sets pendingPd_, so with a process data delay of 0 the
// output block is evaluated in this same call.
void IolinkGateway::advance(TimePoint now) {
    if (pendingPort_ && pendingPort_->due <= now) {
        const uint8_t target = pendingPort_->value;
        pendingPort_.reset();
        enterPortStatus(target, "gateway", now);
        if (target == kRun) pendingPd_ = now + timing_.processDataDelay;
    }
    if (pendingIsdu_ && *pendingIsdu_ <= now) {
        pendingIsdu_.reset();
        finishIsdu();
    }
    if (pendingPd_ && *pendingPd_ <= now) {
        pendingPd_.reset();
        evaluateProcessData(now);
    }
    jaws_.advance(now);
    noteStatus("the jaws moved");
}

// The earliest due time of the pending steps; the jaws' own deadline counts only while the device
// runs.
std::optional<TimePoint> IolinkGateway::nextDeadline() const {
    std::optional<TimePoint> next;
    auto consider = [&](std::optional<TimePoint> due) {
        if (due && (!next || *due < *next)) next = due;
    };
    if (pendingPort_) consider(pendingPort_->due);
    consider(pendingIsdu_);
    consider(pendingPd_);
    if (running()) consider(jaws_.nextDeadline());
    return next;
}

// Every entry clears the error code. IO modulation also drops the handshake, and both IO
// modulation and no-device power the gripper down. An event is logged only for a real change, but
// the status word is checked each time.
void IolinkGateway::enterPortStatus(uint8_t status, const char* why, TimePoint now) {
    const uint8_t before = status_;
    status_ = status;
    errorCode_ = 0;
    if (status == kIoModulation) handshake_ = 0;
    if (status == kIoModulation || status == kNoDevice) powerDownDevice(now);
    if (before != status) events_.push_back(fmt::format("port status {} -> {} ({})", before, status, why));
    noteStatus("port status");
}

// Unplugging cancels any pending step and enters no-device at once; plugging in schedules a step
// only from no-device, towards the state the mode selection asks for.
void IolinkGateway::setDevicePresent(bool present, TimePoint now) {
    present_ = present;
    events_.push_back(fmt::format("IO-Link device {}", present ? "plugged in" : "unplugged"));
    if (!present) {
        pendingPort_.reset();
        enterPortStatus(kNoDevice, "unplugged", now);
    } else if (status_ == kNoDevice) {
        schedulePort(mode_ == 1 ? kHandshakeWait : kIoModulation, now);
    }
}

// Presence, identity and the jaws' settings survive; the process data out block is cleared by
// powerDownDevice, which entering IO modulation or no-device runs.
void IolinkGateway::powerUp(TimePoint now) {
    mode_ = 0;
    handshake_ = 0;
    errorCode_ = 0;
    pendingPort_.reset();
    isduRequest_.fill(0);
    isduResponse_.fill(0);
    pendingIsdu_.reset();
    isduRejected_ = false;
    modeWritten_ = handshakeWritten_ = isduWritten_ = pdWritten_ = false;
    // The gripper comes up powered down.
    enterPortStatus(present_ ? kIoModulation : kNoDevice, "powered up", now);
}

void IolinkGateway::forcePortStatus(uint8_t status, uint8_t errorCode, TimePoint now) {
    pendingPort_.reset();
    enterPortStatus(status, "forced", now);
    // Set after enterPortStatus, which clears the error code.
    errorCode_ = errorCode;
}

void IolinkGateway::setTiming(const GatewayTiming& timing) {
    timing_ = timing;
    jaws_.setFullStroke(timing.fullStroke);
}

void IolinkGateway::changeJaws(TimePoint now, const std::function<void(Jaws&, TimePoint)>& change) {
    change(jaws_, now);
    noteStatus("the jaws changed");
}

void IolinkGateway::setIsduHeader(uint8_t opcode, uint8_t length, uint16_t index, uint8_t subindex, uint8_t status,
                                  uint16_t errorCode) {
    isduResponse_[0] = opcode;
    isduResponse_[1] = length;
    isduResponse_[2] = static_cast<uint8_t>(index >> 8);
    isduResponse_[3] = static_cast<uint8_t>(index);
    isduResponse_[4] = subindex;
    isduResponse_[5] = status;
    isduResponse_[6] = static_cast<uint8_t>(errorCode >> 8);
    isduResponse_[7] = static_cast<uint8_t>(errorCode);
}

// Reads opcode from the high byte of word 0, index from word 1 and subindex from the high byte of
// word 2. Each request drops the previous response and any pending completion. A clear answers
// ready and an unreachable read answers timeout at once; a read otherwise stays processing for the
// ISDU delay; any other opcode answers error at once, write with access denied.
void IolinkGateway::startIsdu(TimePoint now) {
    const uint8_t opcode = static_cast<uint8_t>(isduRequest_[0] >> 8);
    const uint16_t index = isduRequest_[1];
    const uint8_t subindex = static_cast<uint8_t>(isduRequest_[2] >> 8);
    pendingIsdu_.reset();
    isduRejected_ = false;
    isduResponse_.fill(0);
    events_.push_back(fmt::format("ISDU request opcode {} index {} subindex {}", opcode, index, subindex));
    if (opcode == kIsduOpClear) {
        setIsduHeader(0, 0, 0, 0, kIsduReady, 0);
    } else if (opcode == kIsduOpRead && !(present_ && (status_ == kHandshakeWait || status_ == kRun))) {
        setIsduHeader(opcode, 0, index, subindex, kIsduTimeout, 0);
    } else if (opcode == kIsduOpRead) {
        setIsduHeader(opcode, 0, index, subindex, kIsduProcessing, 0);
        if (faults_.take(FaultKind::IsduStuck)) {
            events_.push_back("ISDU request left processing (fault isdu-stuck)");
        } else {
            // A rejection is decided when the read starts and applied in finishIsdu when the delay
            // runs out.
            isduRejected_ = faults_.takeIsduRejection(index);
            pendingIsdu_ = now + timing_.isduDelay;
        }
    } else {
        setIsduHeader(opcode, 0, index, subindex, kIsduError,
                      opcode == kIsduOpWrite ? kIolErrAccessDenied : kIolErrNoDetails);
    }
}

// Takes opcode, index and subindex back from the header that startIsdu wrote.
void IolinkGateway::finishIsdu() {
    const uint8_t opcode = isduResponse_[0];
    const uint16_t index = getBe16(isduResponse_, 2);
    const uint8_t subindex = isduResponse_[4];
    uint8_t* data = &isduResponse_[kIsduDataOffset];
    const size_t room = isduResponse_.size() - kIsduDataOffset;

    if (isduRejected_) {
        isduRejected_ = false;
        setIsduHeader(opcode, 0, index, subindex, kIsduError, kIolErrIndex);
        events_.push_back(fmt::format("ISDU read of index {} rejected (fault isdu-reject)", index));
        return;
    }
    std::string text;
    size_t length = 0;
    switch (index) {
        case 0: {
            // Direct parameter page 1, 16 bytes: only the revision and the identity are filled.
            data[4] = 0x11;
            // Vendor id in two bytes, device id in three, big-endian: device id 0x020106 fills
            // bytes 9-11 with 0x02 0x01 0x06.
            data[7] = static_cast<uint8_t>(identity_.vendorId >> 8);
            data[8] = static_cast<uint8_t>(identity_.vendorId);
            data[9] = static_cast<uint8_t>(identity_.deviceId >> 16);
            data[10] = static_cast<uint8_t>(identity_.deviceId >> 8);
            data[11] = static_cast<uint8_t>(identity_.deviceId);
            length = 16;
            break;
        }
        case 18:
            text = identity_.productName;
            break;
        case 19:
            text = identity_.productId;
            break;
        case 24:
            text = identity_.applicationTag;
            break;
        default:
            setIsduHeader(opcode, 0, index, subindex, kIsduError, kIolErrIndex);
            events_.push_back(fmt::format("ISDU read of index {}: not available", index));
            return;
    }
    // An unknown index has already answered an index error; a known index with a nonzero subindex
    // answers a subindex error, and the data is zeroed because index 0 has already filled bytes.
    if (subindex != 0) {
        std::fill_n(data, room, uint8_t{0});
        setIsduHeader(opcode, 0, index, subindex, kIsduError, kIolErrSubindex);
        events_.push_back(fmt::format("ISDU read of index {} subindex {}: not available", index, subindex));
        return;
    }
    if (index != 0) {
        // Text is cut to the room after the header; a 20-character product name gives a length of
        // 20.
        length = std::min(room, text.size());
        putText(data, room, text);
    }
    setIsduHeader(opcode, static_cast<uint8_t>(length), index, subindex, kIsduDone, 0);
    events_.push_back(fmt::format("ISDU read of index {} done, {} bytes", index, length));
}

// Data ok follows bit 0 of the control word: only its rising edge takes over the output block, so
// later blocks written while the bit stays set are ignored until the master clears and sets it
// again.
void IolinkGateway::evaluateProcessData(TimePoint now) {
    if (!running()) return;
    const bool take = pdOut_[0] & 1;
    if (take && !dataOk_) {
        dataOk_ = true;
        takeOverOutputBlock(now);
        noteStatus("took over the output block");
    } else if (!take && dataOk_) {
        dataOk_ = false;
        noteStatus("data ok cleared");
    }
}

// Word 1's high byte is the device mode, word 2's low byte the tolerance, word 3's low byte the
// velocity in percent, and words 4, 6 and 7 the base, teach and work positions, all in 0.01 mm.
// Velocity 0 means full speed and values over 100 are capped: 50 gives 0.5. Motor-on homes only
// jaws not yet homed; other modes only acknowledge.
void IolinkGateway::takeOverOutputBlock(TimePoint now) {
    deviceMode_ = static_cast<uint8_t>(pdOut_[1] >> 8);
    block_.tolerance = millimetresOf(pdOut_[2] & 0xFF);
    block_.base = millimetresOf(pdOut_[4]);
    block_.teach = millimetresOf(pdOut_[6]);
    block_.work = millimetresOf(pdOut_[7]);
    const unsigned velocity = pdOut_[3] & 0xFF;
    jaws_.acknowledge();
    if (deviceMode_ == kMotorOnMode) {
        jaws_.setMotor(true);
        if (!jaws_.state().homed) jaws_.home(now);
    } else if (std::find(std::begin(kGripModes), std::end(kGripModes), deviceMode_) != std::end(kGripModes)) {
        jaws_.moveTo(block_.work, velocity == 0 ? 1.0 : std::min(velocity, 100u) / 100.0, now);
    }
}

// Clearing data ok means a master has to raise bit 0 again after power returns before a block is
// taken over.
void IolinkGateway::powerDownDevice(TimePoint now) {
    jaws_.powerDown(now);
    dataOk_ = false;
    deviceMode_ = 0;
    block_ = {};
    pdOut_.fill(0);
    pendingPd_.reset();
}

// Reports 0 unless the device runs. Base is reported near the base position, teach only for jaws
// stopped on a part, work only for jaws not stopped on one; with none of them the position is
// undefined. The 1e-6 absorbs rounding: tolerance 0.05 at base 10.00 still takes a position of
// 10.05.
uint16_t IolinkGateway::statusWord() const {
    using namespace krelioTypes;
    if (!running()) return 0;
    const JawState& j = jaws_.state();
    uint16_t word = dataOk_ ? STATUSWORD_BITMASK_DATA_OK : 0;
    if (j.homed) word |= STATUSWORD_BITMASK_HOMING_OK;
    if (j.motorOn) word |= STATUSWORD_BITMASK_MOTOR_ON;
    if (j.moving) word |= STATUSWORD_BITMASK_IN_MOTION;
    if (!j.moving && (j.ended == JawsEnd::Target || j.ended == JawsEnd::Part)) word |= STATUSWORD_BITMASK_MOVE_COMPLT;
    if (j.error) word |= STATUSWORD_BITMASK_ERROR;
    // A position is reported only for jaws that stand still where they know they are.
    auto near = [&](double at) { return std::abs(j.position - at) <= block_.tolerance + 1e-6; };
    const bool known = j.homed && !j.moving;
    const bool onPart = j.ended == JawsEnd::Part;
    uint16_t place = 0;
    if (known && near(block_.base)) place |= STATUSWORD_BITMASK_BASE_POS;
    if (known && onPart && near(block_.teach)) place |= STATUSWORD_BITMASK_TEACH_POS;
    if (known && !onPart && near(block_.work)) place |= STATUSWORD_BITMASK_WORK_POS;
    return word | (place != 0 ? place : STATUSWORD_BITMASK_UNDEF_POS);
}

// Logs only a changed word, so every step can call it without repeating lines.
void IolinkGateway::noteStatus(const char* why) {
    const uint16_t word = statusWord();
    if (word == lastStatusWord_) return;
    lastStatusWord_ = word;
    events_.push_back(fmt::format("IO-Link gripper status word 0x{:04X}, position {}: {}", word,
                                  formatMillimetres(jaws_.state().position), why));
}

GatewayState IolinkGateway::state() const {
    GatewayState s;
    s.modeSelection = mode_;
    s.handshake = handshake_;
    s.portStatus = status_;
    s.portErrorCode = errorCode_;
    s.devicePresent = present_;
    s.identity = identity_;
    s.isduStatus = isduResponse_[5];
    s.statusWord = statusWord();
    // Taken from the actual position register, so it reads 0 while the device is not running; that
    // address is in the process data input range, so readInput returns a value.
    s.actualPosition = *readInput(kPdInAddr + 3);
    s.deviceMode = deviceMode_;
    s.processDataOut = pdOut_;
    s.jaws = jaws_.state();
    return s;
}

}  // namespace gripperd::sim
