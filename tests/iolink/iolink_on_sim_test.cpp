// The IO-Link thread on the daemon's shared link against the simulated gateway
// on a real pseudo-terminal: what it writes to the gateway, what it keeps in the
// store, and how it copes with a device that goes away, a gateway that never
// finishes, other modes and clients storing blocks while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <iomanip>
#include <optional>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "gripper/commands_v2.h"
#include "hmi/request_decoder.h"
#include "iolink/communication_thread.h"
#include "iolink/data_store.h"
#include "iolink/iol_commands.h"
#include "krelioTypes/constants.h"
#include "modbus/rtu_client_handler.h"
#include "punctual_simulator.h"
#include "recording_connection.h"
#include "sim_fixture.h"

using namespace gripperd;
using namespace std::chrono_literals;
using gripperd::testing::RecordingConnection;
using krelioTypes::IolDataStorageStruct;
using krelioTypes::IolProcessDataOutStruct;
using sim::testing::eventually;

namespace {

using Registers = std::vector<uint16_t>;

// One request of the daemon as the simulator logged it: a write with its bytes,
// or a read (no bytes).
struct Access {
    uint8_t function = 0;
    uint16_t address = 0;
    uint16_t count = 0;
    std::vector<uint8_t> data;
    bool operator==(const Access&) const = default;
};

void PrintTo(const Access& a, std::ostream* os) {
    *os << (a.function == 16 ? "write " : "read fc") << (a.function == 16 ? "" : std::to_string(a.function) + " ")
        << a.address << " x" << a.count;
    size_t used = a.data.size();
    while (used > 0 && a.data[used - 1] == 0) --used;
    if (!a.data.empty()) *os << " [";
    for (size_t i = 0; i < used; ++i) *os << std::hex << std::setw(2) << std::setfill('0') << int{a.data[i]};
    if (used < a.data.size()) *os << std::dec << " +" << a.data.size() - used << " zero bytes";
    if (!a.data.empty()) *os << "]";
    *os << std::dec;
}

std::vector<uint8_t> bytesOf(const Registers& registers) {
    std::vector<uint8_t> bytes;
    for (uint16_t r : registers) {
        bytes.push_back(static_cast<uint8_t>(r >> 8));
        bytes.push_back(static_cast<uint8_t>(r));
    }
    return bytes;
}

Access write(uint16_t address, const Registers& registers) {
    return {16, address, static_cast<uint16_t>(registers.size()), bytesOf(registers)};
}
Access read(uint16_t address, uint16_t count) { return {4, address, count, {}}; }

// The whole 119-register ISDU request: opcode, length 0, index, subindex 0, the rest zero.
Access isdu(uint8_t opcode, uint16_t index) {
    Registers request(119, 0);
    request[0] = static_cast<uint16_t>(opcode << 8);
    request[1] = index;
    return write(4352, request);
}

// The output block as the gateway holds it, packed here by hand rather than by
// the daemon's own encoder.
Registers registersOf(const IolProcessDataOutStruct& b) {
    Registers r(16, 0);
    r[0] = b.ControlWord;
    r[1] = static_cast<uint16_t>(b.DeviceMode << 8 | b.WorkpieceNr);
    r[2] = static_cast<uint16_t>(b.Reserve << 8 | b.PositionTolerance);
    r[3] = static_cast<uint16_t>(b.GripForce << 8 | b.DriveVelocity);
    r[4] = b.BasePosition;
    r[5] = b.ShiftPosition;
    r[6] = b.TeachPosition;
    r[7] = b.WorkPosition;
    return r;
}

// The store's output fields, packed the same way.
Registers storedOutputOf(const IolDataStorageStruct& s) {
    IolProcessDataOutStruct b;
    b.ControlWord = s.ControlWord;
    b.DeviceMode = s.DeviceMode;
    b.WorkpieceNr = s.WorkpieceNr;
    b.PositionTolerance = s.PositionTolerance;
    b.GripForce = s.GripForce;
    b.DriveVelocity = s.DriveVelocity;
    b.BasePosition = s.BasePosition;
    b.ShiftPosition = s.ShiftPosition;
    b.TeachPosition = s.TeachPosition;
    b.WorkPosition = s.WorkPosition;
    return registersOf(b);
}

Registers withZeros(Registers head) {
    head.resize(16, 0);
    return head;
}

// The identity reads of a device the thread does not know yet, and the
// information block after them.
const std::vector<Access> kIdentification = {
    isdu(0, 0), isdu(1, 0), read(768, 120), isdu(0, 0), isdu(1, 19), read(768, 120), read(257, 50),
};

class IoLinkOnSim : public sim::testing::SimTest {
protected:
    void SetUp() override {
        // The port steps at once, so each mode and handshake write shows once;
        // the ISDU read and the gripper's data-ok edge take a little while, as
        // they do on a real gateway, so the thread's polls have something to wait for.
        sim::SimTiming timing = sim::testing::immediateTiming();
        timing.isduDelay = sim::Millis(10);
        timing.processDataDelay = sim::Millis(5);
        startSim(timing);
        if (!sim) return;  // it said why
        identity = sim->gateway().identity;
        state.serialDevicePath = sim->slavePath();
        // The daemon's own link: a reply later than its 50 ms is a failed read (a
        // status read as "no device"), which changes the steps these tests follow.
        // Each test runs as attempts, and the simulator's record says whether it
        // was late.
        link = modbus::connectToModbusRtuClientHandler(sim->slavePath(), state.serialLineLocks.get(sim->slavePath()));
        ASSERT_NE(link, nullptr);
        state.modbusRtuClientHandler = link;
    }
    void TearDown() override {
        if (thread) {
            EXPECT_TRUE(thread->stopWithin(2s)) << "the thread did not come back";
        }
        thread.reset();
    }

