#pragma once
// The robot-state message of the controller's primary client interface, built from the
// simulated robot's values, and the ways the simulator gets it wrong on purpose so that
// a reader's checks can be seen to work. Pure: values in, bytes out.
//
// Layout (multi-byte values big-endian): the message length including its 5-byte
// header (int32), the message type (u8, 16), then sub-packages, each with the same kind
// of header: its length including the header (int32) and its type (u8). The four that
// the daemon reads (robot mode data 0, tool data 2, tool communication 11, tool mode 12)
// come with others in between, zero-filled, so a reader has to skip what it does not know.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace gripperd::robotsim {

inline constexpr uint8_t kRobotStateMessageType = 16;

// Sub-package types and their lengths, header included.
inline constexpr uint8_t kRobotModeDataType = 0;
inline constexpr uint8_t kToolDataType = 2;
inline constexpr uint8_t kToolCommunicationType = 11;
inline constexpr uint8_t kToolModeType = 12;
inline constexpr int32_t kRobotModeDataLength = 47;
inline constexpr int32_t kToolDataLength = 37;
inline constexpr int32_t kToolCommunicationLength = 26;
inline constexpr int32_t kToolModeLength = 8;

// Field names as the daemon's robot-state record has them, so a test reads across.
struct RobotValues {
    // Robot mode data.
    uint8_t PhysicalRobotConnected = 1;
    uint8_t RealRobotEnabled = 1;
    uint8_t RobotPowerOn = 1;
    uint8_t ProgramRunning = 0;
    uint8_t ProgramPaused = 0;
    uint8_t RobotMode = 7;
    uint8_t ControlMode = 0;
    // Tool data.
    uint8_t AnalogInputRange0 = 0;
    uint8_t AnalogInputRange1 = 0;
    uint8_t ToolOutputVoltage = 24;
    float ToolCurrent = 0.1f;
    // Tool communication.
    uint8_t ToolCommunicationIsEnabled = 1;
    int32_t BaudRate = 115200;
    int32_t Parity = 0;
    int32_t StopBits = 1;
    float RxIdleChars = 1.5f;
    float TxIdleChars = 3.5f;
    // Tool mode.
    uint8_t ToolOutputMode = 0;
    uint8_t ToolModeDigitalOutput0 = 0;
    uint8_t ToolModeDigitalOutput1 = 0;

    bool operator==(const RobotValues&) const = default;
};

enum class Behaviour {
    normal,
    otherType,        // the message type byte is BehaviourSetting::messageType
    wrongLength,      // the message length field is off by BehaviourSetting::lengthError
    missingToolMode,  // no tool mode sub-package
    shortSubPackage,  // first comes a sub-package whose length field is below its own header
    shortFields,      // the tool communication sub-package is cut short, before the fields a reader takes
    oversized,        // an unknown sub-package makes the message longer than a reader's buffer
    joined,           // several whole messages go out in one send, so a reader gets them in one read
    closeConnection,  // every client is closed at once, and each new one right after accept
    silence,          // clients are accepted and kept, but get no robot-state messages
};

struct BehaviourSetting {
    Behaviour kind = Behaviour::normal;
    uint8_t messageType = 20;
    int32_t lengthError = 3;
    int32_t shortLength = 3;        // the short sub-package's length field; its real size is 5
    int32_t cutLength = 14;         // the cut tool communication sub-package, header included (whole: 26)
    int32_t oversizedBytes = 6000;  // the whole message
    int32_t joinedCount = 2;        // messages in one send
    // The wrong form goes out on every second send only (the second, the fourth, ...),
    // with normal messages between, as a controller mixes other messages into its stream.
    bool mixed = false;

    bool operator==(const BehaviourSetting&) const = default;
};

// Whether `mixed` means anything for `kind`: the behaviours that change what is sent.
bool canBeMixed(Behaviour kind);

// The names the serve commands and status lines use ("missing-toolmode", ...).
std::string_view behaviourName(Behaviour kind);
std::optional<Behaviour> behaviourFromName(std::string_view name);

// The message as sent for `values` under `behaviour`. closeConnection and silence send
// no message, so for them this is the normal message; for joined it is one of the
// messages of a send. `timestampMs` goes into the robot mode data, where a reader may
// use it to tell messages apart.
std::vector<uint8_t> robotStateMessage(const RobotValues& values, const BehaviourSetting& behaviour,
                                       uint64_t timestampMs = 0);

// The bytes of one send to a client: its `sequence`-th (0 for the first, right after
// accept). The message above, several of them under joined, and a normal one on the
// even sends of a mixed behaviour.
std::vector<uint8_t> robotStateSend(const RobotValues& values, const BehaviourSetting& behaviour, uint64_t timestampMs,
                                    uint64_t sequence);

}  // namespace gripperd::robotsim
