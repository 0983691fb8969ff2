/*
 * Tests the iolHub command handler. Each case decodes a JSON request and runs
 * executeIolHubCommandK against a fresh DaemonState and a RecordingConnection. It then checks the
 * one write produced and the iolDataStorage left behind. Plain names answer with a JSON document,
 * _Num names with packed bytes and _Str names with a text of values between > and <. The cases
 * cover exact reply layout, which commands store the NewPduOutData block and raise its flag, names
 * left to the dispatcher, zero-byte escaping, and replies when the storage lock is already held.
 */
#include "iolink/iol_commands.h"

#include <gtest/gtest.h>

#include "every_field_set.h"
#include "hmi/request_decoder.h"
#include "recording_connection.h"
#include "unchecked_unlock.h"

using namespace gripperd;
using namespace krelioTypes;
using gripperd::testing::RecordingConnection;

// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace iol_commands_test {
namespace {

// Each test builds its own fixture, so the store starts default-constructed and no writes are
// recorded.
struct Fixture {
    DaemonState state;
    RecordingConnection conn;

    // Runs the request given as JSON text.
    iolink::Handled run(const std::string& json) {
        auto request = hmi::decodeCommandRequest(json);
        // A decode failure is only reported; the handler still runs on whatever request.value
        // holds.
        EXPECT_TRUE(request.ok()) << request.error.text();
        return iolink::executeIolHubCommandK(state, request.value, conn);
    }
    // Expects exactly one write; with none it returns an empty string, so the comparison fails
    // instead of reading front() of an empty list.
    std::string onlyWrite() const {
        const auto writes = conn.writes();
        EXPECT_EQ(writes.size(), 1u);
        return writes.empty() ? std::string() : writes.front();
    }
};

std::string command(const std::string& name, const std::string& rest = "") {
    // Any rest must begin with a comma. For example, command("x", R"(,"A":1)") gives
    // {"Command":"x","A":1}.
    return R"({"Command":")" + name + "\"" + rest + "}";
}

// The whole JSON reply for a zero store, apart from the response time.
TEST(IolHubCommands, ViewReplyCarriesTheWholeStoreByteExactly) {
    Fixture f;
    ASSERT_EQ(f.run(command("iolHub_openView")), iolink::Handled::yes);
    std::string reply = f.onlyWrite();
    const std::string timeKey = "\"ResponseTime\":";
    // The response time differs between runs, so its value is replaced by T up to the next comma:
    // "ResponseTime":123, becomes "ResponseTime":T,.
    const size_t at = reply.find(timeKey);
    ASSERT_NE(at, std::string::npos) << reply;
    const size_t end = reply.find(',', at);
    reply.replace(at + timeKey.size(), end - at - timeKey.size(), "T");
    EXPECT_EQ(reply,
              R"({"Command":"iolHub_openView","Timestamp":0,"ResponseTime":T,"ResponseSuccess":"-1","FailMessage":"",)"
              R"("ResponseData":{"TextData":"txt","HexData":"0120","Num32Data":0,"Unum32Data":0},)"
              R"("IolData":{"DeviceId":0,"VendorId":0,"ProductId":"","StatusWord":0,"Diagnosis":0,)"
              R"("ActualPosition":0,"ControlWord":0,"DeviceMode":0,"WorkpieceNr":0,"PositionTolerance":0,)"
              R"("GripForce":0,"DriveVelocity":0,"BasePosition":0,"ShiftPosition":0,"TeachPosition":0,)"
              R"("WorkPosition":0,"BlockMutex":{},"NewPduOutDataFlag":0,"NewPduOutData":{"ControlWord":0,)"
              R"("DeviceMode":0,"WorkpieceNr":0,"Reserve":0,"PositionTolerance":0,"GripForce":0,"DriveVelocity":0,)"
              R"("BasePosition":0,"ShiftPosition":0,"TeachPosition":0,"WorkPosition":0,"Reserve1":0,"Reserve2":0},)"
              R"("ManualControlAllowed":0,"IoLinkDeviceModeFlag":0,"IoLinkDaemonAndPortStatus":0,)"
              R"("DevicePortDeviceId":0}})"
              "\n");
}