    void startThread() { thread.emplace(state, realClock()); }
    // From port status 32 to the device known and running.
    void bringUp() {
        startThread();
        ASSERT_TRUE(eventually([&] {
            const IolDataStorageStruct s = store();
            return s.IoLinkDeviceModeFlag == 66 && s.DeviceId == identity.deviceId;
        })) << "flag "
            << int{store().IoLinkDeviceModeFlag};
    }

    IolDataStorageStruct store() {
        Result<IolDataStorageStruct> copy = iolink::copyIolDataStorage(state.iolDataStorage);
        EXPECT_TRUE(copy.ok()) << copy.error.text();
        return std::move(copy.value);
    }
    Registers gatewayOut() const {
        const auto out = sim->gateway().processDataOut;
        return Registers(out.begin(), out.end());
    }
    bool blockWaits() {
        const Result<bool> waits = iolink::getNewPduOutDataFlag(state.iolDataStorage);
        return !waits.ok() || waits.value;
    }
    uint64_t heartbeat() const { return state.hubCommunicationThreadHeartbeat.load(); }
    // `n` whole cycles begin and end from now (the one under way may have begun before).
    bool cyclesPass(uint64_t n, std::chrono::milliseconds within = sim::testing::kPatience) {
        const uint64_t from = heartbeat();
        return eventually([&] { return heartbeat() > from + n; }, within);
    }
    // The product id as the store keeps it: the 17 bytes read, zero padded.
    std::string storedProductId() const {
        std::string id = identity.productId;
        id.resize(17, '\0');
        return id;
    }

    // Every write and the identity and information reads, in order: the requests
    // that change the gateway or tell who the device is. The port status and
    // process data reads and the ISDU header polls repeat a varying number of times.
    std::vector<Access> gatewayTrace() const {
        std::vector<Access> out;
        for (const auto& e : sim->requestLog()) {
            if (e.function == 16 || (e.function == 4 && (e.address == 768 || e.address == 257))) {
                out.push_back({e.function, e.address, e.count, e.data});
            }
        }
        return out;
    }
    std::vector<Access> writesTo(uint16_t address) const {
        std::vector<Access> out;
        for (const Access& a : gatewayTrace()) {
            if (a.function == 16 && a.address == address) out.push_back(a);
        }
        return out;
    }

    // Stores a block through the command a client sends; the reply is left on `conn`.
    void storeThroughCommand(const IolProcessDataOutStruct& block, Connection& conn) {
        krelioTypes::CommandRequestFromHmiStruct request;
        request.Command = "iolHub_setNewProcessData_Num";
        request.IolData.NewPduOutData = block;
        EXPECT_EQ(iolink::executeIolHubCommandK(state, request, conn), iolink::Handled::yes);
    }

