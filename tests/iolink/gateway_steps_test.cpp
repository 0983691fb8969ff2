// The IO-Link thread's gateway operations against a scripted client: what goes
// on the line, what lands in the store, and that every wait ends.
#include <gtest/gtest.h>

#include <functional>

#include "every_field_set.h"
#include "iolink/block_codec.h"
#include "iolink/device_identity.h"
#include "iolink/device_mode.h"
#include "iolink/gateway.h"
#include "iolink/handshakes.h"
#include "iolink/process_data.h"
#include "scripted_client.h"

using namespace gripperd;
using namespace gripperd::iolink;
using namespace krelioTypes;
using gripperd::testing::Err;
using gripperd::testing::Ok;
using gripperd::testing::ScriptedClient;
using modbus::Bytes;
using Op = ScriptedClient::Op;

// Named as well as anonymous: the test files of a folder compile as one unit,
// where two files' helpers of the same name must not meet.
namespace gateway_steps_test {
namespace {

// Every look at the clock moves it on by a millisecond, so a bounded wait ends
// after a known number of rounds without any real waiting.
class SteppingClock final : public Clock {
public:
    time_point now() override { return t_ += std::chrono::milliseconds(1); }
    void sleepFor(std::chrono::nanoseconds d) override { t_ += d; }

private:
    time_point t_{};
};

Bytes isduHeader(uint8_t status) { return {0, 0, 0, 0, 0, status, 0, 0}; }
Bytes statusRegister(uint8_t status) { return {0, status}; }
// An input block whose status word is `word`.
Bytes inputBlock(uint16_t word) {
    Bytes b(34, 0);
    b[2] = static_cast<uint8_t>(word >> 8);
    b[3] = static_cast<uint8_t>(word);
    return b;
}
Bytes identityBlock() {
    Bytes b(240, 0);
    const uint8_t ids[] = {0x01, 0x23, 0x02, 0x04, 0x06};  // vendor 0x0123, device 0x020406
    std::copy(std::begin(ids), std::end(ids), b.begin() + 15);
    return b;
}
Bytes productBlock(const std::string& text) {
    Bytes b(240, 0);
    std::copy(text.begin(), text.end(), b.begin() + 8);
    return b;
}
Bytes firstBytes(const Bytes& block, size_t n) { return Bytes(block.begin(), block.begin() + n); }
Bytes infoBlock(size_t size = 100) {
    Bytes b(size, 0);
    const std::string name = "GRIPPER-X";
    std::copy(name.begin(), name.end(), b.begin());
    if (size >= 36) {
        const uint8_t id[] = {0x04, 0x06, 0x00, 0x02};  // low word first: 0x020406
        std::copy(std::begin(id), std::end(id), b.begin() + 32);
    }
    return b;
}

struct Fixture {
    DaemonState state;
    ScriptedClient client;
    SteppingClock clock;
    GatewayContext ctx{&client, state, clock, {}};
    IolDataStorageStruct& store = state.iolDataStorage;

    // A gateway that answers every ISDU request and identifies a device.
    void identifiableDevice(const std::string& productText = "SIM-GRIPPER") {
        client.setFallback(Op::Write, DEVICE1_ISDU_REQUEST_ADDR, Ok({0, 119}));
        client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_ADDR, Ok(isduHeader(ISDU_RESPONSE_STATUS_READY)));
        client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_ADDR, Ok(isduHeader(ISDU_RESPONSE_STATUS_DONE)));
        client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_ADDR, Ok(isduHeader(ISDU_RESPONSE_STATUS_READY)));
        client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_ADDR, Ok(isduHeader(ISDU_RESPONSE_STATUS_DONE)));
        client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_AND_DATA_ADDR, Ok(identityBlock()));
        client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_AND_DATA_ADDR, Ok(productBlock(productText)));
        client.setFallback(Op::ReadInput, DEVICE1_INFO_ADDR, Ok(infoBlock()));
    }
    void knownDevice() {
        store.DeviceId = 0x020406;
        store.VendorId = 0x0123;
        store.ProductId = "SIM-GRIPPER";
        store.DevicePortDeviceId = 0x020406;
        store.StatusWord = 0x1002;
        store.ControlWord = 1;
        store.NewPduOutDataFlag = 1;
        store.NewPduOutData.ControlWord = 1;
        store.ManualControlAllowed = 15;
        store.IoLinkDeviceModeFlag = 66;
        store.WorkpieceNr = 4;
    }
    std::vector<ScriptedClient::Request> writesTo(uint16_t address) const {
        std::vector<ScriptedClient::Request> out;
        for (const auto& r : client.requests()) {
            if (r.op == Op::Write && r.address == address) out.push_back(r);
        }
        return out;
    }
};

