#pragma once
// The mixed load of clients on both ports and what a right reply to each of its
// commands looks like: shared by the load cases of the end-to-end tests and the
// soak in bench/, so both judge the daemon's replies by the same rules.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace gripperd::testing {

enum class Verdict {
    right,
    // Not this request's answer from the line: the daemon's failure form after a
    // failed exchange, or a well-formed reply built from a late reply to an
    // earlier request (RTU frames carry nothing that tells the two apart).
    lineFailure,
    // The daemon's answer when the IO-Link store's lock was not had in time: a
    // failure it reports honestly, for a reason of load, not of the line.
    storeBusy,
    wrong,
};

// One byte string per expected form, so a failure message shows what came.
std::string bytes(std::initializer_list<uint8_t> values);

// Grip, release and homing are the only actions of the mixed load, and each
// clears the bits the others set: the word each leaves is always the same.
inline constexpr uint32_t kGripped = 0x00020000;
inline constexpr uint32_t kReleased = 0x00010000;
inline constexpr uint32_t kHoming = 0x00100000;

Verdict actionReply(const std::string& reply, uint32_t commandWord);
// The final packet of a one-shot look on the second-generation port.
Verdict oneShotCheckReply(const std::string& reply, bool mayBeUnmet);
Verdict stateRecordReply(const std::string& reply);
Verdict stateTextReply(const std::string& reply);
// The whole JSON reply to "iolHub_getGripperState", every key in its place and
// only the store's numbers free.
Verdict gripperStateJsonReply(const std::string& reply);
Verdict storedReply(const std::string& reply);

std::string gripperCommand(const std::string& name, int device, const std::string& more = "");
// The IO-Link block of a request: control word 1, device mode 62, the given work position.
std::string blockRequest(int workPosition);
// That block as the gateway's 16 registers hold it.
std::array<uint16_t, 16> blockOnGateway(int workPosition);
// A reply as a failure message shows it: bytes outside printable ASCII in hex.
std::string printable(const std::string& text);

// A request and how to judge its reply.
struct Step {
    std::string what;
    std::string request;
    size_t replySize = 0;  // long-lived: how much to wait for
    std::function<Verdict(const std::string&)> judge;
};

// The one-shot clients, one in five with a broken message; `settingsReply` is
// the reply to "getRobotSettings" for the robot of the run.
Step oneShotStep(int client, const std::string& settingsReply);
// The long-lived clients' commands in turn: an action, a one-shot check, a
// numbered block (`blockNumber` its work position), a state query.
Step longLivedStep(int client, int i, int blockNumber);

}  // namespace gripperd::testing