    sim::IolIdentity identity;
    DaemonState state;
    std::shared_ptr<modbus::RTUClientHandler> link;
    std::optional<iolink::IoLinkThread> thread;  // last: it stops before the rest goes
};

TEST_ON_PUNCTUAL_SIM(IoLinkOnSim, BringUpFromIoModulationWritesModeHandshakeIdentityAndTheDefaultsOnce) {
    bringUp();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(cyclesPass(5)) << "the thread stopped beating";

    const Registers defaults = {0x0001, 0x3E00, 0x0064, 0x2C32, 0x0064, 0x006E, 0x0F96, 0x0FA0};
    Registers defaultsTaken = defaults;
    defaultsTaken[0] = 0x0000;
    std::vector<Access> expected = {write(5376, {1}), write(4132, {1})};
    expected.insert(expected.end(), kIdentification.begin(), kIdentification.end());
    expected.insert(expected.end(), {
                                        // Motor on: the block with control word 0, 1 (taken over), 0.
                                        write(4100, withZeros({0x0000, 0x0300})),
                                        write(4100, withZeros({0x0001, 0x0300})),
                                        write(4100, withZeros({0x0000, 0x0300})),
                                        write(4100, withZeros(defaults)),
                                        write(4100, withZeros(defaultsTaken)),
                                    });
    EXPECT_EQ(gatewayTrace(), expected) << "nothing more once the port runs";

    const sim::GatewayState gw = sim->gateway();
    EXPECT_EQ(gw.portStatus, 66);
    EXPECT_EQ(gw.deviceMode, 62) << "the gripper took over the default block";
    EXPECT_EQ(gw.statusWord & krelioTypes::STATUSWORD_BITMASK_MOTOR_ON, krelioTypes::STATUSWORD_BITMASK_MOTOR_ON);

    const IolDataStorageStruct s = store();
    EXPECT_EQ(s.DeviceId, 0x020406u);
    EXPECT_EQ(s.VendorId, identity.vendorId);
    EXPECT_EQ(s.ProductId, storedProductId());
    EXPECT_EQ(s.DevicePortDeviceId, 0x020406u);
    EXPECT_EQ(s.IoLinkDeviceModeFlag, 66);
    EXPECT_EQ(s.IoLinkDaemonAndPortStatus, 0x00600042u) << "daemon runs IO-Link, no error, status 66";
    EXPECT_EQ(storedOutputOf(s), withZeros(defaultsTaken)) << "the store follows the block written";
    EXPECT_FALSE(blockWaits());
}

TEST_ON_PUNCTUAL_SIM(IoLinkOnSim, DeviceRunningWithoutAProductIdIsIdentifiedAgainWithoutNewDefaults) {
    // The port runs before the thread starts: a daemon restarted under a running device.
    writeRegisters(5376, {1});
    writeRegisters(4132, {1});
    ASSERT_EQ(readInput(514), 66);
    sim->clearRequestLog();

    startThread();
    ASSERT_TRUE(eventually([&] { return store().ProductId == storedProductId(); }));
    ASSERT_TRUE(cyclesPass(3));
    EXPECT_EQ(gatewayTrace(), kIdentification) << "identified, and no default block for a running device";
    EXPECT_EQ(store().DeviceId, identity.deviceId);
    EXPECT_EQ(store().DevicePortDeviceId, identity.deviceId);

    // A product id lost from the store while the port runs: asked for again, once.
    sim->clearRequestLog();
    ASSERT_FALSE(
        iolink::withIolDataStorage(state.iolDataStorage, [](IolDataStorageStruct& s) { s.ProductId.clear(); }));
    ASSERT_TRUE(eventually([&] { return store().ProductId == storedProductId(); }));
    ASSERT_TRUE(cyclesPass(3));
    EXPECT_EQ(gatewayTrace(), kIdentification);
}

TEST_ON_PUNCTUAL_SIM(IoLinkOnSim, UnpluggedDeviceIsClearedFromTheStoreOnceAndIdentifiedAgainWhenBack) {
    bringUp();
    ASSERT_FALSE(HasFatalFailure());
    sim->clearRequestLog();
    sim->setIolDevicePresent(false);
    ASSERT_TRUE(eventually([&] { return store().DeviceId == 0; }));
    ASSERT_TRUE(cyclesPass(10));

    EXPECT_EQ(gatewayTrace(), std::vector<Access>{write(4100, Registers(16, 0))})
        << "one all-zero block, then nothing while the port is empty";
    const IolDataStorageStruct s = store();
    EXPECT_EQ(s.VendorId, 0u);
    EXPECT_EQ(s.ProductId, "");
    EXPECT_EQ(s.DevicePortDeviceId, 0u);
    EXPECT_EQ(s.IoLinkDeviceModeFlag, 0);
    EXPECT_EQ(storedOutputOf(s), Registers(16, 0));
    EXPECT_EQ(s.StatusWord, 0);
    EXPECT_FALSE(blockWaits());

    sim->setIolDevicePresent(true);
    ASSERT_TRUE(eventually([&] {
        const IolDataStorageStruct back = store();
        return back.IoLinkDeviceModeFlag == 66 && back.DeviceId == identity.deviceId &&
               back.ProductId == storedProductId();
    }));
    EXPECT_EQ(sim->gateway().deviceMode, 62) << "the defaults again";
}

TEST_ON_PUNCTUAL_SIM(IoLinkOnSim, LockedOrUnhandledPortStatusIsReportedAsTheThreadsFailure) {
    const struct {
        const char* what;
        uint8_t status;
        std::vector<Access> writes;  // each distinct write, in the order they first come
        bool storeCleared;
    } cases[] = {
        {"handshake locked: cleared store and handshake", 64, {write(4100, Registers(16, 0)), write(4132, {0})}, true},
        {"an HMI on the port: nothing written", 16, {}, false},
    };
    bringUp();
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& c : cases) {
        ASSERT_TRUE(eventually([&] { return store().IoLinkDeviceModeFlag == 66; })) << c.what;
        // A gateway that releases its lock only a while after the handshake is
        // cleared: long enough to look at the store in between.
        sim::SimTiming slow = sim->timing();
        slow.portDelay = sim::Millis(1000);
        sim->setTiming(slow);
        sim->clearRequestLog();
        sim->forcePortStatus(c.status);
        ASSERT_TRUE(eventually([&] { return store().IoLinkDeviceModeFlag == 255; })) << c.what;
        ASSERT_TRUE(cyclesPass(3)) << c.what;

        const IolDataStorageStruct s = store();
        EXPECT_EQ(s.IoLinkDeviceModeFlag, 255) << c.what;
        EXPECT_EQ(s.IoLinkDaemonAndPortStatus, 0x00FFFFFFu) << c.what;
        EXPECT_EQ(s.DeviceId == 0 && s.ProductId.empty(), c.storeCleared) << c.what;
        std::vector<Access> distinct;
        for (const Access& a : gatewayTrace()) {
            if (std::find(distinct.begin(), distinct.end(), a) == distinct.end()) distinct.push_back(a);
        }
        EXPECT_EQ(distinct, c.writes) << c.what;

        // Back to running for the next case: the port waits for the handshake again.
        slow.portDelay = sim::Millis(0);
        sim->setTiming(slow);
        sim->forcePortStatus(65);
    }
}

