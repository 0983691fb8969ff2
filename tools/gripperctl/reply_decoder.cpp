/*
 * Works out which form a reply takes and passes its bytes to that form's decoder. formOf first
 * checks the leading byte, '{' for JSON or '>' for state text. It then checks the length: a whole
 * record, an acknowledgement, or a whole number of packets, where the expected form chooses
 * between action and check packets. decodeReply dispatches on that choice, and an empty reply or
 * one that fits no form becomes a protocol error.
 */
#include "reply_decoder.h"

#include "json_reply.h"
#include "krelioTypes/constants.h"
#include "packet_decoder.h"
#include "record_decoder.h"
#include "state_text.h"
#include "util/hex.h"

namespace gripperd::ctl {

using namespace krelioTypes;

namespace {

// A lone packet carries these flags only as an action result or a refusal, so when Any is expected
// they mark it as an action reply rather than a check.
bool isActionFlag(uint8_t flag) {
    return flag == FBK_FLAG_ACTION_OK || flag == FBK_FLAG_ACTION_FAILED || flag == FBK_FLAG_REFUSED;
}

}  // namespace

ReplyForm formOf(ReplyForm expected, std::string_view bytes) {
    if (bytes.empty()) return expected;
    if (bytes[0] == '{') return ReplyForm::Json;
    if (bytes[0] == '>') return ReplyForm::StateText;
    if (bytes.size() == kRecordSize) return ReplyForm::StateRecord;
    // An ack-sized reply counts as Ack only when Ack or Any was expected; otherwise the length
    // goes on to the packet tests.
    if (bytes.size() == kAckSize && (expected == ReplyForm::Any || expected == ReplyForm::Ack)) return ReplyForm::Ack;
    // A length that is not a multiple of the packet size keeps the expected form, so the expected
    // decoder reports the mismatch; with Any it ends in the no-known-form error.
    if (bytes.size() % kPacketSize != 0) return expected;
    switch (expected) {
        case ReplyForm::Check:
        case ReplyForm::CheckV2:
        case ReplyForm::Action:
            return expected;
        case ReplyForm::Any:
            return bytes.size() == kPacketSize && isActionFlag(static_cast<uint8_t>(bytes[0])) ? ReplyForm::Action
                                                                                               : ReplyForm::Check;
        default:
            // One packet where no packet is due: the refusal.
            return bytes.size() == kPacketSize ? ReplyForm::Action : expected;
    }
}

Decoded decodeReply(ReplyForm expected, std::string_view bytes) {
    if (bytes.empty()) return protocolError("no reply: the daemon closed the connection without answering");
    switch (formOf(expected, bytes)) {
        case ReplyForm::Json:
            return decodeJsonReply(bytes);
        case ReplyForm::Action:
            return decodeActionPacket(bytes);
        case ReplyForm::Check:
            return decodeCheckPackets(bytes, true);
        case ReplyForm::CheckV2:
            return decodeCheckPackets(bytes, false);
        case ReplyForm::StateRecord:
            return decodeStateRecord(bytes);
        case ReplyForm::StateText:
            return decodeStateText(bytes);
        case ReplyForm::Ack:
            return decodeAck(bytes);
        // formOf gives back Any only when nothing fitted, so this case falls through to the error
        // below.
        case ReplyForm::Any:
            break;
    }
    return protocolError(fmt::format("a reply of {} bytes in no known form: {}", bytes.size(), toHex(bytes, " ")));
}

}  // namespace gripperd::ctl