TEST(IsduRequest, WritesTheRequestLayoutAndPollsOverProcessingAndReadErrors) {
    Fixture f;
    f.client.setFallback(Op::Write, DEVICE1_ISDU_REQUEST_ADDR, Ok({0, 119}));
    f.client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_ADDR, Ok(isduHeader(ISDU_RESPONSE_STATUS_PROCESSING)));
    f.client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_ADDR, Err("serial: timeout"));
    f.client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_ADDR, Ok({0, 0, 0, 0, 0, 2}));  // short: no header
    f.client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_ADDR, Ok(isduHeader(ISDU_RESPONSE_STATUS_PROCESSING)));
    f.client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_ADDR, Ok(isduHeader(ISDU_RESPONSE_STATUS_DONE)));
    EXPECT_TRUE(setIOLinkOverModbusIsduRequest(f.ctx, ISDU_REQUEST_OPCODE_READ, 0x1234, 5, ISDU_RESPONSE_STATUS_DONE));
    const auto requests = f.client.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].address, DEVICE1_ISDU_REQUEST_ADDR);
    EXPECT_EQ(requests[0].count, 119);
    Bytes expected(238, 0);
    expected[0] = 1;
    expected[2] = 0x12;
    expected[3] = 0x34;
    expected[4] = 5;
    EXPECT_EQ(requests[0].data, expected);
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].address, DEVICE1_ISDU_RESPONSE_HEADER_ADDR);
        EXPECT_EQ(requests[i].count, 4);
    }
}

TEST(IsduRequest, GatewayThatNeverFinishesOrRefusesTheRequestGivesFalse) {
    Fixture stuck;
    stuck.client.setFallback(Op::Write, DEVICE1_ISDU_REQUEST_ADDR, Ok({0, 119}));
    stuck.client.setFallback(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_ADDR,
                             Ok(isduHeader(ISDU_RESPONSE_STATUS_PROCESSING)));
    EXPECT_FALSE(setIOLinkOverModbusIsduRequest(stuck.ctx, 1, 0, 0, ISDU_RESPONSE_STATUS_DONE));
    // One millisecond per round: the poll gave up at its bound, not before.
    const size_t polls = stuck.client.requests().size() - 1;
    EXPECT_GE(polls, size_t(IOL_ISDU_POLL_TIME_LIMIT.count()) / 2);
    EXPECT_LE(polls, size_t(IOL_ISDU_POLL_TIME_LIMIT.count()) + 1);

    Fixture refused;  // the request write fails: nothing to wait for
    EXPECT_FALSE(setIOLinkOverModbusIsduRequest(refused.ctx, 1, 0, 0, ISDU_RESPONSE_STATUS_DONE));
    EXPECT_EQ(refused.client.requests().size(), 1u);
}

// A device that rejects the index (ISDU error) or does not answer the gateway
// (time-out) ends the poll at the first header that says so: no waiting out the
// bound in every cycle that asks again.
TEST(IsduRequest, ErrorOrTimeOutStatusEndsThePollAtOnce) {
    for (uint8_t status : {ISDU_RESPONSE_STATUS_ISDU_ERROR, ISDU_RESPONSE_STATUS_TIMEOUT}) {
        SCOPED_TRACE(int{status});
        Fixture f;
        f.client.setFallback(Op::Write, DEVICE1_ISDU_REQUEST_ADDR, Ok({0, 119}));
        f.client.setFallback(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_ADDR,
                             Ok({1, 0, 0, 19, 0, status, 0x80, 0x11}));
        const auto start = f.clock.now();
        EXPECT_FALSE(setIOLinkOverModbusIsduRequest(f.ctx, ISDU_REQUEST_OPCODE_READ, ISDU_REQUEST_INDEX_19, 0,
                                                    ISDU_RESPONSE_STATUS_DONE));
        EXPECT_EQ(f.client.requests().size(), 2u) << "the request and one header read";
        EXPECT_LE(f.clock.now() - start, std::chrono::milliseconds(5));
    }
}