TEST_ON_PUNCTUAL_SIM(IoLinkOnSim, SerialModeTakesThePortBackToIoModulationOnlyWhenTheRobotCanPowerTheTool) {
    bringUp();
    ASSERT_FALSE(HasFatalFailure());
    krelioTypes::RobotModeDataType& robot = state.URrobotModeDataPtr;

    // The robot cannot power the serial gripper yet: the port is left alone.
    state.workingHubCommunicationMode = krelioTypes::HUB_MODE_SERIAL;
    ASSERT_TRUE(eventually([&] { return store().IoLinkDeviceModeFlag == 254; }));
    sim->clearRequestLog();
    ASSERT_TRUE(cyclesPass(1, 5s));
    EXPECT_TRUE(sim->requestLog().empty()) << "no request while the robot is not ready";
    EXPECT_EQ(sim->gateway().portStatus, 66);

    robot.RobotPowerOn = 1;
    robot.ToolOutputVoltage = 24;
    robot.ToolCommunicationIsEnabled = 1;
    ASSERT_TRUE(eventually([&] { return state.workingHubCommunicationMode.load() == krelioTypes::HUB_MODE_REST; }));
    EXPECT_EQ(gatewayTrace(), std::vector<Access>{write(5376, {0})});
    EXPECT_EQ(sim->gateway().portStatus, 32);
    EXPECT_EQ(store().IoLinkDeviceModeFlag, 32);

    sim->clearRequestLog();
    ASSERT_TRUE(cyclesPass(3));
    EXPECT_TRUE(sim->requestLog().empty()) << "the thread rests";
}

