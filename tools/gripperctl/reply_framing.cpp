#include "reply_framing.h"

#include "krelioTypes/constants.h"
#include "packet_decoder.h"
#include "record_decoder.h"
#include "state_text.h"

namespace gripperd::ctl {

using namespace krelioTypes;

namespace {

uint8_t flagAt(std::string_view bytes, size_t at) { return static_cast<uint8_t>(bytes[at]); }

// A refusal packet and the "not handled" record start alike; only the length
// tells them apart, and nothing says how long to wait for it but a quiet time.
Framing refusalOrRecord(std::string_view bytes) {
    return bytes.size() >= kRecordSize ? Framing::Complete : Framing::CompleteUnlessMore;
}

// A check's packets: keep-alives (flags 0) until the last one. A first-
// generation check that could not read sends the dispatcher's refusal after
// its own last packet.
Framing checkPackets(std::string_view bytes) {
    for (size_t at = 0; at + kPacketSize <= bytes.size(); at += kPacketSize) {
        const uint8_t flags = flagAt(bytes, at);
        if (flags == 0) continue;
        if (at == 0 && isRefusalPacket(bytes.substr(0, kPacketSize))) return refusalOrRecord(bytes);
        return flags & krelioTypes::FBK_READ_FAILED ? Framing::CompleteUnlessMore : Framing::Complete;
    }
    return Framing::NeedMore;
}

Framing binary(ReplyForm expected, std::string_view bytes) {
    switch (expected) {
        case ReplyForm::StateRecord:
            return bytes.size() >= kRecordSize ? Framing::Complete : Framing::NeedMore;
        case ReplyForm::Ack:
            if (flagAt(bytes, 0) == FBK_FLAG_REFUSED)
                return bytes.size() >= kRecordSize ? Framing::Complete : Framing::NeedMore;
            return bytes.size() >= kAckSize ? Framing::Complete : Framing::NeedMore;
        case ReplyForm::Check:
        case ReplyForm::CheckV2:
            return checkPackets(bytes);
        case ReplyForm::Any:
            if (bytes.size() == kAckSize) return Framing::CompleteUnlessMore;
            return checkPackets(bytes) == Framing::NeedMore ? Framing::NeedMore : Framing::CompleteUnlessMore;
        default:
            if (bytes.size() < kPacketSize) return Framing::NeedMore;
            if (isRefusalPacket(bytes.substr(0, kPacketSize))) return refusalOrRecord(bytes);
            return Framing::Complete;
    }
}

}  // namespace

Framing frameReply(ReplyForm expected, std::string_view bytes) {
    if (bytes.empty()) return Framing::NeedMore;
    if (bytes[0] == '{') return bytes.back() == '\n' ? Framing::Complete : Framing::NeedMore;
    if (bytes[0] == '>') {
        return bytes.size() >= kStateTextEnd.size() &&
                       bytes.substr(bytes.size() - kStateTextEnd.size()) == kStateTextEnd
                   ? Framing::Complete
                   : Framing::NeedMore;
    }
    return binary(expected, bytes);
}

}  // namespace gripperd::ctl