// Until the gateway has taken a clear, the header may still show the error of
// the request before: the clear reads on to its ready status.
TEST(IsduRequest, ClearReadsOverTheErrorOfTheRequestBefore) {
    Fixture f;
    f.client.setFallback(Op::Write, DEVICE1_ISDU_REQUEST_ADDR, Ok({0, 119}));
    f.client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_ADDR, Ok(isduHeader(ISDU_RESPONSE_STATUS_ISDU_ERROR)));
    f.client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_ADDR, Ok(isduHeader(ISDU_RESPONSE_STATUS_TIMEOUT)));
    f.client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_ADDR, Ok(isduHeader(ISDU_RESPONSE_STATUS_READY)));
    EXPECT_TRUE(setIOLinkOverModbusIsduRequest(f.ctx, ISDU_REQUEST_OPCODE_CLEAR, ISDU_REQUEST_INDEX_00, 0,
                                               ISDU_RESPONSE_STATUS_READY));
    EXPECT_EQ(f.client.requests().size(), 4u);
}

// Once the step's budget is spent, no request goes out, no wait begins and no
// handshake is offered; each ends as a wait that ran out. A handshake offered on
// a spent budget would write its block with 1 and at once with 0, and the store
// would show a block that the device never confirmed.
TEST(StepBudget, SpentBudgetStartsNoWaitAndWritesNoBlock) {
    struct Case {
        const char* name;
        std::chrono::milliseconds budget;  // from the start of the run; one millisecond per look at the clock
        std::function<bool(const GatewayContext&)> run;
        std::vector<uint16_t> controlWords;  // of the blocks written to 4100
        bool anyRequest;
    };
    const auto defaultData = [](const GatewayContext& ctx) {
        writeDefaultProcessDataOut(ctx);
        return false;
    };
    const Case cases[] = {
        {"isdu request",
         std::chrono::milliseconds(0),
         [](const GatewayContext& ctx) {
             return setIOLinkOverModbusIsduRequest(ctx, ISDU_REQUEST_OPCODE_CLEAR, 0, 0, ISDU_RESPONSE_STATUS_READY);
         },
         {},
         false},
        {"motor on",
         std::chrono::milliseconds(0),
         [](const GatewayContext& ctx) { return setMotorOn(ctx); },
         {},
         false},
        {"default data", std::chrono::milliseconds(0), defaultData, {}, false},
        // The motor block goes out; its wait for data ok to clear uses up the
        // budget, and the default block is not offered after it.
        {"default data, budget spent in the motor-on wait", std::chrono::milliseconds(20), defaultData, {0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.knownDevice();
        f.store.ControlWord = 0;
        f.client.setFallback(Op::Write, DEVICE1_PD_OUT_ADDR, Ok({}));
        f.client.setFallback(Op::ReadHolding, DEVICE1_PD_OUT_ADDR, Ok(Bytes(32, 0)));
        // Motor off and data ok set for ever: no wait of the motor-on sequence ends well.
        f.client.setFallback(Op::ReadInput, DEVICE1_PD_IN_ADDR, Ok(inputBlock(STATUSWORD_BITMASK_DATA_OK)));
        f.client.setFallback(Op::Write, DEVICE1_ISDU_REQUEST_ADDR, Ok({0, 119}));
        const GatewayContext step = f.ctx.withStepBudget(c.budget);
        EXPECT_FALSE(c.run(step));
        EXPECT_EQ(!f.client.requests().empty(), c.anyRequest);
        std::vector<uint16_t> controlWords;
        for (const auto& w : f.writesTo(DEVICE1_PD_OUT_ADDR)) {
            controlWords.push_back(static_cast<uint16_t>(w.data[0] << 8 | w.data[1]));
        }
        EXPECT_EQ(controlWords, c.controlWords);
        EXPECT_EQ(f.store.ControlWord, 0);
        EXPECT_NE(f.store.WorkPosition, defaultProcessDataOut(0x020406).WorkPosition) << "defaults in the store";
    }
}

TEST(DeviceIdentity, TakesTheIdsAndTheSeventeenProductBytes) {
    Fixture f;
    f.identifiableDevice("SHORT");
    EXPECT_FALSE(setDeviceType(f.ctx).failed());
    EXPECT_EQ(f.store.DeviceId, 0x020406u);
    EXPECT_EQ(f.store.VendorId, 0x0123u);
    EXPECT_EQ(f.store.ProductId, std::string("SHORT") + std::string(12, '\0'));
    // Clear then read, index 0 first, then index 19.
    const auto writes = f.writesTo(DEVICE1_ISDU_REQUEST_ADDR);
    ASSERT_EQ(writes.size(), 4u);
    const uint8_t opcodes[] = {0, 1, 0, 1};
    const uint8_t indices[] = {0, 0, 0, 19};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(writes[i].data[0], opcodes[i]) << i;
        EXPECT_EQ(writes[i].data[3], indices[i]) << i;
    }
}

TEST(DeviceIdentity, FailedOrShortReadsLeaveTheIdentityEmpty) {
    struct Case {
        const char* name;
        Result<Bytes> idBlock;
        Result<Bytes> productBlock;
    };
    const Case cases[] = {
        {"failed reads", Err("serial: timeout"), Err("serial: timeout")},
        {"blocks one byte short", Ok(firstBytes(identityBlock(), 19)), Ok(firstBytes(productBlock("ABC"), 24))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.knownDevice();
        f.client.setFallback(Op::Write, DEVICE1_ISDU_REQUEST_ADDR, Ok({0, 119}));
        for (uint8_t s : {0, 2, 0, 2}) {
            f.client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_ADDR, Ok(isduHeader(s)));
        }
        f.client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_AND_DATA_ADDR, c.idBlock);
        f.client.push(Op::ReadInput, DEVICE1_ISDU_RESPONSE_HEADER_AND_DATA_ADDR, c.productBlock);
        EXPECT_FALSE(setDeviceType(f.ctx).failed());  // not an error: the next cycle asks again
        EXPECT_EQ(f.store.DeviceId, 0u);
        EXPECT_EQ(f.store.VendorId, 0u);
        EXPECT_EQ(f.store.ProductId, "");
    }
}

