#include "commands/long_lived_dispatcher.h"

#include <array>
#include <string>

#include "commands/dispatch_helpers.h"
#include "commands/hub_mode.h"
#include "gripper/commands_v2.h"
#include "hmi/packets.h"
#include "iolink/iol_commands.h"

namespace gripperd::commands {

using namespace krelioTypes;
using gripper::SharedLink;

namespace {

using Request = CommandRequestFromHmiStruct;

// The second-generation actions by name without their "serialHub_S_" /
// "serialHub_K_" prefix.
using SecondGenAction = gripper::CommandResult(DaemonState&, const Request&, const SharedLink&, Connection&);

constexpr auto kSecondGenActions = std::to_array<CommandRow<SecondGenAction>>({
    {"Grip_v2", [](DaemonState& s, const Request& r, const SharedLink& l,
                   Connection&) { return gripper::executeHubCommand_Grip_v2(s, r.CommandParameter1, l); }},
    {"Release_v2", [](DaemonState& s, const Request& r, const SharedLink& l,
                      Connection&) { return gripper::executeHubCommand_Release_v2(s, r.CommandParameter1, l); }},
    {"Homing_v2", [](DaemonState& s, const Request& r, const SharedLink& l,
                     Connection&) { return gripper::executeHubCommand_Homing_v2(s, r.CommandParameter1, l); }},
    {"Reset_v2", [](DaemonState& s, const Request& r, const SharedLink& l,
                    Connection&) { return gripper::executeHubCommand_Reset_v2(s, r.CommandParameter1, l); }},
    {"MotorOn_v2", [](DaemonState& s, const Request& r, const SharedLink& l,
                      Connection& c) { return gripper::executeHubCommand_MotorOn_v2_(s, r.CommandParameter1, l, c); }},
    {"MotorOff_v2", [](DaemonState& s, const Request& r, const SharedLink& l,
                       Connection&) { return gripper::executeHubCommand_MotorOff_v2(s, r.CommandParameter1, l); }},
    {"ErrorWarningOn_v2",
     [](DaemonState& s, const Request& r, const SharedLink& l,
        Connection&) { return gripper::executeHubCommand_ErrorWarningOn_v2(s, r.CommandParameter1, l); }},
    {"ErrorWarningOff_v2",
     [](DaemonState& s, const Request& r, const SharedLink& l,
        Connection&) { return gripper::executeHubCommand_ErrorWarningOff_v2(s, r.CommandParameter1, l); }},
    {"MatchStartChange_v2",
     [](DaemonState& s, const Request& r, const SharedLink& l,
        Connection& c) { return gripper::executeHubCommand_MatchStartChange_v2(s, r.CommandParameter1, l, c); }},
    // The second generation takes the workpiece number from CommandParam3,
    // where its workpiece check takes it too.
    {"ChangeWp_v2",
     [](DaemonState& s, const Request& r, const SharedLink& l,
        Connection&) { return gripper::executeHubCommand_ChangeWP_v2(s, r.CommandParameter1, r.CommandParameter3, l); }},
});

// The second-generation checks by name without prefix: which check, and the
// mask it tests.
using SecondGenCheck = gripper::CheckResult(DaemonState&, int32_t, int, int, Connection&, uint32_t, const SharedLink&,
                                            Clock&);

constexpr SecondGenCheck* kSecondGenAllBits = gripper::executeHubCommand_CheckIsState_v2_;

constexpr auto kSecondGenChecks = std::to_array<CommandRow<SecondGenCheck>>({
    {"IsPartDetached_v2", kSecondGenAllBits, fixedMask<BIT_STATUS_IS_PART_DETACH>},
    {"IsOpened_v2", kSecondGenAllBits, fixedMask<BIT_STATUS_IS_RELEASED>},
    {"IsPartPresent_v2", kSecondGenAllBits, fixedMask<BIT_STATUS_IS_PART_PRESENT>},
    {"IsOnTeachPos_v2", kSecondGenAllBits, fixedMask<BIT_STATUS_IS_GRIPED>},
    {"IsClosed_v2", kSecondGenAllBits, fixedMask<BIT_STATUS_IS_CLOSED>},
    {"IsReady_v2", kSecondGenAllBits, fixedMask<BIT_STATUS_IS_READY>},
    {"IsOnUndefPos_v2", kSecondGenAllBits, fixedMask<BIT_STATUS_UNDEFINED_POS>},
    {"IsError_v2", kSecondGenAllBits, fixedMask<BIT_STATUS_ERROR>},
    // The same bit as the error check, as this command has always answered;
    // clients built on that answer keep getting it.
    {"IsMotorOff_v2", kSecondGenAllBits, fixedMask<BIT_STATUS_ERROR>},
    {"IsMotorOn_v2", kSecondGenAllBits, fixedMask<BIT_STATUS_MOTOR_ON>},
    {"IsHomingOk_v2", kSecondGenAllBits, fixedMask<BIT_STATUS_HOMING_OK>},
    {"IsWpChanged_v2", kSecondGenAllBits, [](const Request& r) { return gripper::workpieceBits(r.CommandParameter3); }},
    // Any of bits 16 to 19: the gripper reached one of its positions.
    {"IsMatchChangeDone_v2", gripper::executeHubCommand_CheckIsMatchDone_v2, fixedMask<0x000F0000>},
});

static_assert(namesAreUnique(kSecondGenActions) && namesAreUnique(kSecondGenChecks));

// Refusals and names nobody handles get the state record with only its top
// flag set, so a client reading fixed-size records stays in step.
void sendUnhandled(Connection& conn) {
    IolDataStorageIntegersResponseStruct record{};
    record.FeedbackFlags = FEEDBACK_FLAG_UNHANDLED;
    sendPacket(conn, hmi::encodeStateRecord(record));
}

// The check wrote its keep-alive packets while it ran; this is its last one,
// the flag alone.
hmi::FeedbackPacket finalCheckPacket(const gripper::CheckResult& result) {
    if (result.response.ResponseSuccess == RESULT_LINK_OR_READ_FAILED) return hmi::refusalPacket();
    return hmi::makeFeedbackPacket(result.fbkFlag);
}

// Handled::yes when the name is in one of the tables and has been answered.
iolink::Handled executeSecondGeneration(DaemonState& state, const Request& request, Connection& conn) {
    const auto shortName = serialHubName(request.Command);
    if (!shortName) return iolink::Handled::no;
    // Copied: the shared link must stay alive for the whole command.
    const SharedLink link = state.modbusRtuClientHandler;
    if (const auto* action = findRow(kSecondGenActions, *shortName)) {
        sendPacket(conn, actionPacket(action->run(state, request, link, conn)));
        return iolink::Handled::yes;
    }
    if (const auto* check = findRow(kSecondGenChecks, *shortName)) {
        const CheckStatusFlags flags = getCeckStatusFlags(request.CommandParameter2);
        const gripper::CheckResult result =
            check->run(state, request.CommandParameter1, flags.updateFlagOnly, flags.enableTimeout, conn,
                       check->mask(request), link, realClock());
        sendPacket(conn, finalCheckPacket(result));
        return iolink::Handled::yes;
    }
    return iolink::Handled::no;
}

}  // namespace

void executeCommandKAtLongLiveConnection(DaemonState& state, const Request& request, Connection& conn) {
    // Every command sets the time-out of the checks, whatever it is; a check
    // started later on any connection, the one-shot port too, uses it.
    state.sendTimeout.store(request.CommandParameter4 > 0 ? request.CommandParameter4
                                                          : DEFAULT_CYCLIC_SOCKET_REPLY_SEND_TIMEOUT);
    if (!setHubCommunicationMode(state, request.Command)) return sendUnhandled(conn);
    if (executeSecondGeneration(state, request, conn) == iolink::Handled::yes) return;
    if (iolink::executeIolHubCommandK(state, request, conn) == iolink::Handled::no) sendUnhandled(conn);
}

}  // namespace gripperd::commands
