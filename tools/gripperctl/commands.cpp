/*
 * Holds the table of every command gripperctl can send to gripperd, and turns an entry plus the
 * parsed options into the request's JSON text. Each CommandSpec gives the typed name, the daemon's
 * command, the ports that answer it, the reply's form, the parameter flags, which CommandParam
 * carries a workpiece, and a help summary. Lookups search the table by either name. buildRequest
 * writes only the parameters the entry's flags ask for, and writeBatch and writeProcessData fill
 * the batch and IO-Link parts.
 */
#include "commands.h"

#include "batch_items.h"
#include "hmi/json_writer.h"
#include "krelioTypes/constants.h"

namespace gripperd::ctl {

using namespace krelioTypes;

namespace {

// Parameter sets used by the table: an action takes a device, a check takes a device and check
// flags, and a workpiece check also takes a workpiece number.
constexpr unsigned kAction = kDevice;
constexpr unsigned kChecking = kDevice | kCheck;
constexpr unsigned kWpChecking = kDevice | kCheck | kWorkpiece;

// First-generation names run on the one-shot port, one connection each; the
// second generation ("-v2") runs on the long-lived port, where a session can
// chain them; the IO-Link commands are answered on both.
constexpr CommandSpec kCommands[] = {
    {"grip", "serialHub_S_Grip", kOneShot, ReplyForm::Action, kAction, 3, "close the jaws on a part"},
    {"release", "serialHub_S_Release", kOneShot, ReplyForm::Action, kAction, 3, "open the jaws"},
    {"homing", "serialHub_S_Homing", kOneShot, ReplyForm::Action, kAction, 3, "find the reference position"},
    {"reset", "serialHub_S_Reset", kOneShot, ReplyForm::Action, kAction, 3, "set the reset bit (clears an error)"},
    {"motor-on", "serialHub_S_MotorOn", kOneShot, ReplyForm::Action, kAction, 3, "switch the motor on"},
    {"motor-off", "serialHub_S_MotorOff", kOneShot, ReplyForm::Action, kAction, 3, "switch the motor off"},
    {"change-wp", "serialHub_S_ChangeWp", kOneShot, ReplyForm::Action, kAction | kWorkpiece, 2,
     "select workpiece --workpiece N"},
    {"is-opened", "serialHub_S_IsOpened", kOneShot, ReplyForm::Check, kChecking, 3, "check: jaws open"},
    {"is-on-teach-pos", "serialHub_S_IsOnTeachPos", kOneShot, ReplyForm::Check, kChecking, 3,
     "check: at the taught position (gripped)"},
    {"is-closed", "serialHub_S_IsClosed", kOneShot, ReplyForm::Check, kChecking, 3, "check: jaws closed"},
    {"is-on-undef-pos", "serialHub_S_IsOnUndefPos", kOneShot, ReplyForm::Check, kChecking, 3,
     "check: position undefined"},
    {"is-error", "serialHub_S_IsError", kOneShot, ReplyForm::Check, kChecking, 3, "check: error bit set"},
    {"is-motor-on", "serialHub_S_IsMotorOn", kOneShot, ReplyForm::Check, kChecking, 3, "check: motor on"},
    {"is-homing-ok", "serialHub_S_IsHomingOk", kOneShot, ReplyForm::Check, kChecking, 3, "check: homing done"},
    {"is-wp-changed", "serialHub_S_IsWpChanged", kOneShot, ReplyForm::Check, kWpChecking, 3,
     "check: workpiece --workpiece N selected"},

    {"grip-v2", "serialHub_S_Grip_v2", kLongLived, ReplyForm::Action, kAction, 3, "close the jaws on a part"},
    {"release-v2", "serialHub_S_Release_v2", kLongLived, ReplyForm::Action, kAction, 3, "open the jaws"},
    {"homing-v2", "serialHub_S_Homing_v2", kBothPorts, ReplyForm::Action, kAction, 3, "find the reference position"},
    {"reset-v2", "serialHub_S_Reset_v2", kLongLived, ReplyForm::Action, kAction, 3, "pulse the reset bit"},
    {"motor-on-v2", "serialHub_S_MotorOn_v2", kLongLived, ReplyForm::Action, kAction, 3,
     "switch the motor on (with a reset first when it is on)"},
    {"motor-off-v2", "serialHub_S_MotorOff_v2", kLongLived, ReplyForm::Action, kAction, 3, "switch the motor off"},
    {"error-warning-on-v2", "serialHub_S_ErrorWarningOn_v2", kLongLived, ReplyForm::Action, kAction, 3,
     "set the error-warning bit"},
    {"error-warning-off-v2", "serialHub_S_ErrorWarningOff_v2", kLongLived, ReplyForm::Action, kAction, 3,
     "clear the error-warning bit"},
    {"match-start-change-v2", "serialHub_S_MatchStartChange_v2", kLongLived, ReplyForm::Action, kAction, 3,
     "start a workpiece match change"},
    {"change-wp-v2", "serialHub_S_ChangeWp_v2", kLongLived, ReplyForm::Action, kAction | kWorkpiece, 3,
     "select workpiece --workpiece N"},
    {"is-part-detached-v2", "serialHub_S_IsPartDetached_v2", kLongLived, ReplyForm::CheckV2, kChecking, 3,
     "check: part detached"},
    {"is-opened-v2", "serialHub_S_IsOpened_v2", kLongLived, ReplyForm::CheckV2, kChecking, 3, "check: jaws open"},
    {"is-part-present-v2", "serialHub_S_IsPartPresent_v2", kLongLived, ReplyForm::CheckV2, kChecking, 3,
     "check: part present"},
    {"is-on-teach-pos-v2", "serialHub_S_IsOnTeachPos_v2", kLongLived, ReplyForm::CheckV2, kChecking, 3,
     "check: at the taught position"},
    {"is-closed-v2", "serialHub_S_IsClosed_v2", kLongLived, ReplyForm::CheckV2, kChecking, 3, "check: jaws closed"},
    {"is-ready-v2", "serialHub_S_IsReady_v2", kLongLived, ReplyForm::CheckV2, kChecking, 3, "check: ready"},
    {"is-on-undef-pos-v2", "serialHub_S_IsOnUndefPos_v2", kLongLived, ReplyForm::CheckV2, kChecking, 3,
     "check: position undefined"},
    {"is-error-v2", "serialHub_S_IsError_v2", kLongLived, ReplyForm::CheckV2, kChecking, 3, "check: error bit set"},
    {"is-motor-off-v2", "serialHub_S_IsMotorOff_v2", kLongLived, ReplyForm::CheckV2, kChecking, 3,
     "check: motor off (tests the error bit, as it always has)"},
    {"is-motor-on-v2", "serialHub_S_IsMotorOn_v2", kLongLived, ReplyForm::CheckV2, kChecking, 3, "check: motor on"},
    {"is-homing-ok-v2", "serialHub_S_IsHomingOk_v2", kLongLived, ReplyForm::CheckV2, kChecking, 3,
     "check: homing done"},
    {"is-wp-changed-v2", "serialHub_S_IsWpChanged_v2", kLongLived, ReplyForm::CheckV2, kWpChecking, 3,
     "check: workpiece --workpiece N selected"},
    {"is-match-change-done-v2", "serialHub_S_IsMatchChangeDone_v2", kLongLived, ReplyForm::CheckV2, kChecking, 3,
     "check: any position reached (status bits 16 to 19)"},

    {"status", "getRobotStatus", kOneShot, ReplyForm::Json, kSlave, 3,
     "last status and command words of a device (--slave 1 or 2)"},
    {"settings", "getRobotSettings", kOneShot, ReplyForm::Json, 0, 3, "the robot's tool and serial settings"},
    {"batch", "mbCommands", kOneShot, ReplyForm::Json, kBatch, 3,
     "raw register reads and writes: RIR_1 RHR_2 WHR_1=00020000 ..."},

    {"iol-state", "iolHub_getGripperState_Num", kBothPorts, ReplyForm::StateRecord, 0, 3,
     "the IO-Link gripper's state as a table (--text, --store: other forms)"},
    {"iol-state --text", "iolHub_getGripperState_Str", kBothPorts, ReplyForm::StateText, 0, 3,
     "the output fields as the daemon's text form"},
    {"iol-state --store", "iolHub_getGripperState", kBothPorts, ReplyForm::Json, 0, 3,
     "the whole IO-Link store as JSON"},
    {"iol-set", "iolHub_setNewProcessData_Num", kBothPorts, ReplyForm::Ack, kProcessData, 3,
     "new output process data for the IO-Link gripper (--store: JSON reply)"},
    {"iol-set --store", "iolHub_setNewProcessData", kBothPorts, ReplyForm::Json, kProcessData, 3,
     "as iol-set, answered with the whole store as JSON"},
    {"iol-move-max", "iolHub_doGripperMoveToMax", kBothPorts, ReplyForm::Json, kProcessData, 3,
     "store the block given (as iol-set) and answer with the store"},
    {"iol-move-min", "iolHub_doGripperMoveToMin", kBothPorts, ReplyForm::Json, kProcessData, 3,
     "store the block given (as iol-set) and answer with the store"},
    {"iol-view open", "iolHub_openView", kBothPorts, ReplyForm::Json, 0, 3, "the IO-Link view opened"},
    {"iol-view close", "iolHub_closeView", kBothPorts, ReplyForm::Json, 0, 3, "the IO-Link view closed"},
    {"iol-type", "iolHub_getGripperType", kBothPorts, ReplyForm::Json, 0, 3, "the IO-Link gripper's identity"},
};

// Only the fields the user gave are written, always in this fixed order, under
// IoLinkData.NewPduOutData; with none given the object is empty. Pointers to the optionals let one
// loop cover all ten fields.
void writeProcessData(hmi::JsonWriter& w, const ProcessData& pd) {
    const std::pair<const char*, const std::optional<uint32_t>*> fields[] = {
        {"ControlWord", &pd.ControlWord},     {"DeviceMode", &pd.DeviceMode},
        {"WorkpieceNr", &pd.WorkpieceNr},     {"PositionTolerance", &pd.PositionTolerance},
        {"GripForce", &pd.GripForce},         {"DriveVelocity", &pd.DriveVelocity},
        {"BasePosition", &pd.BasePosition},   {"ShiftPosition", &pd.ShiftPosition},
        {"TeachPosition", &pd.TeachPosition}, {"WorkPosition", &pd.WorkPosition},
    };
    w.key("IoLinkData");
    w.beginObject();
    w.key("NewPduOutData");
    w.beginObject();
    for (const auto& [key, value] : fields) {
        if (!*value) continue;
        w.key(key);
        w.unsignedInteger(**value);
    }
    w.endObject();
    w.endObject();
}

// Writes "Commands" as an array of objects with "Command" and "DataToSend"; a read gets no
// DataToSend key because its data is empty.
Error writeBatch(hmi::JsonWriter& w, const std::vector<std::string>& words) {
    if (words.empty()) return Error("batch needs at least one sub-command, e.g. gripperctl batch RIR_1");
    w.key("Commands");
    w.beginArray();
    for (const std::string& word : words) {
        auto item = parseBatchItem(word);
        // The first bad word ends the batch and its error is returned; buildRequest then drops the
        // writer's partial JSON and returns only the error.
        if (!item.ok()) return item.error;
        w.beginObject();
        w.key("Command");
        w.string(item.value.command);
        if (!item.value.dataToSend.empty()) {
            w.key("DataToSend");
            w.string(item.value.dataToSend);
        }
        w.endObject();
    }
    w.endArray();
    return {};
}

}  // namespace

std::span<const CommandSpec> commandTable() { return kCommands; }

// Linear search by typed name. Entries such as "iol-state --text" are whole names with a space, so
// only that joined form finds them.
const CommandSpec* findCommand(std::string_view name) {
    for (const CommandSpec& c : kCommands) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// Returns the first entry with that daemon command; each daemon command appears in only one entry
// of the table, so the match is unique.
const CommandSpec* findByDaemonName(std::string_view command) {
    for (const CommandSpec& c : kCommands) {
        if (c.command == command) return &c;
    }
    return nullptr;
}

std::string_view portsText(const CommandSpec& spec) {
    // A command answered on both ports lists both numbers. This text is only for display; the port
    // a request is sent to comes from homePort.
    return spec.ports == kBothPorts ? "22446 22555" : spec.ports == kOneShot ? "22446" : "22555";
}

// Every "-v2" command goes to the long-lived port, homing-v2 too, which the
// one-shot port also answers: one rule is easier to keep in mind.
uint16_t homePort(const CommandSpec& spec) {
    // Examples: homing-v2 is answered on both ports but ends in -v2, so it goes to LONG_LIVE_PORT.
    // iol-state, also on both ports, goes to PORT, as every one-shot command does.
    return spec.ports == kLongLived || spec.name.ends_with("-v2") ? LONG_LIVE_PORT : PORT;
}

int32_t checkFlagsOf(const CommandOptions& o) {
    // Raw flags, when given, take precedence over --update-only and the time-out options.
    if (o.flags) return *o.flags;
    // A time-out in milliseconds sets the enable bit by itself: --timeout 2000 alone gives
    // BITMASK_CHECK_FLAG_ENABLE_TIMEOUT, and --update-only adds the update-only bit.
    return (o.updateOnly ? BITMASK_CHECK_FLAG_UPDATE_STATE_ONLY : 0) |
           (o.enableTimeout || o.timeoutMs ? BITMASK_CHECK_FLAG_ENABLE_TIMEOUT : 0);
}

Result<std::string> buildRequest(const CommandSpec& spec, const CommandOptions& o) {
    hmi::JsonWriter w;
    w.beginObject();
    w.key("Command");
    w.string(spec.command);
    if (spec.params & kDevice) {
        w.key("CommandParam1");
        w.integer(o.device);
    }
    // change-wp carries its workpiece in CommandParam2, where a check would put its flags; the two
    // never clash because no entry with workpieceParam 2 has kCheck.
    const bool workpieceIn2 = (spec.params & kWorkpiece) && spec.workpieceParam == 2;
    if (spec.params & kCheck || workpieceIn2) {
        w.key("CommandParam2");
        // A workpiece left unset is sent as 0, as it is in CommandParam3 below.
        w.integer(workpieceIn2 ? o.workpiece.value_or(0) : checkFlagsOf(o));
    }
    // Example: is-wp-changed-v2 --device 1 --workpiece 4 --timeout 3000 writes CommandParam1 1,
    // CommandParam2 the check flags, CommandParam3 4 and CommandParam4 3000; change-wp-v2 --device
    // 1 --workpiece 4 writes only CommandParam1 and CommandParam3.
    if ((spec.params & kWorkpiece) && spec.workpieceParam == 3) {
        w.key("CommandParam3");
        w.integer(o.workpiece.value_or(0));
    }
    // Only the long-lived port reads a check's time-out from its own request.
    if ((spec.params & kCheck) && o.timeoutMs && spec.ports == kLongLived) {
        // One-shot and both-port checks get no CommandParam4, so for them a time-out sets only the
        // enable bit in CommandParam2.
        w.key("CommandParam4");
        w.integer(*o.timeoutMs);
    }
    if (spec.params & kSlave) {
        w.key("SlaveId");
        // With no --slave, the request asks for device 1.
        w.integer(o.slave.value_or(1));
    }
    if (spec.params & kBatch) {
        // A batch error returns an empty request with that error, so the caller gets no JSON.
        if (Error err = writeBatch(w, o.batch)) return {{}, err};
    }
    if (spec.params & kProcessData) writeProcessData(w, o.processData);
    w.endObject();
    return w.finish();
}

// Builds a request of only a command name and CommandParam4, the time-out in milliseconds, with no
// device or check flags.
std::string checkTimeoutRequest(int32_t timeoutMs) {
    hmi::JsonWriter w;
    w.beginObject();
    w.key("Command");
    w.string("gripperctl_setCheckTimeout");
    w.key("CommandParam4");
    w.integer(timeoutMs);
    w.endObject();
    return jsonText(w);
}

}  // namespace gripperd::ctl