TEST(DeviceIdentity, WithoutAClientBothStepsReportAndStoreNothing) {
    DaemonState state;
    SteppingClock clock;
    state.iolDataStorage.DeviceId = 5;
    const GatewayContext ctx{nullptr, state, clock, {}};
    EXPECT_EQ(setDeviceType(ctx).text(),
              "Error in setProductID() modbus.Client = nil; Second error Error in setDeviceID() modbus.Client = nil");
    EXPECT_EQ(state.iolDataStorage.DeviceId, 0u);
    EXPECT_EQ(setIOLinkOverModbusMode(nullptr).text(), "Error in setIOLinkOverModbusMode() modbus.Client = nil");
}

TEST(DeviceInfo, DeviceIdComesLowWordFirstAndAShortBlockGivesNone) {
    for (size_t size : {size_t{100}, size_t{99}}) {
        SCOPED_TRACE(size);
        Fixture f;
        f.store.DevicePortDeviceId = 77;
        f.client.setFallback(Op::ReadInput, DEVICE1_INFO_ADDR, Ok(infoBlock(size)));
        readIOLinkDeviceInfo(f.ctx);
        EXPECT_EQ(f.store.DevicePortDeviceId, size == 100 ? 132102u : 0u);
        const auto requests = f.client.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].count, 50);
    }
}

// One step in IO-Link mode or in IO-modulation mode per port status.
TEST(DeviceModeStep, EachStatusTakesItsAction) {
    struct Write {
        uint16_t address;
        Bytes data;
    };
    struct Case {
        const char* name;
        bool ioLinkMode;
        uint8_t status;
        bool knownDevice;
        std::vector<Write> writes;
        const char* error;
        bool storeCleared;
        uint16_t modeAfter;
    };
    const Bytes zeroBlock(32, 0);
    const Case cases[] = {
        {"run, device known", true, 66, true, {}, "", false, HUB_MODE_IOLINK},
        {"no device, device known", true, 0, true, {{4100, zeroBlock}}, "", true, HUB_MODE_IOLINK},
        {"no device, none known", true, 0, false, {}, "", false, HUB_MODE_IOLINK},
        {"io modulation", true, 32, true, {{5376, {0, 1}}}, "", false, HUB_MODE_IOLINK},
        {"handshake locked",
         true,
         64,
         true,
         {{4100, zeroBlock}, {4132, {0, 0}}},
         "getDeviceState() case DEVICE_STATUS_IOLINK_HANDSHAKE_LOCKED",
         true,
         HUB_MODE_IOLINK},
        {"plugged hmi", true, 16, true, {}, "getDeviceState() unhandled case: 16", false, HUB_MODE_IOLINK},
        {"init error", true, 128, true, {}, "getDeviceState() unhandled case: 128", false, HUB_MODE_IOLINK},
        {"iom: io modulation", false, 32, true, {}, "", false, HUB_MODE_REST},
        {"iom: run", false, 66, true, {{5376, {0, 0}}}, "", false, HUB_MODE_SERIAL},
        {"iom: handshake wait", false, 65, true, {{5376, {0, 0}}}, "", false, HUB_MODE_SERIAL},
        {"iom: handshake locked", false, 64, true, {{5376, {0, 0}}}, "", false, HUB_MODE_SERIAL},
        {"iom: no device", false, 0, true, {}, "setIoModulationDeviceMode() unhandled case: 0", false, HUB_MODE_SERIAL},
        {"iom: plugged hmi",
         false,
         16,
         true,
         {},
         "setIoModulationDeviceMode() unhandled case: 16",
         false,
         HUB_MODE_SERIAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.knownDevice) f.knownDevice();
        f.state.workingHubCommunicationMode = c.ioLinkMode ? HUB_MODE_IOLINK : HUB_MODE_SERIAL;
        f.client.setFallback(Op::ReadInput, DEVICE1_STATUS_ADDR, Ok({0x81, c.status}));
        for (uint16_t address : {4100, 4132, 5376}) f.client.setFallback(Op::Write, address, Ok({}));
        const IolDataStorageStruct before = f.store;
        const DeviceModeStep step = c.ioLinkMode ? setIoLinkDeviceMode(f.ctx) : setIoModulationDeviceMode(f.ctx);
        EXPECT_EQ(step.status.Status, c.status);
        EXPECT_EQ(step.status.ErrorCode, 0x81);
        EXPECT_EQ(step.err.text(), c.error);
        const auto requests = f.client.requests();
        ASSERT_EQ(requests.size(), 1 + c.writes.size());
        EXPECT_EQ(requests[0].address, DEVICE1_STATUS_ADDR);
        for (size_t i = 0; i < c.writes.size(); ++i) {
            EXPECT_EQ(requests[1 + i].op, Op::Write);
            EXPECT_EQ(requests[1 + i].address, c.writes[i].address);
            EXPECT_EQ(requests[1 + i].data, c.writes[i].data);
        }
        if (c.storeCleared) {
            IolDataStorageStruct expected;
            expected.BlockMutex = before.BlockMutex;
            expected.ManualControlAllowed = before.ManualControlAllowed;
            expected.IoLinkDeviceModeFlag = before.IoLinkDeviceModeFlag;
            expected.WorkpieceNr = before.WorkpieceNr;
            EXPECT_EQ(f.store, expected);
        } else {
            EXPECT_EQ(f.store, before);
        }
        EXPECT_EQ(f.state.workingHubCommunicationMode.load(), c.modeAfter);
    }
}

