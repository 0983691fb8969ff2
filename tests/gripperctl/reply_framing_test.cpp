#include "reply_framing.h"

#include <gtest/gtest.h>

#include "hex_bytes.h"

using namespace gripperd::ctl;
using gripperd::testing::fromHex;

// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace reply_framing_test {
namespace {

const std::string kKeepAlive = fromHex("00000000 00000022 00000000 00000000");
const std::string kRefusal = fromHex("80000000 00000000 00000000 00000000");
const std::string kRecord = fromHex("0100420F") + std::string(64, '\x01');

TEST(ReplyFraming, KnowsWhenAReplyIsWhole) {
    const struct {
        const char* name;
        ReplyForm form;
        std::string bytes;
        Framing framing;
    } cases[] = {
        {"NothingYet", ReplyForm::Json, "", Framing::NeedMore},
        {"JsonWithoutItsLineFeed", ReplyForm::Json, R"({"a":1})", Framing::NeedMore},
        {"JsonWithItsLineFeed", ReplyForm::Json, "{\"a\":1}\n", Framing::Complete},
        {"StateTextPart", ReplyForm::StateText, ">1<>62<>E", Framing::NeedMore},
        {"StateTextWhole", ReplyForm::StateText, ">1<>END<", Framing::Complete},
        {"ActionPacketPart", ReplyForm::Action, fromHex("01000000 0000"), Framing::NeedMore},
        {"ActionPacket", ReplyForm::Action, fromHex("01000000 00000A00 00000000 00000000"), Framing::Complete},
        // A refusal and the start of the "not handled" record look alike.
        {"RefusalMayBeARecordsStart", ReplyForm::Action, kRefusal, Framing::CompleteUnlessMore},
        {"RefusalWhereJsonIsDue", ReplyForm::Json, kRefusal, Framing::CompleteUnlessMore},
        {"NotHandledRecordWhole", ReplyForm::Action, kRefusal + std::string(52, '\0'), Framing::Complete},
        {"CheckKeepAlivesOnly", ReplyForm::CheckV2, kKeepAlive + kKeepAlive, Framing::NeedMore},
        {"CheckEnded", ReplyForm::CheckV2, kKeepAlive + fromHex("01000000 00000000 00000000 00000000"),
         Framing::Complete},
        // The first generation follows a failed read with the dispatcher's refusal.
        {"CheckReadFailedMayBeFollowed", ReplyForm::Check, kKeepAlive + fromHex("84000000 00000000 00000000 00000000"),
         Framing::CompleteUnlessMore},
        {"RecordPart", ReplyForm::StateRecord, kRecord.substr(0, 40), Framing::NeedMore},
        {"Record", ReplyForm::StateRecord, kRecord, Framing::Complete},
        {"Ack", ReplyForm::Ack, fromHex("01000000"), Framing::Complete},
        {"NotHandledWhereAnAckIsDue", ReplyForm::Ack, kRefusal, Framing::NeedMore},
        {"AnyBinaryWaitsForQuiet", ReplyForm::Any, fromHex("01000000"), Framing::CompleteUnlessMore},
        {"AnyKeepAliveWaitsForMore", ReplyForm::Any, kKeepAlive, Framing::NeedMore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frameReply(c.form, c.bytes), c.framing);
    }
}

}  // namespace
}  // namespace reply_framing_test