TEST_ON_PUNCTUAL_SIM(IoLinkOnSim, ShutdownModeOrAStopRequestEndsTheThreadWithTheDaemonFailureCodes) {
    const struct {
        const char* what;
        void (*end)(DaemonState&, std::jthread&);
    } cases[] = {
        {"mode 10",
         [](DaemonState& s, std::jthread&) { s.workingHubCommunicationMode = krelioTypes::HUB_MODE_SHUTDOWN; }},
        {"stop request", [](DaemonState&, std::jthread& t) { t.request_stop(); }},
    };
    for (const auto& c : cases) {
        state.workingHubCommunicationMode = krelioTypes::HUB_MODE_IOLINK;
        std::atomic<bool> returned{false};
        std::jthread body([&](std::stop_token stop) {
            iolink::ioLinkCommunicationThread2(state, realClock(), stop);
            returned = true;
        });
        ASSERT_TRUE(eventually([&] { return store().IoLinkDeviceModeFlag == 66; })) << c.what;
        c.end(state, body);
        ASSERT_TRUE(eventually([&] { return returned.load(); })) << c.what << ": the thread did not end";
        EXPECT_EQ(store().IoLinkDaemonAndPortStatus, 0x00FCFCFFu)
            << c.what << ": daemon failure 252, error code 252, status 255";
    }
}

TEST_ON_PUNCTUAL_SIM(IoLinkOnSim, ClientBlockGoesOutToTheGatewayAndStopsWaiting) {
    const struct {
        const char* command;
        const char* block;
        Registers registers;
        std::string reply;  // a part of it
    } cases[] = {
        {"iolHub_setNewProcessData",
         R"({"ControlWord":1,"DeviceMode":60,"WorkpieceNr":3,"PositionTolerance":50,"GripForce":80,)"
         R"("DriveVelocity":70,"BasePosition":200,"ShiftPosition":300,"TeachPosition":2500,"WorkPosition":2600})",
         withZeros({0x0001, 0x3C03, 0x0032, 0x5046, 200, 300, 2500, 2600}), R"("ResponseSuccess":"1")"},
        {"iolHub_setNewProcessData_Num", R"({"ControlWord":0,"DeviceMode":62,"GripForce":10,"WorkPosition":1234})",
         withZeros({0x0000, 0x3E00, 0x0000, 0x0A00, 0, 0, 0, 1234}), std::string("\x01\0\0\0", 4)},
    };
    bringUp();
    ASSERT_FALSE(HasFatalFailure());
    for (const auto& c : cases) {
        auto request = hmi::decodeCommandRequest(std::string(R"({"Command":")") + c.command +
                                                 R"(","IoLinkData":{"NewPduOutData":)" + c.block + "}}");
        ASSERT_TRUE(request.ok()) << request.error.text();
        RecordingConnection conn;
        EXPECT_EQ(iolink::executeIolHubCommandK(state, request.value, conn), iolink::Handled::yes);
        ASSERT_EQ(conn.writes().size(), 1u) << c.command;
        EXPECT_NE(conn.writes()[0].find(c.reply), std::string::npos) << c.command << ": " << conn.writes()[0];
        EXPECT_TRUE(eventually([&] { return gatewayOut() == c.registers && !blockWaits(); })) << c.command;
        EXPECT_EQ(store().NewPduOutDataFlag, 0) << c.command;
    }
    EXPECT_EQ(sim->gateway().deviceMode, 60) << "the gripper took over the block with control word 1 only";
}

TEST_ON_PUNCTUAL_SIM(IoLinkOnSim, GatewayThatNeverFinishesAnIsduReadDoesNotHoldTheThread) {
    sim::Fault stuck;
    stuck.kind = sim::FaultKind::IsduStuck;
    stuck.times = 0;
    sim->injectFault(stuck);
    startThread();

    // Each step gives up its ISDU waits and ends; well inside the supervisor's
    // four seconds, which would take a quiet heartbeat for a hung thread.
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    uint64_t last = heartbeat();
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(eventually([&] { return heartbeat() > last; }, 3000ms)) << "a step ran for more than 3 s";
        last = heartbeat();
        const IolDataStorageStruct s = store();
        EXPECT_EQ(s.DeviceId, 0u);
        EXPECT_EQ(s.ProductId, "");
    }
    EXPECT_EQ(sim->gateway().portStatus, 66) << "the port came up all the same";

    sim->clearFaults();
    EXPECT_TRUE(eventually(
        [&] {
            const IolDataStorageStruct s = store();
            return s.DeviceId == identity.deviceId && s.ProductId == storedProductId();
        },
        10s))
        << "identified once the gateway answers";
}

