#pragma once
// gripperctl's commands: the friendly name, the daemon's command behind it, the
// port it goes to, the options it takes and the form of its reply; and the
// request text each one sends.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoded.h"
#include "util/error.h"

namespace gripperd::ctl {

// Which ports answer a command: the one-shot port knows the first-generation
// serial commands, the long-lived one the second generation; both know IO-Link.
enum Ports : unsigned { kOneShot = 1, kLongLived = 2, kBothPorts = 3 };

// The options a command takes.
enum Param : unsigned {
    kDevice = 1,       // --device: CommandParam1
    kCheck = 2,        // --update-only, --enable-timeout, --flags, --timeout
    kWorkpiece = 4,    // --workpiece
    kSlave = 8,        // --slave: SlaveId
    kBatch = 16,       // sub-commands: Commands
    kProcessData = 32  // --control-word ...: IoLinkData.NewPduOutData
};

struct CommandSpec {
    // As typed: one word, or the word and the option or word that picks this
    // variant ("iol-state --text", "iol-view open").
    std::string_view name;
    std::string_view command;  // the daemon's name
    Ports ports;
    ReplyForm form;
    unsigned params;
    // Which CommandParam carries the workpiece: the first generation's change
    // takes it from 2, every other command from 3.
    int workpieceParam;
    std::string_view summary;
};

std::span<const CommandSpec> commandTable();
const CommandSpec* findCommand(std::string_view name);
// By the daemon's name, for raw mode to know the reply's form.
const CommandSpec* findByDaemonName(std::string_view command);
// The ports that answer it: "22446", "22555" or "22446 22555".
std::string_view portsText(const CommandSpec& spec);
// Where a command goes unless --port says otherwise.
uint16_t homePort(const CommandSpec& spec);

// The output block of the IO-Link gripper; fields not given are sent as 0.
struct ProcessData {
    std::optional<uint32_t> ControlWord, DeviceMode, WorkpieceNr, PositionTolerance, GripForce, DriveVelocity,
        BasePosition, ShiftPosition, TeachPosition, WorkPosition;
};

struct CommandOptions {
    int32_t device = 1;
    std::optional<int32_t> workpiece;
    bool updateOnly = false;
    bool enableTimeout = false;
    std::optional<int32_t> flags;      // CommandParam2 as given
    std::optional<int32_t> timeoutMs;  // CommandParam4
    std::optional<int32_t> slave;
    std::vector<std::string> batch;  // "RIR_1", "WHR_1=00020000"
    ProcessData processData;
    bool keep = false;  // fill the fields not given from the current state first
};

// CommandParam2 of a check: --flags as given, else the bits of --update-only
// and --enable-timeout; a time-out given enables it.
int32_t checkFlagsOf(const CommandOptions& options);

// The request text; an error for options that make no request (a bad batch
// sub-command).
Result<std::string> buildRequest(const CommandSpec& spec, const CommandOptions& options);

// A message the long-lived port answers with "not handled" and nothing else
// but taking its CommandParam4 as the time-out of every check after it, the
// first generation's on the one-shot port included.
std::string checkTimeoutRequest(int32_t timeoutMs);

}  // namespace gripperd::ctl
