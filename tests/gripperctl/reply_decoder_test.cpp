/*
 * Checks that decodeReply turns a reply's raw bytes, read under the ReplyForm the client expected,
 * into text for people, a one-line JSON for scripts, and an Outcome. Keep-alive lines come back in
 * progress, apart from the final text, and the table test joins them in that order. The bytes need
 * not match the form asked for: a refusal or the not-handled record may come where JSON or an
 * action is due, and these must still decode as a plain failure. The last test gives each
 * state-record word its own value so a field taken from the wrong offset shows.
 */
#include "reply_decoder.h"

#include <gtest/gtest.h>

#include "hex_bytes.h"

using namespace gripperd::ctl;
using gripperd::testing::fromHex;

namespace {

// Replies as the daemon writes them: the forms of every command, and the other
// forms a command can get instead (a refusal, the "not handled" record).
const std::string kStoreRecord = fromHex(
    "0100420F 00020406 000001A5 00001003 00000000 00000FA0 00000001 00000003 00000064"
    "0000002C 00000032 00000064 0000006E 00000F96 00000FA0 00600042 00020406");
// A four-byte flags word and 64 zero bytes, 68 bytes in all, the same length as kStoreRecord with
// its 17 words of 4 bytes.
const std::string kUnhandledRecord = fromHex("80000000") + std::string(64, '\0');
// Ends in a line feed, as the daemon ends its JSON. 1.5 checks that numbers are printed as sent
// and not reformatted.
const std::string kSettingsJson =
    R"({"Command":"getRobotSettings","ResponseSuccess":"1","RobotPowerOn":1,"SerialCommRxIdle":1.5,)"
    R"("ToolOutputVoltage":24})"
    "\n";
// ResponseSuccess is "1" here, yet the expected outcome is Failed with "unknown command", so a
// success field alone does not give an ok result.
const std::string kUnknownJson =
    R"({"Command":"nothing","ResponseSuccess":"1","FailMessage":"","ResponseData":{"TextData":"text",)"
    R"("HexData":"0002","Num32Data":0,"Unum32Data":0}})"
    "\n";
// Overall ResponseSuccess "0" makes the outcome Failed although the first sub-command succeeded.
// The third sub-response, all empty strings, is shown as "not run".
const std::string kBatchJson =
    R"({"Command":"mbCommands","FailMessage":"Error in executeSetOfCommands: unknown command","ResponseData":)"
    R"({"HexData":"","Num32Data":0,"TextData":"","Unum32Data":0},"ResponseSuccess":"0","ResponseTime":41,)"
    R"("RobotControlMode":7,"RobotProgramRunning":0,"SetOfResponses":[{"Command":"RIR","ResponseSuccess":"1",)"
    R"("ResponseData":{"HexData":"03240000"}},{"Command":"WHR","ResponseSuccess":"0","FailMessage":)"
    R"("Error in Client.WriteHoldingRegisters","ResponseData":{"TextData":"i/o timeout","HexData":"00020000"}},)"
    R"({"Command":"","ResponseSuccess":"","FailMessage":"","ResponseData":{"HexData":""}}],"Timestamp":1})"
    "\n";
// RHR with empty HexData prints "no data stored" and still leaves the outcome Success.
const std::string kStatusJson =
    R"({"Command":"getRobotStatus","FailMessage":"","ResponseSuccess":"1","RobotControlMode":0,)"
    R"("RobotProgramRunning":1,"SetOfResponses":[{"Command":"RIR","ResponseSuccess":"1","ResponseData":)"
    R"({"HexData":"00010000"}},{"Command":"RHR","ResponseSuccess":"1","ResponseData":{"HexData":""}}]})"
    "\n";

// A check's packet carries the status word's second register first.
const std::string kKeepAliveGripped = fromHex("00000000 00000022 00000000 00000000");  // status 0x00220000

// One row of the table below: a name for SCOPED_TRACE, the form the decoder is told to expect, the
// bytes received, and the outcome and joined text it must give.
struct Case {
    const char* name;
    ReplyForm form;
    std::string bytes;
    Outcome outcome;
    std::string text;  // keep-alive lines first, then the rest
};

// In this table, ProtocolError comes only from bytes that fit no known form: unknown flags, a
// check with no last packet, too few state groups, cut-off JSON, or no bytes at all. Refusals,
// unmet checks and not-stored acks are Failed. The unknown-flags message lists all 16 bytes. In
// JsonCutOff, offset 30 is the input's length: 1 for the brace, 9 for "Command", 1 for the colon,
// 18 for the value and 1 for the comma. A first-generation read failure and the refusal after it
// give one result line.
const Case kCases[] = {
    {"ActionOkNamesCommandWordBits", ReplyForm::Action, fromHex("01000000 00000A00 00000000 00000000"),
     Outcome::Success,
     "result        ok (flags 0x01)\n"
     "command word  0x000A0000  GRIP MOTOR_ON  workpiece 0\n"},
    {"ActionOkWithWorkpiece", ReplyForm::Action, fromHex("01000000 00000005 00000000 00000000"), Outcome::Success,
     "result        ok (flags 0x01)\n"
     "command word  0x05000000  -  workpiece 5\n"},
    {"ActionFailed", ReplyForm::Action, fromHex("81000000 00000000 00000000 00000000"), Outcome::Failed,
     "result        failed (flags 0x81): the daemon could not read or write the command word\n"},
    {"ActionRefused", ReplyForm::Action, fromHex("80000000 00000000 00000000 00000000"), Outcome::Failed,
     "result        refused (flags 0x80): the daemon did not run the command\n"},
    {"RefusalWhereJsonIsDue", ReplyForm::Json, fromHex("80000000 00000000 00000000 00000000"), Outcome::Failed,
     "result        refused (flags 0x80): the daemon did not run the command\n"},
    {"ActionWithUnknownFlagsIsProtocolError", ReplyForm::Action, fromHex("07000000 00000000 00000000 00000000"),
     Outcome::ProtocolError,
     "unknown flags 0x07 in a feedback packet: 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"},
    {"FirstGenerationCheckStreamMet", ReplyForm::Check,
     kKeepAliveGripped + kKeepAliveGripped + fromHex("01000000 00000324 00000000 00000000"), Outcome::Success,
     "waiting       status word 0x00220000  IS_GRIPED/IS_PART_PRESENT MOTOR_ON  workpiece 0\n"
     "waiting       status word 0x00220000  IS_GRIPED/IS_PART_PRESENT MOTOR_ON  workpiece 0\n"
     "result        met (flags 0x01 CONDITION_MET): the condition holds\n"
     "status word   0x03240000  IS_CLOSED MOTOR_ON  workpiece 3\n"},
    {"FirstGenerationOneLookNotMet", ReplyForm::Check, fromHex("02000000 00000001 00000000 00000000"), Outcome::Failed,
     "result        not met (flags 0x02 ONE_SHOT_ENDED): not met at the one look\n"
     "status word   0x00010000  IS_RELEASED/IS_PART_DETACH  workpiece 0\n"},
    {"FirstGenerationReadFailureAndRefusal", ReplyForm::Check,
     fromHex("80000000 00000000 00000000 00000000 80000000 00000000 00000000 00000000"), Outcome::Failed,
     "result        read failed (flags 0x80 READ_FAILED): the daemon could not read the status word, or did not "
     "run the check\n"},
    {"SecondGenerationTimedOutShowsNoStatusOfItsOwn", ReplyForm::CheckV2,
     kKeepAliveGripped + fromHex("04000000 00000000 00000000 00000000"), Outcome::Failed,
     "waiting       status word 0x00220000  IS_GRIPED/IS_PART_PRESENT MOTOR_ON  workpiece 0\n"
     "result        timed out (flags 0x04 TIMEOUT): not met within the time-out\n"},
    {"CheckWithUnknownFlagsIsProtocolError", ReplyForm::CheckV2, fromHex("40000000 00000000 00000000 00000000"),
     Outcome::ProtocolError,
     "unknown flags 0x40 in a check's packet: 40 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"},
    {"CheckCutOffBeforeItsLastPacket", ReplyForm::Check, kKeepAliveGripped, Outcome::ProtocolError,
     "the check's reply ended before its last packet\n"},
    {"StoreRecordAsNamedFields", ReplyForm::StateRecord, kStoreRecord, Outcome::Success,
     "FeedbackFlags              0x0100420F\n"
     "  from store               yes\n"
     "  not handled              no\n"
     "  device-mode flag         66 IOLINK_RUN\n"
     "  permissions              POWER_ON PROGRAM_RUN TOOL_VOLTAGE_24V TOOL_COM_ENABLED\n"
     "DeviceId                   132102 (0x020406)\n"
     "VendorId                   421 (0x01A5)\n"
     "StatusWord                 0x1003  HOMING_OK MOTOR_ON DATA_OK\n"
     "Diagnosis                  0\n"
     "ActualPosition             4000\n"
     "ControlWord                1\n"
     "DeviceMode                 3\n"
     "PositionTolerance          100\n"
     "GripForce                  44\n"
     "DriveVelocity              50\n"
     "BasePosition               100\n"
     "ShiftPosition              110\n"
     "TeachPosition              3990\n"
     "WorkPosition               4000\n"
     "IoLinkDaemonAndPortStatus  0x00600042\n"
     "  daemon flag              96 DAEMON_RUNS_IOLINK\n"
     "  port error code          0 NO_ERROR\n"
     "  port status              66 IOLINK_RUN\n"
     "DevicePortDeviceId         132102 (0x020406)\n"},
    {"UnhandledRecord", ReplyForm::StateRecord, kUnhandledRecord, Outcome::Failed,
     "result        not handled (FeedbackFlags 0x80000000): the daemon does not know the command on this port, "
     "or could not read the IO-Link state\n"},
    {"UnhandledRecordWhereAnActionIsDue", ReplyForm::Action, kUnhandledRecord, Outcome::Failed,
     "result        not handled (FeedbackFlags 0x80000000): the daemon does not know the command on this port, "
     "or could not read the IO-Link state\n"},
    {"StateText", ReplyForm::StateText, ">1<>62<>100<>44<>50<>100<>110<>3990<>4000<>END<", Outcome::Success,
     "ControlWord        1\n"
     "DeviceMode         62\n"
     "PositionTolerance  100\n"
     "GripForce          44\n"
     "DriveVelocity      50\n"
     "BasePosition       100\n"
     "ShiftPosition      110\n"
     "TeachPosition      3990\n"
     "WorkPosition       4000\n"},
    {"StateTextWithoutState", ReplyForm::StateText, ">END<", Outcome::Failed,
     "result        no state (>END< alone): the daemon could not copy the IO-Link store\n"},
    {"StateTextWithTooFewGroups", ReplyForm::StateText, ">1<>62<>END<", Outcome::ProtocolError,
     "not a state text (2 groups, not 9): >1<>62<>END<\n"},
    {"AckStored", ReplyForm::Ack, fromHex("01000000"), Outcome::Success,
     "result        stored (01 00 00 00): the IO-Link thread sends the block in its next cycle\n"},
    {"AckNotStored", ReplyForm::Ack, fromHex("81000000"), Outcome::Failed,
     "result        not stored (81 00 00 00): the IO-Link store could not be had\n"},
    {"JsonPrettyPrintedWithNumbersAsSent", ReplyForm::Json, kSettingsJson, Outcome::Success,
     "{\n"
     "  \"Command\": \"getRobotSettings\",\n"
     "  \"ResponseSuccess\": \"1\",\n"
     "  \"RobotPowerOn\": 1,\n"
     "  \"SerialCommRxIdle\": 1.5,\n"
     "  \"ToolOutputVoltage\": 24\n"
     "}\n"
     "result        ok\n"},
    {"JsonUnknownCommand", ReplyForm::Json, kUnknownJson, Outcome::Failed,
     "{\n"
     "  \"Command\": \"nothing\",\n"
     "  \"ResponseSuccess\": \"1\",\n"
     "  \"FailMessage\": \"\",\n"
     "  \"ResponseData\": {\n"
     "    \"TextData\": \"text\",\n"
     "    \"HexData\": \"0002\",\n"
     "    \"Num32Data\": 0,\n"
     "    \"Unum32Data\": 0\n"
     "  }\n"
     "}\n"
     "result        unknown command: the daemon does not know \"nothing\" on this port\n"},
    // The lines say what the batch did; its JSON is only shown on request.
    {"JsonBatchNamesWordsAndFailedSubCommand", ReplyForm::Json, kBatchJson, Outcome::Failed,
     "RIR #1        status word 0x03240000  IS_CLOSED MOTOR_ON  workpiece 3\n"
     "WHR #2        failed (ResponseSuccess \"0\"): Error in Client.WriteHoldingRegisters: i/o timeout\n"
     "WHR #2        command word 0x00020000  GRIP  workpiece 0\n"
     "? #3          not run (the daemon left its record empty)\n"
     "robot         RobotProgramRunning 0  RobotControlMode 7\n"
     "result        failed (ResponseSuccess \"0\"): Error in executeSetOfCommands: unknown command\n"},
    {"JsonStatusWithNoDataStored", ReplyForm::Json, kStatusJson, Outcome::Success,
     "RIR #1        status word 0x00010000  IS_RELEASED/IS_PART_DETACH  workpiece 0\n"
     "RHR #2        no data stored\n"
     "robot         RobotProgramRunning 1  RobotControlMode 0\n"
     "result        ok\n"},
    {"JsonCutOff", ReplyForm::Json, "{\"Command\":\"getRobotSettings\",", Outcome::ProtocolError,
     "the reply is not JSON (json: Missing a name for object member. (at offset 30)): "
     "{\"Command\":\"getRobotSettings\",\n"},
    {"NoReply", ReplyForm::Json, "", Outcome::ProtocolError,
     "no reply: the daemon closed the connection without answering\n"},
};

TEST(ReplyDecoder, DecodesEveryReplyFormForPeople) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Bytes holding several packets, as in the check streams, go to the decoder in one string,
        // and each case decodes on its own.
        const Decoded d = decodeReply(c.form, c.bytes);
        std::string text;
        for (const std::string& line : d.progress) text += line;
        // Progress goes first: each keep-alive gives one "waiting" line, in the order received,
        // before the result and the status word.
        EXPECT_EQ(text + d.text, c.text);
        EXPECT_EQ(d.outcome, c.outcome);
    }
}

