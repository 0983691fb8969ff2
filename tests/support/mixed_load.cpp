#include "mixed_load.h"

#include <cstdio>
#include <iterator>
#include <regex>

#include "feedback_packet.h"

namespace gripperd::testing {

// One byte string per expected form, so a failure message shows what came.
std::string bytes(std::initializer_list<uint8_t> values) { return std::string(values.begin(), values.end()); }

// The packet of a successful action: the command word read back, reversed.
static std::string actionDone(uint32_t commandWord) {
    return packet(0x01, {uint8_t(commandWord), uint8_t(commandWord >> 8), uint8_t(commandWord >> 16),
                         uint8_t(commandWord >> 24)});
}

Verdict actionReply(const std::string& reply, uint32_t commandWord) {
    if (reply == actionDone(commandWord)) return Verdict::right;
    if (reply == packet(0x81)) return Verdict::lineFailure;
    const bool doneWithOtherWord = reply.size() == 16 && reply[0] == 0x01 &&
                                   reply.substr(1, 3) == std::string(3, '\0') &&
                                   reply.substr(8) == std::string(8, '\0');
    return doneWithOtherWord ? Verdict::lineFailure : Verdict::wrong;
}

// The final packet of a one-shot look on the second-generation port: the flags
// alone, or the refusal when the status could not be read.
Verdict oneShotCheckReply(const std::string& reply, bool mayBeUnmet) {
    if (reply == packet(0x01) || (mayBeUnmet && reply == packet(0x02))) return Verdict::right;
    if (reply == packet(0x80)) return Verdict::lineFailure;
    return Verdict::wrong;
}

Verdict stateRecordReply(const std::string& reply) {
    if (reply == bytes({0x80}) + std::string(67, '\0')) return Verdict::storeBusy;
    // Built from the store: flag 0x01 in the top byte, the device mode flag and
    // the permission (at most the four bits) below; the port status's top byte 0.
    const bool fromStore =
        reply.size() == 68 && reply[0] == 0x01 && reply[1] == 0 && uint8_t(reply[3]) <= 15 && reply[60] == 0;
    return fromStore ? Verdict::right : Verdict::wrong;
}

// The judges' patterns are compiled as the program starts, before any client's
// thread: two patterns compiled at once race on the locale's lazily filled
// character cache.
static const std::regex kStateText(R"((>\d+<){9}>END<)");

Verdict stateTextReply(const std::string& reply) {
    return std::regex_match(reply, kStateText) ? Verdict::right : Verdict::wrong;
}

static std::string numberKeys(std::initializer_list<const char*> keys) {
    std::string pattern;
    for (const char* key : keys) pattern += std::string(pattern.empty() ? "" : ",") + "\"" + key + "\":\\d+";
    return pattern;
}

// The whole JSON reply to "iolHub_getGripperState", every key in its place and
// only the store's numbers free.
static const std::regex kGripperStateJson(
    R"(\{"Command":"iolHub_getGripperState","Timestamp":0,"ResponseTime":\d+,"ResponseSuccess":"1",)"
    R"("FailMessage":"","ResponseData":\{"TextData":"txt","HexData":"0121","Num32Data":0,"Unum32Data":0\},)"
    R"("IolData":\{)" +
    numberKeys({"DeviceId", "VendorId"}) + R"(,"ProductId":"(?:[^"\\]|\\.)*",)" +
    numberKeys({"StatusWord", "Diagnosis", "ActualPosition", "ControlWord", "DeviceMode", "WorkpieceNr",
                "PositionTolerance", "GripForce", "DriveVelocity", "BasePosition", "ShiftPosition", "TeachPosition",
                "WorkPosition"}) +
    R"(,"BlockMutex":\{\},)" + numberKeys({"NewPduOutDataFlag"}) + R"(,"NewPduOutData":\{)" +
    numberKeys({"ControlWord", "DeviceMode", "WorkpieceNr", "Reserve", "PositionTolerance", "GripForce",
                "DriveVelocity", "BasePosition", "ShiftPosition", "TeachPosition", "WorkPosition", "Reserve1",
                "Reserve2"}) +
    R"(\},)" +
    numberKeys({"ManualControlAllowed", "IoLinkDeviceModeFlag", "IoLinkDaemonAndPortStatus", "DevicePortDeviceId"}) +
    "\\}\\}\n");

Verdict gripperStateJsonReply(const std::string& reply) {
    return std::regex_match(reply, kGripperStateJson) ? Verdict::right : Verdict::wrong;
}

Verdict storedReply(const std::string& reply) {
    if (reply == bytes({0x01, 0, 0, 0})) return Verdict::right;
    if (reply == bytes({0x81, 0, 0, 0})) return Verdict::storeBusy;
    return Verdict::wrong;
}

// Messages the servers must drop without a reply: a wrong type, two objects, a
// cut-off object, no JSON at all.
static const char* const kBrokenMessages[] = {
    R"({"Command":"serialHub_S_Grip","CommandParam1":"1"})",
    R"({"Command":"iolHub_getGripperState_Num"}{"Command":"iolHub_getGripperState_Num"})",
    R"({"Command":"serialHub_S_Release","CommandParam1":1)",
    "getRobotSettings",
};

std::string gripperCommand(const std::string& name, int device, const std::string& more) {
    return R"({"Command":")" + name + R"(","CommandParam1":)" + std::to_string(device) + more + "}";
}

// The IO-Link block of a request: control word 1, device mode 62, the given work position.
std::string blockRequest(int workPosition) {
    return R"({"Command":"iolHub_setNewProcessData_Num","IoLinkData":{"NewPduOutData":{"ControlWord":1,)"
           R"("DeviceMode":62,"GripForce":44,"WorkPosition":)" +
           std::to_string(workPosition) + "}}}";
}

// That block as the gateway's 16 registers hold it.
std::array<uint16_t, 16> blockOnGateway(int workPosition) {
    return {0x0001, 0x3E00, 0x0000, 0x2C00, 0, 0, 0, static_cast<uint16_t>(workPosition)};
}

// A reply as a failure message shows it: bytes outside printable ASCII in hex.
std::string printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", uint8_t(c));
            out += hex;
        }
    }
    return out;
}