TEST(DeviceModeStep, RunWithoutProductIdIdentifiesAgainWithoutDefaultData) {
    Fixture f;
    f.knownDevice();
    f.store.ProductId.clear();
    f.identifiableDevice();
    f.client.setFallback(Op::ReadInput, DEVICE1_STATUS_ADDR, Ok(statusRegister(66)));
    EXPECT_FALSE(setIoLinkDeviceMode(f.ctx).err.failed());
    EXPECT_EQ(f.store.ProductId.substr(0, 11), "SIM-GRIPPER");
    EXPECT_EQ(f.store.DevicePortDeviceId, 0x020406u);
    EXPECT_EQ(f.writesTo(DEVICE1_ISDU_REQUEST_ADDR).size(), 4u);
    EXPECT_TRUE(f.writesTo(DEVICE1_PD_OUT_ADDR).empty());
    EXPECT_TRUE(f.writesTo(DEVICE1_IOL_START_HANDSHAKE_ADDR).empty());
}

// The device of a known type in handshake wait: handshake, identity, device
// information, motor on, default data, each handshake confirmed by the device.
TEST(DeviceModeStep, HandshakeWaitBringsTheDeviceUpWithItsDefaultData) {
    Fixture f;
    f.identifiableDevice();
    f.client.setFallback(Op::ReadInput, DEVICE1_STATUS_ADDR, Ok(statusRegister(65)));
    f.client.setFallback(Op::Write, DEVICE1_IOL_START_HANDSHAKE_ADDR, Ok({}));
    f.client.setFallback(Op::Write, DEVICE1_PD_OUT_ADDR, Ok({}));
    f.client.setFallback(Op::ReadHolding, DEVICE1_PD_OUT_ADDR, Ok(Bytes(32, 0)));
    // Motor off at first; the device confirms each write in turn.
    for (uint16_t word : {0x0000, 0x0000, 0x1002, 0x0002, 0x1002, 0x0002}) {
        f.client.push(Op::ReadInput, DEVICE1_PD_IN_ADDR, Ok(inputBlock(word)));
    }
    EXPECT_FALSE(setIoLinkDeviceMode(f.ctx).err.failed());
    const auto handshake = f.writesTo(DEVICE1_IOL_START_HANDSHAKE_ADDR);
    ASSERT_EQ(handshake.size(), 1u);
    EXPECT_EQ(handshake[0].data, Bytes({0, 1}));
    const auto blocks = f.writesTo(DEVICE1_PD_OUT_ADDR);
    ASSERT_EQ(blocks.size(), 5u);
    IolProcessDataOutStruct motor;
    motor.DeviceMode = 3;
    IolProcessDataOutStruct defaults = defaultProcessDataOut(0x020406);
    const std::pair<IolProcessDataOutStruct, uint16_t> expected[] = {
        {motor, 0}, {motor, 1}, {motor, 0}, {defaults, 1}, {defaults, 0}};
    for (size_t i = 0; i < 5; ++i) {
        IolProcessDataOutStruct block = expected[i].first;
        block.ControlWord = expected[i].second;
        const auto bytes = encodeProcessDataOut(block);
        EXPECT_EQ(blocks[i].data, Bytes(bytes.begin(), bytes.end())) << "write " << i;
    }
    EXPECT_EQ(f.store.DeviceMode, 62);
    EXPECT_EQ(f.store.WorkPosition, 4000);
}