// The json field is one line with no line feed and a fixed key order, and ok is true on Success. A
// failed JSON reply and a protocol error carry their reason in error; forms with a result key name
// it there instead.
TEST(ReplyDecoder, JsonFormForScripts) {
    const struct {
        const char* name;
        ReplyForm form;
        std::string bytes;
        std::string json;
    } cases[] = {
        {"Action", ReplyForm::Action, fromHex("01000000 00000A00 00000000 00000000"),
         R"({"reply":"action","ok":true,"result":"ok","flags":1,"commandWord":655360,)"
         R"("commandWordBits":["GRIP","MOTOR_ON"],"workpiece":0})"},
        {"Check", ReplyForm::Check, kKeepAliveGripped + fromHex("05000000 00000324 00000000 00000000"),
         R"({"reply":"check","ok":true,"result":"met","flags":5,"flagNames":["CONDITION_MET","TIMEOUT"],)"
         R"("statusWord":52690944,"statusWordBits":["IS_CLOSED","MOTOR_ON"],"workpiece":3,"keepAlives":[)"
         R"({"statusWord":2228224,"statusWordBits":["IS_GRIPED/IS_PART_PRESENT","MOTOR_ON"],"workpiece":0}]})"},
        {"StoreRecord", ReplyForm::StateRecord, kStoreRecord,
         R"({"reply":"state record","ok":true,"fields":{"FeedbackFlags":16794127,"DeviceId":132102,)"
         R"("VendorId":421,"StatusWord":4099,"Diagnosis":0,"ActualPosition":4000,"ControlWord":1,"DeviceMode":3,)"
         R"("PositionTolerance":100,"GripForce":44,"DriveVelocity":50,"BasePosition":100,"ShiftPosition":110,)"
         R"("TeachPosition":3990,"WorkPosition":4000,"IoLinkDaemonAndPortStatus":6291522,)"
         R"("DevicePortDeviceId":132102},"feedbackFlags":{"fromStore":true,"notHandled":false,)"
         R"("deviceModeFlag":66,"deviceModeFlagName":"IOLINK_RUN","permissions":["POWER_ON","PROGRAM_RUN",)"
         R"("TOOL_VOLTAGE_24V","TOOL_COM_ENABLED"]},"statusWordBits":["HOMING_OK","MOTOR_ON","DATA_OK"],)"
         R"("daemonAndPortStatus":{"daemonFlag":96,"daemonFlagName":"DAEMON_RUNS_IOLINK","portErrorCode":0,)"
         R"("portErrorCodeName":"NO_ERROR","portStatus":66,"portStatusName":"IOLINK_RUN"}})"},
        {"StateText", ReplyForm::StateText, ">1<>62<>100<>44<>50<>100<>110<>3990<>4000<>END<",
         R"({"reply":"state text","ok":true,"fields":{"ControlWord":1,"DeviceMode":62,"PositionTolerance":100,)"
         R"("GripForce":44,"DriveVelocity":50,"BasePosition":100,"ShiftPosition":110,"TeachPosition":3990,)"
         R"("WorkPosition":4000}})"},
        {"Ack", ReplyForm::Ack, fromHex("81000000"), R"({"reply":"ack","ok":false,"result":"not stored","flags":129})"},
        {"JsonKeepsTheReplyAsSent", ReplyForm::Json, kSettingsJson,
         R"({"reply":"json","ok":true,"response":{"Command":"getRobotSettings","ResponseSuccess":"1",)"
         R"("RobotPowerOn":1,"SerialCommRxIdle":1.5,"ToolOutputVoltage":24}})"},
        {"JsonFailureCarriesItsReason", ReplyForm::Json, kUnknownJson,
         R"({"reply":"json","ok":false,"error":"unknown command: the daemon does not know \"nothing\" on this port",)"
         R"("response":{"Command":"nothing","ResponseSuccess":"1","FailMessage":"","ResponseData":{"TextData":"text",)"
         R"("HexData":"0002","Num32Data":0,"Unum32Data":0}}})"},
        {"ProtocolError", ReplyForm::StateText, ">1<>END<",
         R"({"reply":"error","ok":false,"error":"not a state text (1 group, not 9): \u003e1\u003c\u003eEND\u003c"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole line is compared, so key order and number format are fixed by this test.
        EXPECT_EQ(decodeReply(c.form, c.bytes).json, c.json);
    }
}

