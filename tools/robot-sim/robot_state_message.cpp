#include "robot_state_message.h"

#include <array>

#include "util/big_endian.h"

namespace gripperd::robotsim {

namespace {

constexpr size_t kHeaderBytes = 5;

// Sub-packages the daemon does not read, sent zero-filled between the ones it does,
// with lengths a controller would plausibly use: joint data (6 joints of 41 bytes),
// cartesian info (12 doubles), masterboard data.
constexpr uint8_t kJointDataType = 1;
constexpr int32_t kJointDataLength = 5 + 6 * 41;
constexpr uint8_t kCartesianInfoType = 4;
constexpr int32_t kCartesianInfoLength = 5 + 12 * 8;
constexpr uint8_t kMasterboardDataType = 3;
constexpr int32_t kMasterboardDataLength = 75;
// A type the daemon does not read, to fill an oversized message.
constexpr uint8_t kPaddingType = 99;

// Writes big-endian values into one growing message.
class MessageWriter {
public:
    void u8(uint8_t value) { bytes_.push_back(value); }
    void u32(uint32_t value) { appendBe(bytes_, value); }
    void i32(int32_t value) { appendBe(bytes_, value); }
    void u64(uint64_t value) { appendBe(bytes_, value); }
    void f32(float value) { appendBe(bytes_, value); }
    void f64(double value) { appendBe(bytes_, value); }
    void zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }
    void bytes(const std::vector<uint8_t>& more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }

    // Starts a (sub-)package: its length is filled in by end().
    size_t begin(uint8_t type) {
        const size_t start = bytes_.size();
        i32(0);
        u8(type);
        return start;
    }
    void end(size_t start) { put32(start, static_cast<uint32_t>(bytes_.size() - start)); }
    void put32(size_t at, uint32_t value) { putBe32(bytes_, at, value); }
    size_t size() const { return bytes_.size(); }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

void robotModeData(MessageWriter& w, const RobotValues& v, uint64_t timestampMs) {
    const size_t start = w.begin(kRobotModeDataType);
    w.u64(timestampMs);
    w.u8(v.PhysicalRobotConnected);
    w.u8(v.RealRobotEnabled);
    w.u8(v.RobotPowerOn);
    w.u8(0);  // emergency stopped
    w.u8(0);  // protective stopped
    w.u8(v.ProgramRunning);
    w.u8(v.ProgramPaused);
    w.u8(v.RobotMode);
    w.u8(v.ControlMode);
    w.f64(1.0);  // target speed fraction
    w.f64(1.0);  // speed scaling
    w.f64(1.0);  // target speed fraction limit
    w.u8(0);     // reserved
    w.end(start);
}

void toolData(MessageWriter& w, const RobotValues& v) {
    const size_t start = w.begin(kToolDataType);
    w.u8(v.AnalogInputRange0);
    w.u8(v.AnalogInputRange1);
    w.f64(0.0);    // analog input 0
    w.f64(0.0);    // analog input 1
    w.f32(24.0f);  // supply voltage of the tool flange
    w.u8(v.ToolOutputVoltage);
    w.f32(v.ToolCurrent);
    w.f32(30.0f);  // tool temperature
    w.u8(0);       // tool mode
    w.end(start);
}

// Cut to `length` bytes (header included) when that is shorter than the whole
// sub-package; the length field tells the cut length, so the message stays consistent.
void toolCommunication(MessageWriter& w, const RobotValues& v, std::optional<int32_t> length = std::nullopt) {
    MessageWriter sub;
    const size_t start = sub.begin(kToolCommunicationType);
    sub.u8(v.ToolCommunicationIsEnabled);
    sub.i32(v.BaudRate);
    sub.i32(v.Parity);
    sub.i32(v.StopBits);
    sub.f32(v.RxIdleChars);
    sub.f32(v.TxIdleChars);
    sub.end(start);
    std::vector<uint8_t> bytes = sub.take();
    if (length && *length >= 0 && static_cast<size_t>(*length) < bytes.size()) {
        bytes.resize(static_cast<size_t>(*length));
        if (bytes.size() >= 4) putBe32(bytes, 0, static_cast<uint32_t>(*length));
    }
    w.bytes(bytes);
}

void toolMode(MessageWriter& w, const RobotValues& v) {
    const size_t start = w.begin(kToolModeType);
    w.u8(v.ToolOutputMode);
    w.u8(v.ToolModeDigitalOutput0);
    w.u8(v.ToolModeDigitalOutput1);
    w.end(start);
}

void zeroFilled(MessageWriter& w, uint8_t type, int32_t length) {
    const size_t start = w.begin(type);
    w.zeros(static_cast<size_t>(length) - kHeaderBytes);
    w.end(start);
}

struct Named {
    Behaviour kind;
    std::string_view name;
};
constexpr std::array<Named, 10> kNames{{
    {Behaviour::normal, "normal"},
    {Behaviour::otherType, "other-type"},
    {Behaviour::wrongLength, "wrong-length"},
    {Behaviour::missingToolMode, "missing-toolmode"},
    {Behaviour::shortSubPackage, "short-subpackage"},
    {Behaviour::shortFields, "short-fields"},
    {Behaviour::oversized, "oversized"},
    {Behaviour::joined, "joined"},
    {Behaviour::closeConnection, "close"},
    {Behaviour::silence, "silence"},
}};

}  // namespace

std::string_view behaviourName(Behaviour kind) {
    for (const Named& n : kNames) {
        if (n.kind == kind) return n.name;
    }
    return "?";
}

std::optional<Behaviour> behaviourFromName(std::string_view name) {
    for (const Named& n : kNames) {
        if (n.name == name) return n.kind;
    }
    return std::nullopt;
}

std::vector<uint8_t> robotStateMessage(const RobotValues& values, const BehaviourSetting& behaviour,
                                       uint64_t timestampMs) {
    MessageWriter w;
    const size_t message =
        w.begin(behaviour.kind == Behaviour::otherType ? behaviour.messageType : kRobotStateMessageType);
    if (behaviour.kind == Behaviour::shortSubPackage) {
        // Only a header is there; a reader that trusts the length field steps back
        // into it or reads fields from the sub-packages behind it.
        w.i32(behaviour.shortLength);
        w.u8(kRobotModeDataType);
    }
    robotModeData(w, values, timestampMs);
    zeroFilled(w, kJointDataType, kJointDataLength);
    zeroFilled(w, kCartesianInfoType, kCartesianInfoLength);
    toolData(w, values);
    zeroFilled(w, kMasterboardDataType, kMasterboardDataLength);
    toolCommunication(w, values,
                      behaviour.kind == Behaviour::shortFields ? std::optional(behaviour.cutLength) : std::nullopt);
    if (behaviour.kind == Behaviour::oversized) {
        // Before the tool mode, so that a reader of the first buffer's worth never finds it.
        const int32_t padding = behaviour.oversizedBytes - static_cast<int32_t>(w.size()) - kToolModeLength;
        if (padding >= static_cast<int32_t>(kHeaderBytes)) zeroFilled(w, kPaddingType, padding);
    }
    if (behaviour.kind != Behaviour::missingToolMode) toolMode(w, values);
    w.end(message);
    if (behaviour.kind == Behaviour::wrongLength) {
        w.put32(message, static_cast<uint32_t>(static_cast<int32_t>(w.size()) + behaviour.lengthError));
    }
    return w.take();
}

bool canBeMixed(Behaviour kind) {
    return kind != Behaviour::normal && kind != Behaviour::closeConnection && kind != Behaviour::silence;
}

std::vector<uint8_t> robotStateSend(const RobotValues& values, const BehaviourSetting& behaviour, uint64_t timestampMs,
                                    uint64_t sequence) {
    if (behaviour.mixed && sequence % 2 == 0) return robotStateMessage(values, BehaviourSetting{}, timestampMs);
    std::vector<uint8_t> message = robotStateMessage(values, behaviour, timestampMs);
    if (behaviour.kind != Behaviour::joined) return message;
    std::vector<uint8_t> send;
    for (int32_t i = 0; i < behaviour.joinedCount; ++i) send.insert(send.end(), message.begin(), message.end());
    return send;
}

}  // namespace gripperd::robotsim