TEST(DefaultData, TableByDeviceId) {
    struct Case {
        uint32_t id;
        uint8_t mode, tolerance, force, velocity;
        uint16_t base, shift, teach, work;
    };
    const Case cases[] = {
        {0x020106, 62, 100, 44, 50, 100, 110, 3990, 4000},
        {0x020202, 62, 100, 44, 50, 100, 110, 3990, 4000},
        {0x020406, 62, 100, 44, 50, 100, 110, 3990, 4000},
        {0x020506, 60, 100, 44, 50, 100, 110, 3990, 4000},
        {0x010002, 60, 100, 44, 50, 100, 110, 5990, 6000},
        {0x020606, 62, 100, 44, 50, 100, 110, 5990, 6000},
        {0x020107, 63, 100, 1, 1, 0, 0, 1950, 2000},
        {0x020207, 63, 100, 1, 1, 0, 0, 1950, 2000},
        {0x020307, 63, 100, 1, 1, 0, 0, 1150, 1200},
        {0x020407, 63, 100, 1, 1, 0, 0, 2550, 2600},
        {0x020507, 63, 100, 1, 1, 0, 0, 3150, 3200},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x020408, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        IolProcessDataOutStruct expected;
        expected.DeviceMode = c.mode;
        expected.PositionTolerance = c.tolerance;
        expected.GripForce = c.force;
        expected.DriveVelocity = c.velocity;
        expected.BasePosition = c.base;
        expected.ShiftPosition = c.shift;
        expected.TeachPosition = c.teach;
        expected.WorkPosition = c.work;
        EXPECT_EQ(defaultProcessDataOut(c.id), expected);
    }
}

TEST(Handshakes, MotorAlreadyOnSendsNoWrite) {
    Fixture f;
    f.client.setFallback(Op::ReadInput, DEVICE1_PD_IN_ADDR, Ok(inputBlock(STATUSWORD_BITMASK_MOTOR_ON)));
    EXPECT_TRUE(setMotorOn(f.ctx));
    EXPECT_TRUE(f.writesTo(DEVICE1_PD_OUT_ADDR).empty());
}

TEST(Handshakes, DeviceThatNeverConfirmsEndsTheSequenceWithinItsBounds) {
    Fixture f;
    f.client.setFallback(Op::Write, DEVICE1_PD_OUT_ADDR, Ok({}));
    f.client.setFallback(Op::ReadHolding, DEVICE1_PD_OUT_ADDR, Ok(Bytes(32, 0)));
    // Data ok stays set and the motor never comes on.
    f.client.setFallback(Op::ReadInput, DEVICE1_PD_IN_ADDR, Ok(inputBlock(STATUSWORD_BITMASK_DATA_OK)));
    const auto start = f.clock.now();
    writeDefaultProcessDataOut(f.ctx);
    // Motor on gave up after its first write; the default block, confirmed at
    // once, gave up waiting for the confirmation to clear after its second.
    EXPECT_LE(f.clock.now() - start, 2 * IOL_HANDSHAKE_POLL_TIME_LIMIT + std::chrono::milliseconds(20));
    EXPECT_EQ(f.writesTo(DEVICE1_PD_OUT_ADDR).size(), 3u);
}

