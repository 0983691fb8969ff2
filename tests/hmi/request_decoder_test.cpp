/*
 * Runs decodeCommandRequest over a table of accepted and rejected texts and checks the fields it
 * fills. Every message first passes through singleToDoubleQuotes, so rows may quote with either
 * mark. Accepted rows then inspect the decoded record, and rejected rows check only the failure.
 * Two more tests check that each IO-Link field lands in its own member and encodes back to the
 * same text. They also check that very deep nesting is refused without bringing the test down,
 * while moderate nesting still decodes.
 */
#include "hmi/request_decoder.h"

#include <gtest/gtest.h>

#include <functional>

#include "hmi/json_writer.h"

using namespace gripperd::hmi;
using krelioTypes::CommandRequestFromHmiStruct;

namespace {

// One table row: the message, whether decoding must succeed, and a check on the decoded record
// that runs only when it does.
struct DecodeCase {
    const char* name;
    std::string message;
    bool ok;
    std::function<void(const CommandRequestFromHmiStruct&)> check;
};

// The check for rejected rows, which never reach it.
void expectNothing(const CommandRequestFromHmiStruct&) {}

// U+FFFD, what a lone surrogate escape reads as.
const std::string kReplacement = "\xEF\xBF\xBD";

// Past the double range: 1 followed by 400 zeros.
const std::string kHugeInteger = "1" + std::string(400, '0');

// Uses each row's name as the test suffix, so names must be unique and made only of letters,
// digits or underscores, as GoogleTest requires.
std::string printCaseName(const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; }

class DecodeRequest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRequest, DecodesOrRejects) {
    const DecodeCase& c = GetParam();
    // Every row goes through the quote conversion, so a single quote inside a text (the it's row)
    // closes the string early and the message fails.
    auto result = decodeCommandRequest(singleToDoubleQuotes(c.message));
    ASSERT_EQ(result.ok(), c.ok) << c.message << " -> " << result.error.text();
    if (c.ok) c.check(result.value);
}

