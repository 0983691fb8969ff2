#pragma once
// The daemon's one picture of the robot. Several tasks write single fields and
// others read single fields; no reader needs two fields to agree, so each field
// is its own atomic and the last writer wins.
#include <atomic>
#include <cstdint>

namespace krelioTypes {

struct RobotModeDataType {
    std::atomic<int32_t> SubPackageLength{0};
    std::atomic<uint8_t> PackageType{0};
    std::atomic<int64_t> TimeStamp{0};  // nanoseconds since the Unix epoch
    std::atomic<uint8_t> PhysicalRobotConnected{0};
    std::atomic<uint8_t> RealRobotEnabled{0};
    std::atomic<uint8_t> RobotPowerOn{0};
    // 1 running, 0 not running, 2 primary interface unreachable, 3 reading it failed.
    std::atomic<uint8_t> ProgramRunning{1};
    std::atomic<uint8_t> ProgramPaused{0};
    std::atomic<uint8_t> RobotMode{0};
    std::atomic<uint8_t> ControlMode{0};
    std::atomic<uint8_t> Safetymode{0};
    std::atomic<uint8_t> PrevMode{0};
    std::atomic<int32_t> BaudRate{0};
    std::atomic<int32_t> Parity{0};
    std::atomic<int32_t> StopBits{0};
    std::atomic<uint8_t> ToolCommunicationIsEnabled{0};
    std::atomic<float> RxIdleChars{0};
    std::atomic<float> TxIdleChars{0};
    std::atomic<uint8_t> AnalogInputRange0{0};
    std::atomic<uint8_t> AnalogInputRange1{0};
    std::atomic<double> AnalogInput0{0};
    std::atomic<double> AnalogInput1{0};
    std::atomic<float> ToolVoltage48V{0};
    std::atomic<uint8_t> ToolOutputVoltage{0};
    std::atomic<float> ToolCurrent{0};
    std::atomic<float> ToolTemperature{0};
    std::atomic<uint8_t> ToolMode{0};
    std::atomic<uint8_t> ToolOutputMode{0};
    std::atomic<uint8_t> ToolModeDigitalOutput0{0};
    std::atomic<uint8_t> ToolModeDigitalOutput1{0};
    std::atomic<int32_t> DigitalOutputBits{0};
    std::atomic<uint8_t> ProtectiveStopped{0};
    std::atomic<uint8_t> EmergencyStopped{0};
};

}  // namespace krelioTypes
