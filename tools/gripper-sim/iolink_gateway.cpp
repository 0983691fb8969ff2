#include "iolink_gateway.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/big_endian.h"

namespace gripperd::sim {

namespace {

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

constexpr uint8_t kIsduOpClear = 0, kIsduOpRead = 1, kIsduOpWrite = 2;
constexpr uint8_t kIsduReady = 0, kIsduProcessing = 1, kIsduDone = 2, kIsduError = 128, kIsduTimeout = 129;
constexpr uint16_t kIolErrNoDetails = 0x8000, kIolErrIndex = 0x8011, kIolErrSubindex = 0x8012,
                   kIolErrAccessDenied = 0x8023;
constexpr size_t kIsduDataOffset = 8;

constexpr uint16_t kSwMotorOn = 1u << 1;
constexpr uint16_t kSwDataOk = 1u << 12;

bool in(uint16_t address, uint16_t first, uint16_t count) { return address >= first && address < first + count; }

void putText(uint8_t* to, size_t room, const std::string& text) {
    std::copy_n(text.begin(), std::min(room, text.size()), to);
}

}  // namespace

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

std::optional<uint16_t> IolinkGateway::readInput(uint16_t address) const {
    if (in(address, kInfoAddr, kInfoCount)) {
        const auto block = deviceInfoBlock();
        return getBe16(block, 2 * (address - kInfoAddr));
    }
    if (address == kPortStatusAddr) return static_cast<uint16_t>(errorCode_ << 8 | status_);
    if (address == kPort2StatusAddr) return kIoModulation;
    if (in(address, kPdInAddr, kPdInCount)) {
        switch (address - kPdInAddr) {
            case 0:
                return static_cast<uint16_t>(present_ && status_ == kRun ? 1 : 0);
            case 1:
                return statusWord_;
            // 2 diagnosis and 3 actual position: the simulated gripper reports none.
            default:
                return 0;
        }
    }
    if (in(address, kIsduHeaderAddr, kIsduHeaderCount)) return getBe16(isduResponse_, 2 * (address - kIsduHeaderAddr));
    if (in(address, kIsduBlockAddr, kIsduBlockCount)) return getBe16(isduResponse_, 2 * (address - kIsduBlockAddr));
    return std::nullopt;
}

std::optional<uint16_t> IolinkGateway::readHolding(uint16_t address) const {
    if (in(address, kPdOutAddr, kPdOutCount)) return pdOut_[address - kPdOutAddr];
    if (address == kHandshakeAddr) return handshake_;
    if (in(address, kIsduRequestAddr, kIsduRequestCount)) return isduRequest_[address - kIsduRequestAddr];
    if (address == kModeAddr) return mode_;
    return std::nullopt;
}

bool IolinkGateway::servesHolding(uint16_t address) const { return readHolding(address).has_value(); }

uint8_t IolinkGateway::checkWrite(uint16_t address, uint16_t value) const {
    if (!servesHolding(address)) return 2;
    if ((address == kModeAddr || address == kHandshakeAddr) && value > 1) return 3;
    return 0;
}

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

void IolinkGateway::commit(TimePoint now) {
    if (modeWritten_) {
        modeWritten_ = false;
        events_.push_back(
            fmt::format("gateway mode selection {} ({})", mode_, mode_ == 1 ? "IO-Link" : "IO modulation"));
        if (mode_ == 1 && status_ == kIoModulation) schedulePort(kHandshakeWait, now);
        if (mode_ == 0 && (status_ == kHandshakeLocked || status_ == kHandshakeWait || status_ == kRun)) {
            schedulePort(kIoModulation, now);
        }
    }
    if (handshakeWritten_) {
        handshakeWritten_ = false;
        events_.push_back(fmt::format("gateway start handshake {}", handshake_));
        if (handshake_ == 1 && status_ == kHandshakeWait) {
            if (faults_.take(FaultKind::HandshakeStuck)) {
                events_.push_back("gateway ignores the handshake (fault handshake-stuck)");
            } else {
                schedulePort(kRun, now);
            }
        }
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
        pendingPd_ = now + timing_.processDataDelay;
    }
    advance(now);
}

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

void IolinkGateway::advance(TimePoint now) {
    if (pendingPort_ && pendingPort_->due <= now) {
        const uint8_t target = pendingPort_->value;
        pendingPort_.reset();
        enterPortStatus(target, "gateway");
        if (target == kRun) pendingPd_ = now + timing_.processDataDelay;
    }
    if (pendingIsdu_ && *pendingIsdu_ <= now) {
        pendingIsdu_.reset();
        finishIsdu();
    }
    if (pendingPd_ && *pendingPd_ <= now) {
        pendingPd_.reset();
        evaluateProcessData();
    }
}

std::optional<TimePoint> IolinkGateway::nextDeadline() const {
    std::optional<TimePoint> next;
    auto consider = [&](std::optional<TimePoint> due) {
        if (due && (!next || *due < *next)) next = due;
    };
    if (pendingPort_) consider(pendingPort_->due);
    consider(pendingIsdu_);
    consider(pendingPd_);
    return next;
}

void IolinkGateway::enterPortStatus(uint8_t status, const char* why) {
    const uint8_t before = status_;
    status_ = status;
    errorCode_ = 0;
    if (status == kIoModulation) handshake_ = 0;
    if (status == kIoModulation || status == kNoDevice) powerDownDevice();
    if (before != status) events_.push_back(fmt::format("port status {} -> {} ({})", before, status, why));
}

void IolinkGateway::setDevicePresent(bool present, TimePoint now) {
    present_ = present;
    events_.push_back(fmt::format("IO-Link device {}", present ? "plugged in" : "unplugged"));
    if (!present) {
        pendingPort_.reset();
        enterPortStatus(kNoDevice, "unplugged");
    } else if (status_ == kNoDevice) {
        schedulePort(mode_ == 1 ? kHandshakeWait : kIoModulation, now);
    }
}

void IolinkGateway::powerUp() {
    mode_ = 0;
    handshake_ = 0;
    errorCode_ = 0;
    pendingPort_.reset();
    isduRequest_.fill(0);
    isduResponse_.fill(0);
    pendingIsdu_.reset();
    modeWritten_ = handshakeWritten_ = isduWritten_ = pdWritten_ = false;
    enterPortStatus(present_ ? kIoModulation : kNoDevice, "powered up");  // the gripper comes up powered down
}

void IolinkGateway::forcePortStatus(uint8_t status, uint8_t errorCode) {
    pendingPort_.reset();
    enterPortStatus(status, "forced");
    errorCode_ = errorCode;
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

void IolinkGateway::startIsdu(TimePoint now) {
    const uint8_t opcode = static_cast<uint8_t>(isduRequest_[0] >> 8);
    const uint16_t index = isduRequest_[1];
    const uint8_t subindex = static_cast<uint8_t>(isduRequest_[2] >> 8);
    pendingIsdu_.reset();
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
            pendingIsdu_ = now + timing_.isduDelay;
        }
    } else {
        setIsduHeader(opcode, 0, index, subindex, kIsduError,
                      opcode == kIsduOpWrite ? kIolErrAccessDenied : kIolErrNoDetails);
    }
}