// Accepted rows set out the matching rules. Keys match regardless of case, with Unicode folding
// (the Kelvin sign matches k), and JSON keys differ from field names. Unknown keys are skipped
// whatever they hold. Among duplicates the last wins, but null keeps the earlier value and
// repeated nested records merge.
const DecodeCase kCases[] = {
    {"SingleQuotesActAsDoubleQuotes", "{'Command':'serialHub_S_Grip','CommandParam1':2}", true,
     [](const auto& r) {
         EXPECT_EQ(r.Command, "serialHub_S_Grip");
         EXPECT_EQ(r.CommandParameter1, 2);
     }},
    {"KeysMatchIgnoringCase", R"({"command":"getRobotStatus","slaveid":2,"COMMANDPARAM3":7})", true,
     [](const auto& r) {
         EXPECT_EQ(r.Command, "getRobotStatus");
         // slaveid and COMMANDPARAM3 match the SlaveId and CommandParam3 keys despite their case.
         EXPECT_EQ(r.ModbusSlaveId, 2);
         EXPECT_EQ(r.CommandParameter3, 7);
     }},
    {"KelvinSignFoldsOntoK", "{\"Command\":\"x\",\"ReplyPeriodTic\xE2\x84\xAA\":5}", true,
     [](const auto& r) { EXPECT_EQ(r.ReplyPeriodTick, 5); }},
    {"JsonKeyNotFieldName", R"({"RegisterAddr":4096,"RegisterCount":2,"ModbusRegisterAddr":1})", true,
     [](const auto& r) {
         // RegisterAddr is the key for ModbusRegisterAddr; the key spelled like the field is
         // unknown and ignored, so the value stays 4096, not 1.
         EXPECT_EQ(r.ModbusRegisterAddr, 4096);
         EXPECT_EQ(r.ModbusRegisterCount, 2);
     }},
    {"UnknownKeyIgnoredWhateverItsValue", R"({"Command":"a","Extra":{"x":[1,2,{"y":null}]},"More":1.5e300})", true,
     [](const auto& r) { EXPECT_EQ(r.Command, "a"); }},
    {"LastDuplicateWins", R"({"Command":"a","command":"b","CommandParam2":1,"CommandParam2":-3})", true,
     [](const auto& r) {
         // Command and command are one key, so b, read last, wins; the second CommandParam2
         // likewise replaces 1 with -3.
         EXPECT_EQ(r.Command, "b");
         EXPECT_EQ(r.CommandParameter2, -3);
     }},
    {"NullLeavesFieldUnchanged", R"({"Command":"a","Command":null,"CommandParam1":null,"Settings":null})", true,
     [](const auto& r) {
         // A null after a value keeps that value, and a null for an unset field keeps its zero
         // default.
         EXPECT_EQ(r.Command, "a");
         EXPECT_EQ(r.CommandParameter1, 0);
     }},
    {"RepeatedNestedRecordMerges", R"({"Settings":{"BaudRate":9600},"Settings":{"Parity":"E"}})", true,
     [](const auto& r) {
         // The second Settings object adds Parity without resetting the BaudRate from the first.
         EXPECT_EQ(r.CommunicationSettings.ModbusBaudRate, 9600);
         EXPECT_EQ(r.CommunicationSettings.ModbusParity, "E");
     }},
    {"Int32Limits", R"({"CommandParam1":2147483647,"CommandParam2":-2147483648,"CommandParam3":-0})", true,
     [](const auto& r) {
         EXPECT_EQ(r.CommandParameter1, 2147483647);
         // The int32 minimum must decode exactly, and -0 reads as plain zero.
         EXPECT_EQ(r.CommandParameter2, -2147483647 - 1);
         EXPECT_EQ(r.CommandParameter3, 0);
     }},
    {"TrailingWhiteSpaceAllowed", "{\"Command\":\"a\"} \r\n\t ", true,
     [](const auto& r) { EXPECT_EQ(r.Command, "a"); }},
    {"BatchElements",
     R"({"Command":"mbCommands","Commands":[{"Command":"RHR","RegisterAddr":4096,"RegisterCount":2,"SlaveId":1},null,{"DataToSend":"AAE="}]})",
     true,
     [](const auto& r) {
         // A null element still takes a slot as a default command, so the batch keeps three
         // entries in message order.
         ASSERT_EQ(r.CommandsFromHmi.size(), 3u);
         EXPECT_EQ(r.CommandsFromHmi[0].Command, "RHR");
         EXPECT_EQ(r.CommandsFromHmi[0].ModbusRegisterAddr, 4096);
         EXPECT_EQ(r.CommandsFromHmi[0].ModbusSlaveId, 1);
         EXPECT_EQ(r.CommandsFromHmi[1], krelioTypes::CommandFromHmiStruct{});
         EXPECT_EQ(r.CommandsFromHmi[2].DataToSend, "AAE=");
     }},
    {"IoLinkDataWithFullRangeReserves",
     R"({"IoLinkData":{"BlockMutex":{"anything":1},"NewPduOutData":{"ControlWord":1,"DeviceMode":255,"Reserve1":18446744073709551615,"GripForce":3}}})",
     true,
     [](const auto& r) {
         // BlockMutex accepts any object but the decoded pointer stays null; DeviceMode takes the
         // full uint8 range and Reserve1 the full uint64 range.
         EXPECT_EQ(r.IolData.NewPduOutData.ControlWord, 1);
         EXPECT_EQ(r.IolData.NewPduOutData.DeviceMode, 255);
         EXPECT_EQ(r.IolData.NewPduOutData.Reserve1, 18446744073709551615ull);
         EXPECT_EQ(r.IolData.NewPduOutData.GripForce, 3);
         EXPECT_EQ(r.IolData.BlockMutex, nullptr);
     }},
    {"BlockMutexNullAccepted", R"({"IoLinkData":{"BlockMutex":null,"DeviceId":4294967295}})", true,
     [](const auto& r) { EXPECT_EQ(r.IolData.DeviceId, 4294967295u); }},
    {"TopLevelNullIsAnEmptyRequest", "null", true, [](const auto& r) { EXPECT_EQ(r, CommandRequestFromHmiStruct{}); }},
    {"NumberBeyondDoubleUnderUnknownKeyIgnored",
     R"({"Command":"x","Extra":1e400,"More":[-1E+400,)" + kHugeInteger + R"(,{"y":0.5e-400}],"CommandParam1":7})", true,
     [](const auto& r) {
         // 1e400 and the 401-digit integer are past the double range, yet they are accepted under
         // unknown keys as long as they are well formed. The known key after them still reads.
         EXPECT_EQ(r.Command, "x");
         EXPECT_EQ(r.CommandParameter1, 7);
     }},
    {"NumberLikeTextLeftAlone", R"({"Command":"say \"1e400\" -2 \\","DataToSend":"\\u0041"})", true,
     [](const auto& r) {
         EXPECT_EQ(r.Command, R"(say "1e400" -2 \)");
         EXPECT_EQ(r.DataToSend, R"(\u0041)");
     }},
    {"LoneHighSurrogateReadsAsReplacement", R"({"Command":"\ud800"})", true,
     [](const auto& r) { EXPECT_EQ(r.Command, kReplacement); }},
    {"LoneLowSurrogateReadsAsReplacement", R"({"Command":"a\uDC00b"})", true,
     [](const auto& r) { EXPECT_EQ(r.Command, "a" + kReplacement + "b"); }},
    {"HighSurrogateBeforeOtherEscape", R"({"Command":"\ud800\u0041","DataToSend":"\ud800\n"})", true,
     [](const auto& r) {
         // A high surrogate not followed by a low surrogate escape becomes U+FFFD, and whatever
         // follows decodes on its own.
         EXPECT_EQ(r.Command, kReplacement + "A");
         EXPECT_EQ(r.DataToSend, kReplacement + "\n");
     }},
    {"HighSurrogateBeforePlainCharacter", R"({"Command":"\udbffx"})", true,
     [](const auto& r) { EXPECT_EQ(r.Command, kReplacement + "x"); }},
    {"HighSurrogateAtEndOfText", R"({"DataToSend":"ab\uD800"})", true,
     [](const auto& r) { EXPECT_EQ(r.DataToSend, "ab" + kReplacement); }},
    {"SurrogatesOutOfOrder", R"({"Command":"\udc00\ud800","DataToSend":"\ud800\ud83d\ude00"})", true,
     [](const auto& r) {
         // A low surrogate before a high one pairs with nothing, giving two replacements; a high
         // surrogate before a full pair gives one replacement, then the paired character.
         EXPECT_EQ(r.Command, kReplacement + kReplacement);
         EXPECT_EQ(r.DataToSend, kReplacement + "\xF0\x9F\x98\x80");
     }},
    {"SurrogatePairReadsAsOneCharacter", R"({"Command":"\ud83d\ude00","DataToSend":"\uD83D\uDE00!"})", true,
     [](const auto& r) {
         // A valid pair in either hex case becomes a single four-byte UTF-8 character.
         EXPECT_EQ(r.Command, "\xF0\x9F\x98\x80");
         EXPECT_EQ(r.DataToSend, "\xF0\x9F\x98\x80!");
     }},
    {"LoneSurrogateInKeysAndNestedTexts",
     R"({"\ud800":1,"Command\udc00":"x","Commands":[{"Command":"\udfff"}],"Settings":{"Parity":"\ud800"}})", true,
     [](const auto& r) {
         EXPECT_EQ(r.Command, "");
         ASSERT_EQ(r.CommandsFromHmi.size(), 1u);
         EXPECT_EQ(r.CommandsFromHmi[0].Command, kReplacement);
         EXPECT_EQ(r.CommunicationSettings.ModbusParity, kReplacement);
     }},

    {"IntAsStringRejected", R"({"Command":"a","CommandParam1":"1"})", false, expectNothing},
    {"IntAboveInt32Rejected", R"({"Command":"a","CommandParam1":2147483648})", false, expectNothing},
    {"IntBelowInt32Rejected", R"({"CommandParam1":-2147483649})", false, expectNothing},
    {"IntWithFractionRejected", R"({"CommandParam1":1.0})", false, expectNothing},
    {"IntWithExponentRejected", R"({"CommandParam1":1e2})", false, expectNothing},
    {"NumberBeyondDoubleInIntFieldRejected", R"({"Command":"x","CommandParam1":1e400})", false, expectNothing},
    {"IntegerBeyondDoubleInIntFieldRejected", R"({"CommandParam1":)" + kHugeInteger + "}", false, expectNothing},
    {"NumberWithoutFractionDigitsRejected", R"({"Extra":1.})", false, expectNothing},
    {"NumberWithoutExponentDigitsRejected", R"({"Extra":1e+})", false, expectNothing},
    {"NumberWithLeadingZeroRejected", R"({"Extra":01})", false, expectNothing},
    {"BareMinusRejected", R"({"Extra":-})", false, expectNothing},
    {"NumberWithPlusSignRejected", R"({"Extra":+1})", false, expectNothing},
    {"SurrogateBeforeCutEscapeRejected", R"({"Command":"\ud800\u12"})", false, expectNothing},
    {"CutSurrogateEscapeRejected", R"({"Command":"\ud8"})", false, expectNothing},
    {"TextAsNumberRejected", R"({"Command":5})", false, expectNothing},
    {"TextAsBoolRejected", R"({"DataToSend":true})", false, expectNothing},
    {"WrongTypeInUnreadFieldRejected", R"({"Command":"a","ReplyPeriodTick":"x"})", false, expectNothing},
    {"NestedRecordAsArrayRejected", R"({"Settings":[1]})", false, expectNothing},
    {"NestedFieldOutOfRangeRejected", R"({"Settings":{"BaudRate":1e3}})", false, expectNothing},
    {"CommandsAsObjectRejected", R"({"Commands":{"Command":"RHR"}})", false, expectNothing},
    {"CommandsElementNotObjectRejected", R"({"Commands":[1]})", false, expectNothing},
    {"Uint8OutOfRangeRejected", R"({"IoLinkData":{"NewPduOutData":{"DeviceMode":256}}})", false, expectNothing},
    {"NegativeUnsignedRejected", R"({"IoLinkData":{"DeviceId":-1}})", false, expectNothing},
    {"Uint64OverflowRejected", R"({"IoLinkData":{"NewPduOutData":{"Reserve2":18446744073709551616}}})", false,
     expectNothing},
    {"BlockMutexAsNumberRejected", R"({"IoLinkData":{"BlockMutex":1}})", false, expectNothing},
    {"TwoObjectsRejected", R"({"Command":"a"}{"Command":"b"})", false, expectNothing},
    {"TrailingGarbageRejected", R"({"Command":"a"} x)", false, expectNothing},
    {"NulAfterValueRejected", std::string("{\"Command\":\"a\"}\0{", 17), false, expectNothing},
    {"TopLevelArrayRejected", R"([{"Command":"a"}])", false, expectNothing},
    {"TopLevelStringRejected", R"("getRobotStatus")", false, expectNothing},
    {"EmptyMessageRejected", "", false, expectNothing},
    {"CutMessageRejected", R"({"Command":"getRob)", false, expectNothing},
    {"SingleQuoteInsideTextBreaksMessage", R"({"Command":"it's"})", false, expectNothing},
    {"ControlCharacterInTextRejected", "{\"Command\":\"a\x01\"}", false, expectNothing},
};