// A numbered block of a client: distinct in its work position, control word 1
// like every other, so only the waiting flag tells a new block from an old one.
IolProcessDataOutStruct numberedBlock(int client, int i) {
    IolProcessDataOutStruct b;
    b.ControlWord = 1;
    b.DeviceMode = 62;
    b.GripForce = static_cast<uint8_t>(10 + client);
    b.WorkPosition = static_cast<uint16_t>(client * 1000 + i);
    return b;
}

TEST_ON_PUNCTUAL_SIM(IoLinkOnSim, BlocksStoredByClientsAtOnceLeaveTheLastOneOnTheGatewayWithoutCollisions) {
    constexpr int kClients = 4;
    constexpr int kBlocksEach = 30;
    bringUp();
    ASSERT_FALSE(HasFatalFailure());
    sim->clearRequestLog();

    std::deque<RecordingConnection> conns(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kBlocksEach; ++i) {
                storeThroughCommand(numberedBlock(c, i), conns[static_cast<size_t>(c)]);
                // About one block per cycle and client, so stores and writes interleave.
                const uint64_t beat = heartbeat();
                (void)eventually([&] { return heartbeat() > beat; }, 1000ms);
            }
        });
    }
    // A gripper client on the same line meanwhile.
    std::atomic<int> gripperFailures{0};
    clients.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            auto r = i % 2 ? gripper::executeHubCommand_Release_v2(state, 1, link)
                           : gripper::executeHubCommand_Grip_v2(state, 1, link);
            if (r.response.ResponseSuccess != krelioTypes::RESULT_SUCCESS) ++gripperFailures;
        }
    });
    for (auto& t : clients) t.join();

    const IolProcessDataOutStruct last = numberedBlock(9, 999);
    RecordingConnection lastConn;
    storeThroughCommand(last, lastConn);
    const Registers lastRegisters = registersOf(last);
    EXPECT_TRUE(eventually([&] { return gatewayOut() == lastRegisters && !blockWaits(); }))
        << "the last block stored is the one on the gateway";
    EXPECT_EQ(store().NewPduOutDataFlag, 0);
    EXPECT_EQ(sim->counters().collisions, 0u);

    for (const auto& conn : conns) {
        EXPECT_EQ(conn.writes(), std::vector<std::string>(kBlocksEach, std::string("\x01\0\0\0", 4)));
    }
    EXPECT_EQ(gripperFailures.load(), 0);
    EXPECT_EQ(sim->devicePort(1).commandWord, 0x00010000u) << "the gripper's last command, a release";
    // Whatever the thread wrote was one whole block of one client: no block made
    // of two clients' halves.
    std::set<std::vector<uint8_t>> stored{bytesOf(lastRegisters)};
    for (int c = 0; c < kClients; ++c) {
        for (int i = 0; i < kBlocksEach; ++i) stored.insert(bytesOf(registersOf(numberedBlock(c, i))));
    }
    const auto written = writesTo(4100);
    EXPECT_GT(written.size(), 1u);
    for (const Access& w : written) EXPECT_TRUE(stored.count(w.data)) << ::testing::PrintToString(w);
}

TEST_ON_PUNCTUAL_SIM(IoLinkOnSim, BlockStoredWhileTheThreadWritesAnotherStillGoesOut) {
    bringUp();
    ASSERT_FALSE(HasFatalFailure());
    // The gateway acknowledges the output block only after 20 ms: a window in
    // which the next block can be stored while the thread waits for the answer.
    sim::Fault slow;
    slow.kind = sim::FaultKind::DelayedReply;
    slow.times = 0;
    slow.address = 4100;
    slow.delay = sim::Millis(20);
    sim->injectFault(slow);

    RecordingConnection conn;
    for (int round = 0; round < 5; ++round) {
        const IolProcessDataOutStruct first = numberedBlock(1, round);
        const IolProcessDataOutStruct next = numberedBlock(2, round);
        sim->clearRequestLog();
        storeThroughCommand(first, conn);
        ASSERT_TRUE(eventually([&] {
            const auto written = writesTo(4100);
            return std::find(written.begin(), written.end(), write(4100, registersOf(first))) != written.end();
        })) << "round "
            << round;
        storeThroughCommand(next, conn);
        const Registers nextRegisters = registersOf(next);
        EXPECT_TRUE(eventually([&] { return gatewayOut() == nextRegisters && !blockWaits(); }))
            << "round " << round << ": the block stored during the write was dropped";
    }
    EXPECT_EQ(sim->counters().collisions, 0u);
}

}  // namespace
