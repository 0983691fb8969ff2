#include "iolink/iol_commands.h"

#include <gtest/gtest.h>

#include "hmi/request_decoder.h"
#include "recording_connection.h"
#include "unchecked_unlock.h"

using namespace gripperd;
using namespace krelioTypes;
using gripperd::testing::RecordingConnection;

namespace {

struct Fixture {
    DaemonState state;
    RecordingConnection conn;

    // Runs the request given as JSON text; true when it was left unhandled.
    bool run(const std::string& json) {
        auto request = hmi::decodeCommandRequest(json);
        EXPECT_TRUE(request.ok()) << request.error.text();
        return iolink::executeIolHubCommandK(state, request.value, conn);
    }
    std::string onlyWrite() const {
        const auto writes = conn.writes();
        EXPECT_EQ(writes.size(), 1u);
        return writes.empty() ? std::string() : writes.front();
    }
};

std::string command(const std::string& name, const std::string& rest = "") {
    return R"({"Command":")" + name + "\"" + rest + "}";
}

// The whole JSON reply for a zero store, apart from the response time.
TEST(IolHubCommands, ViewReplyCarriesTheWholeStoreByteExactly) {
    Fixture f;
    ASSERT_FALSE(f.run(command("iolHub_openView")));
    std::string reply = f.onlyWrite();
    const std::string timeKey = "\"ResponseTime\":";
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
    const Case cases[] = {
        {"iolHub_openView", "-1", "0120", false},         {"iolHub_closeView", "-1", "0120", false},
        {"iolHub_getGripperType", "1", "0120", false},    {"iolHub_getGripperState", "1", "0121", false},
        {"iolHub_doGripperMoveToMax", "1", "0121", true}, {"iolHub_doGripperMoveToMin", "1", "0121", true},
        {"iolHub_setNewProcessData", "1", "0122", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_FALSE(f.run(command(c.name, R"(,"IoLinkData":{"NewPduOutData":{"ControlWord":1,"DeviceMode":62}})")));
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
            EXPECT_EQ(s.NewPduOutDataFlag, 0);
            EXPECT_EQ(s.NewPduOutData, IolProcessDataOutStruct{});
        }
    }
}

TEST(IolHubCommands, BlockCommandWithoutDataStoresAZeroBlockThatWaits) {
    Fixture f;
    f.state.iolDataStorage.NewPduOutData.WorkPosition = 4000;  // an older block is replaced whole
    ASSERT_FALSE(f.run(command("iolHub_setNewProcessData_Num")));
    EXPECT_EQ(f.onlyWrite(), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(f.state.iolDataStorage.NewPduOutData, IolProcessDataOutStruct{});
    EXPECT_EQ(f.state.iolDataStorage.NewPduOutDataFlag, 1);
}

TEST(IolHubCommands, StateRecordCarriesEveryFieldInOrder) {
    Fixture f;
    IolDataStorageStruct& s = f.state.iolDataStorage;
    s.IoLinkDeviceModeFlag = 66;
    s.ManualControlAllowed = 15;
    s.DeviceId = 0x020406;
    s.VendorId = 0x01A5;
    s.StatusWord = 0x1002;
    s.Diagnosis = 7;
    s.ActualPosition = 1234;
    s.ControlWord = 1;
    s.DeviceMode = 62;
    s.WorkpieceNr = 9;  // has no field in the record
    s.PositionTolerance = 100;
    s.GripForce = 44;
    s.DriveVelocity = 50;
    s.BasePosition = 100;
    s.ShiftPosition = 110;
    s.TeachPosition = 3990;
    s.WorkPosition = 4000;
    s.IoLinkDaemonAndPortStatus = 0x00600042;
    s.DevicePortDeviceId = 0x020406;
    ASSERT_FALSE(f.run(command("iolHub_getGripperState_Num")));
    const uint32_t fields[17] = {0x0100420F, 0x020406, 0x01A5, 0x1002, 7,    1234, 1,          62,      100,
                                 44,         50,       100,    110,    3990, 4000, 0x00600042, 0x020406};
    std::string expected;
    for (uint32_t v : fields) {
        for (int shift = 24; shift >= 0; shift -= 8) expected.push_back(static_cast<char>(v >> shift));
    }
    EXPECT_EQ(f.onlyWrite(), expected);
}

TEST(IolHubCommands, StateTextListsTheOutputFields) {
    Fixture zero;
    ASSERT_FALSE(zero.run(command("iolHub_getGripperState_Str")));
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
    s.BasePosition = 100;
    s.ShiftPosition = 110;
    s.TeachPosition = 3990;
    s.WorkPosition = 65535;
    ASSERT_FALSE(f.run(command("iolHub_getGripperState_Str")));
    EXPECT_EQ(f.onlyWrite(), ">1<>62<>100<>44<>50<>100<>110<>3990<>65535<>END<");
}

TEST(IolHubCommands, NamesOutsideTheTableAreLeftToTheDispatcher) {
    for (const char* name : {"iolHub_openview", "IOLHUB_OPENVIEW", "iolHub_getGripperState_num", "iolHub_",
                             "iolHub_setNewProcessData ", "serialHub_S_Grip", ""}) {
        SCOPED_TRACE(name);
        Fixture f;
        EXPECT_TRUE(f.run(command(name, R"(,"IoLinkData":{"NewPduOutData":{"ControlWord":1}})")));
        EXPECT_TRUE(f.conn.writes().empty());
        EXPECT_EQ(f.state.iolDataStorage.NewPduOutDataFlag, 0);
    }
}

TEST(IolHubCommands, ProductIdZeroBytesAreEscaped) {
    Fixture f;
    f.state.iolDataStorage.ProductId = std::string("AB\0\0", 4);
    ASSERT_FALSE(f.run(command("iolHub_getGripperState")));
    EXPECT_NE(f.onlyWrite().find(R"("ProductId":"AB\u0000\u0000")"), std::string::npos) << f.onlyWrite();
}

// When the store cannot be had, no reply may claim that a block was stored or
// show a store that was not read.
TEST(IolHubCommands, StoreThatCannotBeHadIsReportedNotFaked) {
    struct Case {
        const char* name;
        std::string expected;  // empty: a JSON failure reply
    };
    const Case cases[] = {
        {"iolHub_setNewProcessData", ""},
        {"iolHub_setNewProcessData_Num", std::string("\x81\x00\x00\x00", 4)},
        {"iolHub_getGripperState_Num", std::string("\x80", 1) + std::string(67, '\0')},
        {"iolHub_getGripperState_Str", ">END<"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(f.state.iolDataStorageLock.TryLock(std::chrono::nanoseconds(10)));  // held elsewhere
        ASSERT_FALSE(f.run(command(c.name, R"(,"IoLinkData":{"NewPduOutData":{"ControlWord":1}})")));
        unlockUnchecked(f.state.iolDataStorageLock);
        const std::string reply = f.onlyWrite();
        if (c.expected.empty()) {
            EXPECT_NE(reply.find(R"("ResponseSuccess":"0","FailMessage":"iolDataStorage: lock not acquired in time")"),
                      std::string::npos)
                << reply;
        } else {
            EXPECT_EQ(reply, c.expected);
        }
        EXPECT_EQ(f.state.iolDataStorage.NewPduOutDataFlag, 0);
    }
}

}  // namespace