// Rejected rows enforce further rules. Integer fields take only whole JSON numbers within their
// range, with no quotes, fraction or exponent, and unsigned fields refuse negatives and overflow.
// Every number must follow the JSON grammar even under an unknown key, and each known field must
// have its declared type. The message must be one object or null, followed by nothing but white
// space. The NUL row is 17 bytes: the 15-byte object, a NUL and a brace.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeRequest, testing::ValuesIn(kCases), printCaseName);

// Every field of the IO-Link record with a value of its own, so a key read into
// or written from a neighbour's member shows; the text is what a client sends and
// what a reply carries.
TEST(DecodeRequest, IoLinkDataReadsEveryFieldAndWritesBackTheSameText) {
    // Each decimal equals the hex value set below, for example 10597059 is 0x00A1B2C3 and 4099 is
    // 0x1003, so a value read into the wrong member shows as a mismatch.
    const std::string text =
        R"({"DeviceId":10597059,"VendorId":258,"ProductId":"PROD-7","StatusWord":4099,"Diagnosis":516,)"
        R"("ActualPosition":773,"ControlWord":1030,"DeviceMode":7,"WorkpieceNr":8,"PositionTolerance":9,)"
        R"("GripForce":10,"DriveVelocity":11,"BasePosition":3085,"ShiftPosition":3599,"TeachPosition":4113,)"
        R"("WorkPosition":4627,"BlockMutex":null,"NewPduOutDataFlag":20,"NewPduOutData":{"ControlWord":5398,)"
        R"("DeviceMode":23,"WorkpieceNr":24,"Reserve":25,"PositionTolerance":26,"GripForce":27,"DriveVelocity":28,)"
        R"("BasePosition":7454,"ShiftPosition":7968,"TeachPosition":8482,"WorkPosition":8996,)"
        R"("Reserve1":2676870081961143084,"Reserve2":17434265340928784376},"ManualControlAllowed":45,)"
        R"("IoLinkDeviceModeFlag":46,"IoLinkDaemonAndPortStatus":3092529,"DevicePortDeviceId":3289908})";
    krelioTypes::IolDataStorageStruct expected;
    expected.DeviceId = 0x00A1B2C3;
    expected.VendorId = 0x0102;
    expected.ProductId = "PROD-7";
    expected.StatusWord = 0x1003;
    expected.Diagnosis = 0x0204;
    expected.ActualPosition = 0x0305;
    expected.ControlWord = 0x0406;
    expected.DeviceMode = 0x07;
    expected.WorkpieceNr = 0x08;
    expected.PositionTolerance = 0x09;
    expected.GripForce = 0x0A;
    expected.DriveVelocity = 0x0B;
    expected.BasePosition = 0x0C0D;
    expected.ShiftPosition = 0x0E0F;
    expected.TeachPosition = 0x1011;
    expected.WorkPosition = 0x1213;
    expected.NewPduOutDataFlag = 0x14;
    // Brace initialisation assigns these thirteen values in declaration order, the same order the
    // nested keys take in the text.
    expected.NewPduOutData = {0x1516,
                              0x17,
                              0x18,
                              0x19,
                              0x1A,
                              0x1B,
                              0x1C,
                              0x1D1E,
                              0x1F20,
                              0x2122,
                              0x2324,
                              0x25262728292A2B2Cull,
                              0xF1F2F3F4F5F6F7F8ull};
    expected.ManualControlAllowed = 0x2D;
    expected.IoLinkDeviceModeFlag = 0x2E;
    expected.IoLinkDaemonAndPortStatus = 0x002F3031;
    expected.DevicePortDeviceId = 0x00323334;

    // The record sits under the IoLinkData key, which fills the request's IolData member.
    auto decoded = decodeCommandRequest(R"({"IoLinkData":)" + text + "}");
    ASSERT_TRUE(decoded.ok()) << decoded.error.text();
    EXPECT_EQ(decoded.value.IolData, expected);
    // Encoding the expected record must give back the very text decoded, so the writer's key names
    // and order match the reader's.
    EXPECT_EQ(encodeJson(expected).value, text);
}

TEST(DecodeRequest, SurvivesDeepNesting) {
    // 20000 nested arrays under an unknown key must come back as a failure, with the process
    // surviving it; 500 levels followed by a known key must still decode.
    std::string deep = "{\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
    auto result = decodeCommandRequest(deep);
    EXPECT_FALSE(result.ok());
    std::string nested = "{\"x\":" + std::string(500, '[') + std::string(500, ']') + ",\"Command\":\"a\"}";
    auto ok = decodeCommandRequest(nested);
    ASSERT_TRUE(ok.ok()) << ok.error.text();
    EXPECT_EQ(ok.value.Command, "a");
}

}  // namespace