TEST(IolHubCommands, JsonCommandsAnswerTheirCodesAndStoreTheirBlocks) {
    struct Case {
        const char* name;
        const char* success;
        const char* hex;
        bool stores;
    };
    // Each row gives the expected ResponseSuccess and HexData. The stores field marks the commands
    // that copy the request's block into the store.
    const Case cases[] = {
        {"iolHub_openView", "-1", "0120", false},         {"iolHub_closeView", "-1", "0120", false},
        {"iolHub_getGripperType", "1", "0120", false},    {"iolHub_getGripperState", "1", "0121", false},
        {"iolHub_doGripperMoveToMax", "1", "0121", true}, {"iolHub_doGripperMoveToMin", "1", "0121", true},
        {"iolHub_setNewProcessData", "1", "0122", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Every command gets the same IoLinkData, so the rows that do not store prove that they
        // ignore it.
        ASSERT_EQ(f.run(command(c.name, R"(,"IoLinkData":{"NewPduOutData":{"ControlWord":1,"DeviceMode":62}})")),
                  iolink::Handled::yes);
        const std::string reply = f.onlyWrite();
        EXPECT_NE(reply.find(std::string("\"ResponseSuccess\":\"") + c.success + "\""), std::string::npos) << reply;
        EXPECT_NE(reply.find(std::string("\"HexData\":\"") + c.hex + "\""), std::string::npos) << reply;
        const IolDataStorageStruct& s = f.state.iolDataStorage;
        if (c.stores) {
            IolProcessDataOutStruct expected;
            expected.ControlWord = 1;
            expected.DeviceMode = 62;
            EXPECT_EQ(s.NewPduOutData, expected);
            EXPECT_EQ(s.NewPduOutDataFlag, 1);
            // The reply shows the store after the action.
            EXPECT_NE(reply.find(R"("NewPduOutDataFlag":1,"NewPduOutData":{"ControlWord":1,"DeviceMode":62,)"),
                      std::string::npos)
                << reply;
        } else {
            // Without storing, both the flag and the block stay at their defaults.
            EXPECT_EQ(s.NewPduOutDataFlag, 0);
            EXPECT_EQ(s.NewPduOutData, IolProcessDataOutStruct{});
        }
    }
}

TEST(IolHubCommands, BlockCommandWithoutDataStoresAZeroBlockThatWaits) {
    Fixture f;
    f.state.iolDataStorage.NewPduOutData.WorkPosition = 4000;  // an older block is replaced whole
    ASSERT_EQ(f.run(command("iolHub_setNewProcessData_Num")), iolink::Handled::yes);
    // Four bytes in all: 0x01 followed by three zero bytes.
    EXPECT_EQ(f.onlyWrite(), std::string("\x01\x00\x00\x00", 4));
    // The request carries no IoLinkData, so the stored block equals a default one and the preset
    // WorkPosition is gone.
    EXPECT_EQ(f.state.iolDataStorage.NewPduOutData, IolProcessDataOutStruct{});
    EXPECT_EQ(f.state.iolDataStorage.NewPduOutDataFlag, 1);
}

// Every field with a value of its own, so a word taken from a neighbouring field
// shows; the packed first word carries the device-mode flag and the permissions.
TEST(IolHubCommands, StateRecordCarriesEveryFieldInOrder) {
    Fixture f;
    // The store's existing BlockMutex is passed in, and every other field gets a distinct value.
    f.state.iolDataStorage = gripperd::testing::everyFieldSet(f.state.iolDataStorage.BlockMutex);
    ASSERT_EQ(f.run(command("iolHub_getGripperState_Num")), iolink::Handled::yes);
    // The 68-byte record is compared whole, so a field that is misplaced, has the wrong width or
    // is missing changes the result.
    const std::string expected(
        "\x01\x00\x2E\x2D\x00\xA1\xB2\xC3\x00\x00\x01\x02\x00\x00\x10\x03"
        "\x00\x00\x02\x04\x00\x00\x03\x05\x00\x00\x04\x06\x00\x00\x00\x07"
        "\x00\x00\x00\x09\x00\x00\x00\x0A\x00\x00\x00\x0B\x00\x00\x0C\x0D"
        "\x00\x00\x0E\x0F\x00\x00\x10\x11\x00\x00\x12\x13\x00\x2F\x30\x31"
        "\x00\x32\x33\x34",
        68);
    EXPECT_EQ(f.onlyWrite(), expected);
}

TEST(IolHubCommands, StateTextListsTheOutputFields) {
    Fixture zero;
    ASSERT_EQ(zero.run(command("iolHub_getGripperState_Str")), iolink::Handled::yes);
    // Nine zero values of three characters each plus ">END<" give 27 + 5 = 32 characters.
    EXPECT_EQ(zero.onlyWrite(), ">0<>0<>0<>0<>0<>0<>0<>0<>0<>END<");
    EXPECT_EQ(zero.onlyWrite().size(), 32u);

    Fixture f;
    IolDataStorageStruct& s = f.state.iolDataStorage;
    s.ControlWord = 1;
    s.DeviceMode = 62;
    s.WorkpieceNr = 5;  // not part of the text
    s.PositionTolerance = 100;
    s.GripForce = 44;
    s.DriveVelocity = 50;
    s.BasePosition = 105;
    s.ShiftPosition = 110;
    s.TeachPosition = 3990;
    // At the top of its range, WorkPosition must print as 65535.
    s.WorkPosition = 65535;
    ASSERT_EQ(f.run(command("iolHub_getGripperState_Str")), iolink::Handled::yes);
    EXPECT_EQ(f.onlyWrite(), ">1<>62<>100<>44<>50<>105<>110<>3990<>65535<>END<");
}

TEST(IolHubCommands, NamesOutsideTheTableAreLeftToTheDispatcher) {
    // Each name differs from the table by case, suffix case, a missing tail, a trailing space,
    // another hub prefix or emptiness. None may reply or touch the store.
    for (const char* name : {"iolHub_openview", "IOLHUB_OPENVIEW", "iolHub_getGripperState_num", "iolHub_",
                             "iolHub_setNewProcessData ", "serialHub_S_Grip", ""}) {
        SCOPED_TRACE(name);
        Fixture f;
        EXPECT_EQ(f.run(command(name, R"(,"IoLinkData":{"NewPduOutData":{"ControlWord":1}})")), iolink::Handled::no);
        EXPECT_TRUE(f.conn.writes().empty());
        EXPECT_EQ(f.state.iolDataStorage.NewPduOutDataFlag, 0);
    }
}

TEST(IolHubCommands, ProductIdZeroBytesAreEscaped) {
    Fixture f;
    // Building the string with an explicit length of 4 keeps the two embedded zero bytes.
    f.state.iolDataStorage.ProductId = std::string("AB\0\0", 4);
    ASSERT_EQ(f.run(command("iolHub_getGripperState")), iolink::Handled::yes);
    EXPECT_NE(f.onlyWrite().find(R"("ProductId":"AB\u0000\u0000")"), std::string::npos) << f.onlyWrite();
}

// When the store cannot be had, no reply may claim that a block was stored or
// show a store that was not read.
TEST(IolHubCommands, StoreThatCannotBeHadIsReportedNotFaked) {
    struct Case {
        const char* name;
        std::string expected;  // empty: a JSON failure reply
    };
    // Each command in the table replies in its own format. The _Num replies keep their length but
    // differ from a success reply in the first byte.
    const Case cases[] = {
        {"iolHub_setNewProcessData", ""},
        {"iolHub_setNewProcessData_Num", std::string("\x81\x00\x00\x00", 4)},
        {"iolHub_getGripperState_Num", std::string("\x80", 1) + std::string(67, '\0')},
        {"iolHub_getGripperState_Str", ">END<"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The test takes the lock first, so the handler's own attempt to lock the store times out.
        ASSERT_TRUE(f.state.iolDataStorageLock.TryLock(std::chrono::nanoseconds(10)));  // held elsewhere
        ASSERT_EQ(f.run(command(c.name, R"(,"IoLinkData":{"NewPduOutData":{"ControlWord":1}})")), iolink::Handled::yes);
        // The lock is released once the run returns and before the reply and store are checked.
        unlockUnchecked(f.state.iolDataStorageLock);
        const std::string reply = f.onlyWrite();
        if (c.expected.empty()) {
            EXPECT_NE(reply.find(R"("ResponseSuccess":"0","FailMessage":"iolDataStorage: lock not acquired in time")"),
                      std::string::npos)
                << reply;
        } else {
            EXPECT_EQ(reply, c.expected);
        }
        // In every case the flag stays 0, because no block was stored.
        EXPECT_EQ(f.state.iolDataStorage.NewPduOutDataFlag, 0);
    }
}

}  // namespace
}  // namespace iol_commands_test