// The one-shot clients, one in five with a broken message.
Step oneShotStep(int client, const std::string& settingsReply) {
    const int device = client / 10 % 2 + 1;
    switch (client % 10) {
        case 0:
            return {"getRobotSettings", R"({"Command":"getRobotSettings"})", 0, [settingsReply](const std::string& r) {
                        return r == settingsReply ? Verdict::right : Verdict::wrong;
                    }};
        case 1:
            // Refused while the robot runs a program, which it does throughout.
            return {"getRobotStatus", R"({"Command":"getRobotStatus","SlaveId":1})", 0,
                    [](const std::string& r) { return r == packet(0x80) ? Verdict::right : Verdict::wrong; }};
        case 2:
            return {"iolHub_getGripperState", R"({"Command":"iolHub_getGripperState"})", 0, gripperStateJsonReply};
        case 3:
            return {"iolHub_getGripperState_Num", R"({"Command":"iolHub_getGripperState_Num"})", 0, stateRecordReply};
        case 5:
            return {"serialHub_S_Grip", gripperCommand("serialHub_S_Grip", device), 0,
                    [](const std::string& r) { return actionReply(r, kGripped); }};
        case 6:
            return {"iolHub_getGripperState_Str", R"({"Command":"iolHub_getGripperState_Str"})", 0, stateTextReply};
        case 7:
            return {"serialHub_K_Release", gripperCommand("serialHub_K_Release", device), 0,
                    [](const std::string& r) { return actionReply(r, kReleased); }};
        case 8:
            return {"serialHub_S_Homing_v2", gripperCommand("serialHub_S_Homing_v2", device), 0,
                    [](const std::string& r) { return actionReply(r, kHoming); }};
        default:  // 4 and 9: nothing comes back, the connection just closes
            return {"broken message", kBrokenMessages[client / 5 % std::size(kBrokenMessages)], 0,
                    [](const std::string& r) { return r.empty() ? Verdict::right : Verdict::wrong; }};
    }
}

// The long-lived clients' commands in turn: an action, a one-shot check, a
// numbered block, a state query.
Step longLivedStep(int client, int i, int blockNumber) {
    const int device = client % 2 + 1;
    switch ((client + i) % 4) {
        case 0: {
            const bool grip = i / 4 % 2 == 0;
            return {grip ? "serialHub_K_Grip_v2" : "serialHub_S_Release_v2",
                    gripperCommand(grip ? "serialHub_K_Grip_v2" : "serialHub_S_Release_v2", device), 16,
                    [grip](const std::string& r) { return actionReply(r, grip ? kGripped : kReleased); }};
        }
        case 1:
            // A workpiece check with workpiece 0 has the mask 0: met at the first look.
            if (i / 4 % 2 == 0) {
                return {"serialHub_K_IsWpChanged_v2",
                        gripperCommand("serialHub_K_IsWpChanged_v2", device, R"(,"CommandParam2":1,"CommandParam3":0)"),
                        16, [](const std::string& r) { return oneShotCheckReply(r, false); }};
            }
            return {"serialHub_S_IsOnTeachPos_v2",
                    gripperCommand("serialHub_S_IsOnTeachPos_v2", device, R"(,"CommandParam2":1)"), 16,
                    [](const std::string& r) { return oneShotCheckReply(r, true); }};
        case 2:
            return {"iolHub_setNewProcessData_Num", blockRequest(blockNumber), 4, storedReply};
        default:
            return {"iolHub_getGripperState_Num", R"({"Command":"iolHub_getGripperState_Num"})", 68, stateRecordReply};
    }
}

}  // namespace gripperd::testing