void IolinkGateway::finishIsdu() {
    const uint8_t opcode = isduResponse_[0];
    const uint16_t index = getBe16(isduResponse_, 2);
    const uint8_t subindex = isduResponse_[4];
    uint8_t* data = &isduResponse_[kIsduDataOffset];
    const size_t room = isduResponse_.size() - kIsduDataOffset;

    std::string text;
    size_t length = 0;
    switch (index) {
        case 0: {
            // Direct parameter page 1, 16 bytes: only the revision and the identity are filled.
            data[4] = 0x11;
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
    if (subindex != 0) {
        std::fill_n(data, room, uint8_t{0});
        setIsduHeader(opcode, 0, index, subindex, kIsduError, kIolErrSubindex);
        events_.push_back(fmt::format("ISDU read of index {} subindex {}: not available", index, subindex));
        return;
    }
    if (index != 0) {
        length = std::min(room, text.size());
        putText(data, room, text);
    }
    setIsduHeader(opcode, static_cast<uint8_t>(length), index, subindex, kIsduDone, 0);
    events_.push_back(fmt::format("ISDU read of index {} done, {} bytes", index, length));
}

void IolinkGateway::evaluateProcessData() {
    if (!present_ || status_ != kRun) return;
    const bool take = pdOut_[0] & 1;
    if (take && !(statusWord_ & kSwDataOk)) {
        takeOverOutputBlock();
        statusWord_ |= kSwDataOk;
        events_.push_back(fmt::format("IO-Link gripper took over the output block, status word 0x{:04X}", statusWord_));
    } else if (!take && (statusWord_ & kSwDataOk)) {
        statusWord_ &= static_cast<uint16_t>(~kSwDataOk);
        events_.push_back(fmt::format("IO-Link gripper data ok cleared, status word 0x{:04X}", statusWord_));
    }
}

void IolinkGateway::takeOverOutputBlock() {
    deviceMode_ = static_cast<uint8_t>(pdOut_[1] >> 8);
    if (deviceMode_ == 3) statusWord_ |= kSwMotorOn;
}

void IolinkGateway::powerDownDevice() {
    statusWord_ = 0;
    deviceMode_ = 0;
    pdOut_.fill(0);
    pendingPd_.reset();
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
    s.statusWord = statusWord_;
    s.deviceMode = deviceMode_;
    s.processDataOut = pdOut_;
    return s;
}

}  // namespace gripperd::sim
