#pragma once
// Every named constant of the daemon lives here, in one namespace.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "gripperd_revision.h"

namespace krelioTypes {

// The project's version, announced at start.
inline constexpr const char* REVISION = GRIPPERD_REVISION;

// Network.
inline constexpr uint16_t PORT = 22446;            // one command per connection
inline constexpr uint16_t LONG_LIVE_PORT = 22555;  // any number of commands per connection
inline constexpr const char* SERVER_HOST = "127.0.0.1";
inline constexpr size_t RECEIVE_BUFFER_SIZE = 1024;  // one read per message, no other framing
inline constexpr uint16_t PRIMARY_INTERFACE_PORT = 30002;
// An accept loop out of descriptors (or memory) tries again after a pause that
// doubles from the first to the longest: it does not spin while the process has
// none, and a client waiting in the listener's queue is served at most the
// longest pause after one is free.
inline constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE_FIRST{10};
inline constexpr std::chrono::milliseconds ACCEPT_RETRY_PAUSE_LONGEST{1000};

// Files and programs.
inline constexpr const char* K_LOGS = "K_LOGS/rs485DebugK/";
inline constexpr const char* SERIAL_DEVICE = "/dev/ttyTool";
inline constexpr const char* SETTINGS_PROGRAM = "python";
// Log files older than five days (120 hours) are removed at start.
inline constexpr std::chrono::nanoseconds KDEBUGLOGCUTOFF{432'000'000'000'000};

// Supervision and housekeeping.
inline constexpr std::chrono::nanoseconds SUPERVISION_PERIOD{4'000'000'000};
inline constexpr std::chrono::seconds MEMORY_HOUSEKEEPING_PERIOD{60};
inline constexpr std::chrono::milliseconds MODE_SWITCH_SETTLE_TIME{50};
// How long shutdown waits for each part that has a thread of its own, a server
// with all its handlers included (the first half lets them finish, the rest
// follows cutting them off); every thread the daemon owns is made with it, and
// no stop waits longer. A thread stuck in a serial exchange cannot be
// interrupted; it is left behind so the process still reaches its exit status,
// which is what brings it back up.
inline constexpr std::chrono::seconds STOP_BOUND{1};
// All those waits together end by this long after shutdown began, however many
// parts are stuck: the service manager restarts the daemon only once it is gone.
inline constexpr std::chrono::seconds SHUTDOWN_TIME_LIMIT{3};

// Values of workingHubCommunicationMode.
inline constexpr uint16_t HUB_MODE_REST = 0;
inline constexpr uint16_t HUB_MODE_IOLINK = 1;
inline constexpr uint16_t HUB_MODE_SERIAL = 2;
inline constexpr uint16_t HUB_MODE_SHUTDOWN = 10;

// "getRobotSettings" starts the primary-interface reader once per this many requests + 1.
inline constexpr int32_t GET_ROBOT_STATE_COUNTDOWN = 20;

// Check flags carried in CommandParam2.
inline constexpr int32_t BITMASK_CHECK_FLAG_UPDATE_STATE_ONLY = 1;
inline constexpr int32_t BITMASK_CHECK_FLAG_ENABLE_TIMEOUT = 2;

// Result codes in ResponseSuccess.
inline constexpr const char* RESULT_SUCCESS = "1";
inline constexpr const char* RESULT_FAILURE = "0";
inline constexpr const char* RESULT_LINK_OR_READ_FAILED = "80";
inline constexpr const char* RESULT_WRITE_FAILED = "81";
inline constexpr const char* RESULT_CHECK_TIMEOUT = "05";
inline constexpr const char* RESULT_CHECK_ONE_SHOT = "03";
inline constexpr const char* RESULT_IOLINK_VIEW = "-1";

// Feedback packet flags (byte 0).
inline constexpr uint8_t FBK_FLAG_REFUSED = 0x80;
inline constexpr uint8_t FBK_FLAG_ACTION_OK = 0x01;
inline constexpr uint8_t FBK_FLAG_ACTION_FAILED = 0x81;

// Feedback flags of the packets a condition check writes.
inline constexpr uint8_t FBK_CONDITION_MET = 0x01;
inline constexpr uint8_t FBK_ONE_SHOT_ENDED = 0x02;
inline constexpr uint8_t FBK_TIMEOUT = 0x04;
inline constexpr uint8_t FBK_READ_FAILED = 0x80;

// Status-word bits of the serial gripper checks.
inline constexpr uint32_t BIT_STATUS_IS_RELEASED = 0x00010000;
inline constexpr uint32_t BIT_STATUS_IS_PART_DETACH = BIT_STATUS_IS_RELEASED;
inline constexpr uint32_t BIT_STATUS_IS_GRIPED = 0x00020000;
inline constexpr uint32_t BIT_STATUS_IS_PART_PRESENT = BIT_STATUS_IS_GRIPED;
inline constexpr uint32_t BIT_STATUS_IS_CLOSED = 0x00040000;
inline constexpr uint32_t BIT_STATUS_UNDEFINED_POS = 0x00080000;
inline constexpr uint32_t BIT_STATUS_IS_READY = BIT_STATUS_UNDEFINED_POS;
inline constexpr uint32_t BIT_STATUS_ERROR = 0x00100000;
inline constexpr uint32_t BIT_STATUS_MOTOR_ON = 0x00200000;
inline constexpr uint32_t BIT_STATUS_HOMING_OK = 0x00400000;
inline constexpr uint32_t BIT_STATUS_MOTOR_OFF = 0;
inline constexpr uint32_t BIT_STATUS_WP_BIT0 = 0x01000000;
inline constexpr uint32_t BIT_STATUS_WP_BIT3 = 0x08000000;
inline constexpr uint32_t BIT_STATUS_WP_BITS_OFFSET = 24;
inline constexpr uint32_t BIT_STATUS_WP_MASK = 0x0F000000;
inline constexpr uint32_t BIT_STATUS_RESERVE = 0xF080FFFF;

// Manual-control permission bits (ManualControlAllowed).
inline constexpr uint8_t MANUAL_CONTROL_PERMISSION_FLAG_POWER_ON = 1;
inline constexpr uint8_t MANUAL_CONTROL_PERMISSION_FLAG_PROGRAM_RUN = 2;
inline constexpr uint8_t MANUAL_CONTROL_PERMISSION_FLAG_TOOL_VOLTAGE_24V = 4;
inline constexpr uint8_t MANUAL_CONTROL_PERMISSION_FLAG_TOOL_COM_ENABLED = 8;

// FeedbackFlags of the 68-byte state record.
inline constexpr uint32_t FEEDBACK_FLAG_FROM_STORE = 0x01000000;
inline constexpr uint32_t FEEDBACK_FLAG_UNHANDLED = 0x80000000;

// Gripper register map: command words (holding) and status words (input), two
// registers each, handled as one big-endian 32-bit value.
inline constexpr int32_t DEVICE1_INDEX = 1;
inline constexpr int32_t DEVICE2_INDEX = 2;
inline constexpr uint16_t DEVICE1_OUTPUTS_ADDR = 4096;
inline constexpr uint16_t DEVICE1_OUTPUTS_LENGTH = 2;
inline constexpr uint16_t DEVICE2_OUTPUTS_ADDR = 4098;
inline constexpr uint16_t DEVICE2_OUTPUTS_LENGTH = 2;
inline constexpr uint16_t DEVICE1_INPUTS_ADDR = 512;
inline constexpr uint16_t DEVICE1_INPUTS_LENGTH = 2;
inline constexpr uint16_t DEVICE2_INPUTS_ADDR = 515;
inline constexpr uint16_t DEVICE2_INPUTS_LENGTH = 2;

// Command-word bits.
inline constexpr uint32_t BIT_COMMAND_RELEASE = 0x00010000;
inline constexpr uint32_t BIT_COMMAND_GRIP = 0x00020000;
inline constexpr uint32_t BIT_COMMAND_RESET = 0x00040000;
inline constexpr uint32_t BIT_COMMAND_ERROR_WARNING = BIT_COMMAND_RESET;
inline constexpr uint32_t BIT_COMMAND_MOTOR_ON = 0x00080000;
inline constexpr uint32_t BIT_COMMAND_HOMING = 0x00100000;
inline constexpr uint32_t BIT_COMMAND_MOTOR_OFF = 0;
inline constexpr uint32_t BIT_COMMAND_MATCH_START = 0;
inline constexpr uint32_t BIT_COMMAND_WP_BIT0 = 0x01000000;
inline constexpr uint32_t BIT_COMMAND_WP_BIT3 = 0x08000000;
inline constexpr uint32_t BIT_COMMAND_WP_BITS_OFFSET = 24;
inline constexpr uint32_t BIT_COMMAND_WP_MASK = 0x0F000000;
inline constexpr uint32_t BIT_COMMAND_RESERVE = 0xF0E0FFFF;

// Keep masks of the read-modify-write: new word = (old AND mask) OR set bits.
inline constexpr uint32_t RESET_BITMASK_COMMAND_MOTOR_ON = 0xFFE8FFFF;
inline constexpr uint32_t RESET_BITMASK_COMMAND_MOTOR_OFF = 0xFFE0FFFF;
inline constexpr uint32_t RESET_BITMASK_COMMAND_GRIP = 0xFFEAFFFF;
inline constexpr uint32_t RESET_BITMASK_COMMAND_RELEASE = 0xFFE9FFFF;
inline constexpr uint32_t RESET_BITMASK_COMMAND_RESET = 0xFFECFFFF;
inline constexpr uint32_t RESET_BITMASK_COMMAND_RESET_CLR = 0xFFE8FFFF;
inline constexpr uint32_t RESET_BITMASK_COMMAND_HOMING = 0xFFF0FFFF;
inline constexpr uint32_t RESET_BITMASK_COMMAND_CHANGE_WP = 0xF0E8FFFF;
inline constexpr uint32_t RESET_BITMASK_COMMAND_ERROR_WARNING = 0xFFECFFFF;
inline constexpr uint32_t RESET_BITMASK_COMMAND_ERROR_WARNING_CLR = 0xFFE8FFFF;
inline constexpr uint32_t RESET_BITMASK_COMMAND_MATCH_START = 0;

// Condition checks: 20 ms per status read, a keep-alive packet every second,
// and the long-lived connection's default time-out.
inline constexpr std::chrono::milliseconds DEFAULT_CYCLIC_SOCKET_REPLY_SEND_TICK{20};
inline constexpr std::chrono::milliseconds CHECK_KEEP_ALIVE_PERIOD{1000};
inline constexpr int32_t DEFAULT_CYCLIC_SOCKET_REPLY_SEND_TIMEOUT = 5000;

// Second-generation pulses: reset on, this long, reset off, this long again;
// and the reset held before motor on when the motor was already on.
inline constexpr std::chrono::milliseconds RESET_PULSE_WAIT{150};
inline constexpr std::chrono::milliseconds MOTOR_ON_RESET_WAIT{100};

// The module on the RS485 line.
inline constexpr uint8_t DEFAULT_MODBUS_RTU_SLAVE_ID = 1;

// IO-Link gateway registers of device port 1.
inline constexpr uint16_t DEVICE1_INFO_ADDR = 257;
inline constexpr uint16_t DEVICE1_STATUS_ADDR = 514;
inline constexpr uint16_t DEVICE1_PD_IN_ADDR = 518;
inline constexpr uint16_t DEVICE1_ISDU_RESPONSE_HEADER_ADDR = 552;
inline constexpr uint16_t DEVICE1_ISDU_RESPONSE_HEADER_AND_DATA_ADDR = 768;
inline constexpr uint16_t DEVICE1_PD_OUT_ADDR = 4100;
inline constexpr uint16_t DEVICE1_IOL_START_HANDSHAKE_ADDR = 4132;
inline constexpr uint16_t DEVICE1_ISDU_REQUEST_ADDR = 4352;
inline constexpr uint16_t DEVICE1_MODE_SELECTION_ADDR = 5376;
inline constexpr uint16_t DEVICE1_INFO_LENGTH = 50;
inline constexpr uint16_t DEVICE1_PD_IN_LENGTH = 17;
inline constexpr uint16_t DEVICE1_PD_OUT_LENGTH = 16;
inline constexpr uint16_t DEVICE1_ISDU_RESPONSE_HEADER_LENGTH = 4;
inline constexpr uint16_t DEVICE1_ISDU_RESPONSE_HEADER_AND_DATA_LENGTH = 120;

// Values of the mode-selection and start-handshake registers.
inline constexpr uint16_t DEVICE_MODE_SELECT_IO_MODULATION = 0;
inline constexpr uint16_t DEVICE_MODE_SELECT_IOLINK_OVER_MODBUS = 1;
inline constexpr uint16_t DEVICE_IOL_START_HANDSHAKE_CLEAR = 0;
inline constexpr uint16_t DEVICE_IOL_START_HANDSHAKE_SET = 1;

// ISDU requests and the status of their responses.
inline constexpr uint8_t ISDU_REQUEST_OPCODE_CLEAR = 0;
inline constexpr uint8_t ISDU_REQUEST_OPCODE_READ = 1;
inline constexpr uint8_t ISDU_REQUEST_OPCODE_WRITE = 2;
inline constexpr uint16_t ISDU_REQUEST_INDEX_00 = 0;   // direct parameter page 1
inline constexpr uint16_t ISDU_REQUEST_INDEX_19 = 19;  // product id
inline constexpr uint8_t ISDU_RESPONSE_STATUS_READY = 0;
inline constexpr uint8_t ISDU_RESPONSE_STATUS_PROCESSING = 1;
inline constexpr uint8_t ISDU_RESPONSE_STATUS_DONE = 2;
inline constexpr uint8_t ISDU_RESPONSE_STATUS_ISDU_ERROR = 128;
inline constexpr uint8_t ISDU_RESPONSE_STATUS_TIMEOUT = 129;

// Status word of the IO-Link gripper's input process data.
inline constexpr uint16_t STATUSWORD_BITMASK_HOMING_OK = 0x0001;
inline constexpr uint16_t STATUSWORD_BITMASK_MOTOR_ON = 0x0002;
inline constexpr uint16_t STATUSWORD_BITMASK_IN_MOTION = 0x0004;
inline constexpr uint16_t STATUSWORD_BITMASK_MOVE_COMPLT = 0x0008;
inline constexpr uint16_t STATUSWORD_BITMASK_JOG_MINUS = 0x0010;
inline constexpr uint16_t STATUSWORD_BITMASK_JOG_PLUS = 0x0020;
inline constexpr uint16_t STATUSWORD_BITMASK_PLC_ACTIVE = 0x0040;
inline constexpr uint16_t STATUSWORD_BITMASK_CONTROLLER_ERR = 0x0080;
inline constexpr uint16_t STATUSWORD_BITMASK_BASE_POS = 0x0100;
inline constexpr uint16_t STATUSWORD_BITMASK_TEACH_POS = 0x0200;
inline constexpr uint16_t STATUSWORD_BITMASK_WORK_POS = 0x0400;
inline constexpr uint16_t STATUSWORD_BITMASK_UNDEF_POS = 0x0800;
inline constexpr uint16_t STATUSWORD_BITMASK_DATA_OK = 0x1000;
inline constexpr uint16_t STATUSWORD_BITMASK_CW100 = 0x2000;
inline constexpr uint16_t STATUSWORD_BITMASK_CW200 = 0x4000;
inline constexpr uint16_t STATUSWORD_BITMASK_ERROR = 0x8000;

// Device mode of the output process data that switches the motor on.
inline constexpr uint8_t IOL_DEVICE_MODE_MOTOR_ON = 3;

// Port status (low byte of the port status register).
inline constexpr uint8_t DEVICE_STATUS_NO_DEVICE = 0;
inline constexpr uint8_t DEVICE_STATUS_HMI_PLUGGED = 16;
inline constexpr uint8_t DEVICE_STATUS_IO_MODULATION = 32;
inline constexpr uint8_t DEVICE_STATUS_IOLINK_HANDSHAKE_LOCKED = 64;
inline constexpr uint8_t DEVICE_STATUS_IOLINK_HANDSHAKE_WAIT = 65;
inline constexpr uint8_t DEVICE_STATUS_IOLINK_RUN = 66;
inline constexpr uint8_t DEVICE_STATUS_DAEMON_RUNS_IOLINK = 96;
inline constexpr uint8_t DEVICE_STATUS_INIT_ERROR = 128;
inline constexpr uint8_t DEVICE_STATUS_UNKNOWN = 255;

// Port error codes (high byte); 252 and up are the daemon's own.
inline constexpr uint8_t DEVICE_ERROR_CODE_NO_ERROR = 0;
inline constexpr uint8_t DEVICE_ERROR_CODE_IO_MODULATION_STARTED_WITH_COMMANDS_OLD = 2;
inline constexpr uint8_t DEVICE_ERROR_CODE_IO_MODULATION_INVALID_WORKPIECE_OLD = 3;
inline constexpr uint8_t DEVICE_ERROR_CODE_UNKNOWN_DEVICE_OLD = 4;
inline constexpr uint8_t DEVICE_ERROR_CODE_IOLINK_COMMUNICATION_OLD = 5;
inline constexpr uint8_t DEVICE_ERROR_CODE_IO_MODULATION_STARTED_WITH_COMMANDS = 32;
inline constexpr uint8_t DEVICE_ERROR_CODE_IO_MODULATION_INVALID_WORKPIECE = 33;
inline constexpr uint8_t DEVICE_ERROR_CODE_IOLINK_RESERVED = 64;
inline constexpr uint8_t DEVICE_ERROR_CODE_IOLINK_COMMUNICATION = 128;
inline constexpr uint8_t DEVICE_ERROR_CODE_UNKNOWN_DEVICE = 129;
inline constexpr uint8_t DEVICE_ERROR_CODE_DAEMON_FAIL = 252;
inline constexpr uint8_t DEVICE_ERROR_CODE_SET_IOM_DEVICE_MODE_FUNC = 253;
inline constexpr uint8_t DEVICE_ERROR_CODE_ROBOT_NOT_READY = 254;
inline constexpr uint8_t DEVICE_ERROR_CODE_SET_IOL_DEVICE_MODE_FUNC = 255;

// Pacing of the IO-Link thread outside IO-Link mode.
inline constexpr std::chrono::milliseconds IOL_THREAD_REST_PERIOD{100};
inline constexpr std::chrono::seconds IOL_THREAD_ROBOT_NOT_READY_PERIOD{1};

// Bounds of the IO-Link thread's waits for the gateway and the device. A step
// that gets no answer runs out at most twice in the identity reads (each read
// gives up at its first ISDU wait that runs out) and twice in the handshakes
// (motor on, then the default block; each gives up at its first wait that runs
// out): about 2 s plus its single exchanges. The gateway answers an ISDU read
// and the device confirms new process data within tens of milliseconds.
inline constexpr std::chrono::milliseconds IOL_ISDU_POLL_TIME_LIMIT{500};
inline constexpr std::chrono::milliseconds IOL_HANDSHAKE_POLL_TIME_LIMIT{500};
// One budget for all the waits of one step of the thread in IO-Link mode. A slow
// device that answers each of the up to nine waits of a bring-up step (four ISDU
// waits, five handshake waits) just inside its own bound would keep the step
// for about 4.5 s, past the supervisor's 4-second period; once the budget is
// spent, no wait of the step begins or goes on, and the step ends as it does
// after a wait that ran out. Well inside the 4 s, with room for the exchanges
// that follow the last wait and for the next cycle's beat.
inline constexpr std::chrono::milliseconds IOL_STEP_TIME_BUDGET{2500};

// The robot's settings state as the settings program prints it: a list of six
// values; the positions and the power-on bit of the robot status.
inline constexpr const char* SETTINGS_PROGRAM_SCRIPT =
    "import KrelioXmlRpcDaemon; print KrelioXmlRpcDaemon.getSettingsState()";
inline constexpr size_t STATE_SETTINGS_COUNT = 6;
inline constexpr size_t STATE_RUNTIME_IDX = 0;
inline constexpr size_t STATE_TOOL_VOLTAGE_IDX = 1;
inline constexpr size_t STATE_ROBOT_STATUS_IDX = 2;
inline constexpr size_t STATE_TOOL_OUT_MODE_IDX = 3;
inline constexpr size_t STATE_TOOL_AIN0_VALUE_IDX = 4;
inline constexpr size_t STATE_TOOL_AIN1_VALUE_IDX = 5;
inline constexpr int64_t STATE_VAL_IS_POWER_ON_BIT = 1;

// The settings poll: one run every period plus its own duration. A settings
// program that has not answered within the limit is ended and the poll counts
// as failed. The limit is there for a program that hangs, not for a slow one:
// an interpreter start plus the controller call can take seconds on a busy
// control computer, and such an answer is still worth having. Polls never
// overlap, and shutdown ends a running program at once, so a long limit only
// delays the next poll after a hang.
inline constexpr std::chrono::seconds ROBOT_SETTINGS_POLL_PERIOD{2};
inline constexpr std::chrono::milliseconds SETTINGS_PROGRAM_TIME_LIMIT{10000};

// The primary-interface reader. The controller sends a robot-state message
// about every 100 ms, so a reader waits a second for the connection and for
// each read at most; after a failure it waits 5 s before it reports.
inline constexpr const char* PRIMARY_INTERFACE_HOST = "127.0.0.1";
inline constexpr size_t PRIMARY_INTERFACE_BUFFER_SIZE = 4096;
inline constexpr std::chrono::milliseconds PRIMARY_INTERFACE_CONNECT_TIME_LIMIT{1000};
inline constexpr std::chrono::milliseconds PRIMARY_INTERFACE_READ_TIME_LIMIT{1000};
inline constexpr std::chrono::seconds PRIMARY_INTERFACE_FAILURE_WAIT{5};
inline constexpr std::chrono::milliseconds PRIMARY_INTERFACE_WINDOW_MIN{75};
inline constexpr std::chrono::milliseconds PRIMARY_INTERFACE_WINDOW_MAX{125};
inline constexpr uint8_t ROBOT_STATE_MESSAGE_TYPE = 16;
inline constexpr uint8_t PROGRAM_RUNNING_UNREACHABLE = 2;
inline constexpr uint8_t PROGRAM_RUNNING_READ_FAILED = 3;

}  // namespace krelioTypes
