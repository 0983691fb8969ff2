/*
 * Pins down the JSON text the HMI writer produces: string escaping by appendQuoted, float text
 * from formatFloat32, whole response records, and ResponseMap key order. Records keep their fields
 * in declaration order while a map sorts its keys. A non-finite float makes formatting or encoding
 * report failure instead of producing text.
 */
#include "hmi/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace gripperd::hmi;
using namespace krelioTypes;

namespace {

// appendQuoted appends to an existing string, so starting from empty leaves exactly the quoted
// form.
std::string escaped(std::string_view text) {
    std::string out;
    appendQuoted(out, text);
    return out;
}

TEST(JsonWriter, EscapesTexts) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n\r\t", R"("\n\r\t")"},
        {"\b\f\x01\x1f", R"("\u0008\u000c\u0001\u001f")"},
        {"<a href>&", R"("\u003ca href\u003e\u0026")"},
        {"\x7f", "\"\x7f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
        {"\xff", R"("\ufffd")"},
        {"a\xE2\x82", R"("a\ufffd\ufffd")"},                    // cut sequence: one per byte
        {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // overlong
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
        {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
        {std::string("\0x", 2), R"("\u0000x")"},
    };
    for (const auto& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.in;
}

// Each expected text is the shortest decimal that reads back as the same float, so 123456789.0f,
// stored as 123456792, prints as 123456790. Plain notation covers 1e-6 up to 1e20, and the
// exponent form with a sign covers values outside that, as 9.99e-7 and 1e+21 show.
TEST(JsonWriter, FormatsFloat32Shortest) {
    const struct {
        float in;
        const char* out;
    } cases[] = {
        {0.0f, "0"},
        {-0.0f, "-0"},
        {1.0f, "1"},
        {0.1f, "0.1"},
        {-2.5f, "-2.5"},
        {1.5f, "1.5"},
        {123456789.0f, "123456790"},
        {1e-6f, "0.000001"},
        {9.99e-7f, "9.99e-7"},
        {1e-7f, "1e-7"},
        {1.2e-10f, "1.2e-10"},
        {1e20f, "100000000000000000000"},
        {1e21f, "1e+21"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::denorm_min(), "1e-45"},
    };
    for (const auto& c : cases) {
        auto text = formatFloat32(c.in);
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(text.value, c.out) << c.in;
    }
}

// NaN and infinities have no JSON spelling, so both the bare formatter and a whole map holding one
// must fail rather than emit text.
TEST(JsonWriter, RefusesNonFiniteFloats) {
    for (float f : {std::nanf(""), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        EXPECT_FALSE(formatFloat32(f).ok());
        ResponseMap map;
        map.set("Command", "getRobotSettings");
        map.setFloat32("ToolCurrent", f);
        EXPECT_FALSE(map.encode().ok()) << "a map with a non-finite value must not encode";
    }
}

TEST(JsonWriter, WritesRecordsInDeclarationOrder) {
    ResponseStruct r{"some name", "1", "", {"text", "0002", 0, 0}};
    auto text = encodeJson(r);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(
        text.value,
        R"({"Command":"some name","ResponseSuccess":"1","FailMessage":"","ResponseData":{"TextData":"text","HexData":"0002","Num32Data":0,"Unum32Data":0}})");

    // The int32 minimum is written as -2147483647 - 1 because 2147483648 alone does not fit an int
    // literal; both integer fields must print their full range.
    ResponseDataStruct extremes{"", "", -2147483647 - 1, 4294967295u};
    EXPECT_EQ(encodeJson(extremes).value,
              R"({"TextData":"","HexData":"","Num32Data":-2147483648,"Unum32Data":4294967295})");
}

TEST(JsonWriter, WritesStoreLockAsNullOrEmptyObject) {
    GripperResponseStruct r;
    r.Command = "RIR";
    r.Timestamp = 1720785600000;
    r.ResponseSuccess = "1";
    r.FailMessage = "a<b";
    // The largest uint64 must print exactly, which a double could not hold.
    r.IolData.NewPduOutData.Reserve2 = 18446744073709551615ull;
    const std::string expected =
        R"({"Command":"RIR","Timestamp":1720785600000,"ResponseTime":0,"ResponseSuccess":"1","FailMessage":"a\u003cb",)"
        R"("ResponseData":{"TextData":"","HexData":"","Num32Data":0,"Unum32Data":0},)"
        R"("IolData":{"DeviceId":0,"VendorId":0,"ProductId":"","StatusWord":0,"Diagnosis":0,"ActualPosition":0,)"
        R"("ControlWord":0,"DeviceMode":0,"WorkpieceNr":0,"PositionTolerance":0,"GripForce":0,"DriveVelocity":0,)"
        R"("BasePosition":0,"ShiftPosition":0,"TeachPosition":0,"WorkPosition":0,"BlockMutex":null,)"
        R"("NewPduOutDataFlag":0,"NewPduOutData":{"ControlWord":0,"DeviceMode":0,"WorkpieceNr":0,"Reserve":0,)"
        R"("PositionTolerance":0,"GripForce":0,"DriveVelocity":0,"BasePosition":0,"ShiftPosition":0,)"
        R"("TeachPosition":0,"WorkPosition":0,"Reserve1":0,"Reserve2":18446744073709551615},)"
        R"("ManualControlAllowed":0,"IoLinkDeviceModeFlag":0,"IoLinkDaemonAndPortStatus":0,"DevicePortDeviceId":0}})";
    EXPECT_EQ(encodeJson(r).value, expected);

    // Only whether the pointer is null matters here: null writes null, and any other value writes
    // an empty object in the same place.
    r.IolData.BlockMutex = reinterpret_cast<Mutex*>(&r);  // any lock reference
    const std::string withLock = encodeJson(r).value;
    EXPECT_NE(withLock.find(R"("WorkPosition":0,"BlockMutex":{},"NewPduOutDataFlag")"), std::string::npos) << withLock;
}

// Keys are set out of order and must come back sorted by byte value, with the nested record and
// the empty array written in place.
TEST(JsonWriter, SortsResponseMapKeys) {
    ResponseMap map;
    map.setUint("RobotProgramRunning", 1);
    map.set("ResponseSuccess", "1");
    map.setFloat32("SerialCommRxIdle", 1.5f);
    map.set("Command", "getRobotSettings");
    map.setUint("RobotPowerOn", 0);
    map.setInt("SerialCommBaudrate", 115200);
    map.set("ResponseData", ResponseDataStruct{});
    map.set("SetOfResponses", std::vector<GripperResponseStruct>{});
    auto text = map.encode();
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(
        text.value,
        R"({"Command":"getRobotSettings","ResponseData":{"TextData":"","HexData":"","Num32Data":0,"Unum32Data":0},)"
        R"("ResponseSuccess":"1","RobotPowerOn":0,"RobotProgramRunning":1,"SerialCommBaudrate":115200,)"
        R"("SerialCommRxIdle":1.5,"SetOfResponses":[]})");
}

}  // namespace