// Every word of its own value, so a name put on its neighbour's word shows.
TEST(ReplyDecoder, StateRecordNamesEachWordInOrder) {
    // No two words share a value. For example, 00000102 must come out as VendorId 258 (0x102),
    // 00000305 as ActualPosition 773, and 00001003 as StatusWord 4099, the same as in
    // kStoreRecord.
    const std::string record = fromHex(
        "01002E2D 00A1B2C3 00000102 00001003 00000204 00000305 00000406 00000007 00000009"
        "0000000A 0000000B 00000C0D 00000E0F 00001011 00001213 002F3031 00323334");
    // Only the json form is read, since it gives every field as one plain decimal number.
    const std::string json = decodeReply(ReplyForm::StateRecord, record).json;
    // A substring search: only the fields object is checked here, not the flag names or bit lists
    // around it.
    EXPECT_NE(json.find(R"("fields":{"FeedbackFlags":16789037,"DeviceId":10597059,"VendorId":258,"StatusWord":4099,)"
                        R"("Diagnosis":516,"ActualPosition":773,"ControlWord":1030,"DeviceMode":7,)"
                        R"("PositionTolerance":9,"GripForce":10,"DriveVelocity":11,"BasePosition":3085,)"
                        R"("ShiftPosition":3599,"TeachPosition":4113,"WorkPosition":4627,)"
                        R"("IoLinkDaemonAndPortStatus":3092529,"DevicePortDeviceId":3289908})"),
              std::string::npos)
        << json;
}

}  // namespace