// A sequence that gives up after writing control word 1 writes the same block
// with 0 before it returns: the gateway and the store keep no 1.
TEST(Handshakes, GivingUpAfterControlWordOneTakesItBack) {
    struct Case {
        const char* name;
        bool motorOnly;               // setMotorOn alone, else the whole default sequence
        std::vector<uint16_t> words;  // the device's status words, one per input read; then the last for ever
        std::vector<uint16_t> controlWords;
        uint8_t lastMode;
    };
    const uint16_t ok = STATUSWORD_BITMASK_DATA_OK, motor = STATUSWORD_BITMASK_MOTOR_ON;
    const Case cases[] = {
        // Motor off, data ok clear; the motor block is taken over but the motor
        // never comes on.
        {"motor on never confirmed", true, {0, 0, ok}, {0, 1, 0}, 3},
        // The motor comes on; the default block is never confirmed.
        {"data ok never set", false, {0, 0, ok | motor, motor}, {0, 1, 0, 1, 0}, 62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.identifiableDevice();
        EXPECT_FALSE(setDeviceID(f.ctx).failed());
        f.client.setFallback(Op::Write, DEVICE1_PD_OUT_ADDR, Ok({}));
        f.client.setFallback(Op::ReadHolding, DEVICE1_PD_OUT_ADDR, Ok(Bytes(32, 0)));
        for (size_t i = 0; i + 1 < c.words.size(); ++i) {
            f.client.push(Op::ReadInput, DEVICE1_PD_IN_ADDR, Ok(inputBlock(c.words[i])));
        }
        f.client.setFallback(Op::ReadInput, DEVICE1_PD_IN_ADDR, Ok(inputBlock(c.words.back())));
        if (c.motorOnly) {
            EXPECT_FALSE(setMotorOn(f.ctx));
        } else {
            writeDefaultProcessDataOut(f.ctx);
        }
        const auto blocks = f.writesTo(DEVICE1_PD_OUT_ADDR);
        std::vector<uint16_t> controlWords;
        for (const auto& w : blocks) controlWords.push_back(static_cast<uint16_t>(w.data[0] << 8 | w.data[1]));
        EXPECT_EQ(controlWords, c.controlWords);
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.back().data[2], c.lastMode) << "the same block, with control word 0";
        EXPECT_EQ(f.store.ControlWord, 0);
        EXPECT_EQ(f.store.DeviceMode, c.lastMode);
    }
}

TEST(ProcessData, ShortOrFailedReadsLeaveTheStoreAndWorkpieceFollowsOnlyReadBack) {
    Fixture f;
    f.knownDevice();
    const IolDataStorageStruct before = f.store;
    f.client.push(Op::ReadInput, DEVICE1_PD_IN_ADDR, Ok(Bytes(33, 0xFF)));
    f.client.push(Op::ReadHolding, DEVICE1_PD_OUT_ADDR, Ok(Bytes(31, 0xFF)));
    EXPECT_FALSE(readIOLinkProcessDataIn(f.ctx));
    EXPECT_FALSE(readIOLinkProcessDataOut(f.ctx));
    EXPECT_FALSE(readIOLinkProcessDataIn(f.ctx));  // no answer scripted: a failed read
    EXPECT_EQ(f.store, before);

    IolProcessDataOutStruct block;
    block.ControlWord = 1;
    block.WorkpieceNr = 5;
    block.WorkPosition = 300;
    f.client.setFallback(Op::Write, DEVICE1_PD_OUT_ADDR, Ok({}));
    EXPECT_FALSE(writeIOLinkProcessDataOut(f.ctx, block).failed());
    EXPECT_EQ(f.store.WorkpieceNr, 4);
    EXPECT_EQ(f.store.WorkPosition, 300);
    const auto bytes = encodeProcessDataOut(block);
    f.client.push(Op::ReadHolding, DEVICE1_PD_OUT_ADDR, Ok(Bytes(bytes.begin(), bytes.end())));
    EXPECT_TRUE(readIOLinkProcessDataOut(f.ctx));
    EXPECT_EQ(f.store.WorkpieceNr, 5);
}

// The reset forgets the device and its process data; the lock reference, the
// workpiece number, the robot's permissions, the mode flag and the port status
// are not the device's and stay.
TEST(ProcessData, ResetClearsTheDeviceFieldsAndKeepsTheRest) {
    Fixture f;
    f.store = gripperd::testing::everyFieldSet(f.store.BlockMutex);
    f.client.setFallback(Op::Write, DEVICE1_PD_OUT_ADDR, Ok({}));
    resetIolProcessData(f.ctx);
    IolDataStorageStruct expected;
    expected.WorkpieceNr = 0x08;
    expected.BlockMutex = &f.state.iolDataStorageLock;
    expected.ManualControlAllowed = 0x2D;
    expected.IoLinkDeviceModeFlag = 0x2E;
    expected.IoLinkDaemonAndPortStatus = 0x002F3031;
    EXPECT_EQ(f.store, expected);
    ASSERT_EQ(f.writesTo(DEVICE1_PD_OUT_ADDR).size(), 1u);
    EXPECT_EQ(f.writesTo(DEVICE1_PD_OUT_ADDR)[0].data, Bytes(32, 0));
}

// Blocks and store meet field by field under the same name: what a write, a
// read-back and an input read put into the store, and what the copies out of it
// take.
TEST(ProcessData, EachFieldMovesToItsNamesake) {
    Fixture f;
    f.store = gripperd::testing::everyFieldSet(f.store.BlockMutex);
    const IolDataStorageStruct before = f.store;
    const IolProcessDataOutStruct block{0x4142, 0x43,   0x44,   0x45,   0x46, 0x47, 0x48,
                                        0x494A, 0x4B4C, 0x4D4E, 0x4F50, 0x51, 0x52};
    f.client.setFallback(Op::Write, DEVICE1_PD_OUT_ADDR, Ok({}));
    ASSERT_FALSE(writeIOLinkProcessDataOut(f.ctx, block).failed());
    IolDataStorageStruct expected = before;
    expected.ControlWord = 0x4142;
    expected.DeviceMode = 0x43;
    expected.PositionTolerance = 0x46;
    expected.GripForce = 0x47;
    expected.DriveVelocity = 0x48;
    expected.BasePosition = 0x494A;
    expected.ShiftPosition = 0x4B4C;
    expected.TeachPosition = 0x4D4E;
    expected.WorkPosition = 0x4F50;
    EXPECT_EQ(f.store, expected) << "a written block sets the output fields but the workpiece number";

    const auto bytes = encodeProcessDataOut(block);
    f.client.push(Op::ReadHolding, DEVICE1_PD_OUT_ADDR, Ok(Bytes(bytes.begin(), bytes.end())));
    ASSERT_TRUE(readIOLinkProcessDataOut(f.ctx));
    expected.WorkpieceNr = 0x44;
    EXPECT_EQ(f.store, expected) << "a block read back sets the workpiece number too";

    Bytes in(34);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(0x61 + i);
    f.client.push(Op::ReadInput, DEVICE1_PD_IN_ADDR, Ok(in));
    ASSERT_TRUE(readIOLinkProcessDataIn(f.ctx));
    expected.StatusWord = 0x6364;
    expected.Diagnosis = 0x6566;
    expected.ActualPosition = 0x6768;
    EXPECT_EQ(f.store, expected) << "an input block sets the input fields";

    f.store = before;
    IolProcessDataInStruct inCopy;
    inCopy.StatusWord = 0x1003;
    inCopy.Diagnosis = 0x0204;
    inCopy.ActualPosition = 0x0305;
    const Result<IolProcessDataInStruct> inRead = getIOLinkProcessDataIn(f.store);
    ASSERT_TRUE(inRead.ok());
    EXPECT_EQ(inRead.value, inCopy);
    const IolProcessDataOutStruct outCopy{0x0406, 0x07,   0x08,   0,      0x09, 0x0A, 0x0B,
                                          0x0C0D, 0x0E0F, 0x1011, 0x1213, 0,    0};
    const Result<IolProcessDataOutStruct> outRead = getIOLinkProcessDataOut(f.store);
    ASSERT_TRUE(outRead.ok());
    EXPECT_EQ(outRead.value, outCopy);
}

TEST(ProcessData, WriteEndsTheWaitingOnlyOfTheBlockWritten) {
    Fixture f;
    f.client.setFallback(Op::Write, DEVICE1_PD_OUT_ADDR, Ok({}));
    IolProcessDataOutStruct waiting;
    waiting.ControlWord = 1;
    waiting.WorkPosition = 2000;
    ASSERT_FALSE(setNewPduOutDataInIolDataStorageAsBlock(f.store, waiting).failed());

    IolProcessDataOutStruct other = waiting;
    other.WorkPosition = 1999;
    ASSERT_FALSE(writeIOLinkProcessDataOut(f.ctx, other).failed());
    Result<bool> waits = getNewPduOutDataFlag(f.store);
    EXPECT_TRUE(waits.ok() && waits.value) << waits.error.text();

    ASSERT_FALSE(writeIOLinkProcessDataOut(f.ctx, waiting).failed());
    waits = getNewPduOutDataFlag(f.store);
    EXPECT_TRUE(waits.ok() && !waits.value) << waits.error.text();

    ASSERT_FALSE(setNewPduOutDataInIolDataStorageAsBlock(f.store, waiting).failed());
    f.client.setFallback(Op::Write, DEVICE1_PD_OUT_ADDR, Err("serial: timeout"));
    EXPECT_TRUE(writeIOLinkProcessDataOut(f.ctx, waiting).failed());
    EXPECT_EQ(f.store.NewPduOutDataFlag, 1);  // a failed write leaves it waiting
}

}  // namespace
}  // namespace gateway_steps_test
