// First-generation commands, the one-shot dispatcher's gripper half and the
// Modbus batch against the simulated module on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <thread>

#include "commands/modbus_batch.h"
#include "commands/one_shot_dispatcher.h"
#include "feedback_packet.h"
#include "gripper/commands_v1.h"
#include "gripper/commands_v2.h"
#include "hmi/request_decoder.h"
#include "punctual_simulator.h"
#include "recording_connection.h"
#include "sim_fixture.h"

using namespace gripperd;
using namespace gripperd::gripper;
using gripperd::sim::Fault;
using gripperd::sim::FaultKind;
using gripperd::testing::packet;
using gripperd::testing::RecordingConnection;

namespace {

// Fixture whose daemon state points at the simulator's pseudo-terminal, so commands that open the
// serial device reach the simulated module. dispatch runs one decoded JSON request through the
// one-shot dispatcher and returns the packets it wrote.
class OnSim : public gripperd::sim::testing::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        // This must come after SimTest::SetUp, which creates sim. Tests that need a missing device
        // overwrite the path afterwards.
        state.serialDevicePath = sim->slavePath();
    }
    // The last register write the module saw.
    std::optional<sim::RequestLogEntry> lastWrite() const {
        auto log = sim->requestLog();
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if (it->function == 16) return *it;
        }
        return std::nullopt;
    }
    std::vector<std::string> dispatch(const std::string& json) {
        // The EXPECT only records a failure; executeCommandK still runs on request.value even when
        // decoding failed.
        auto request = hmi::decodeCommandRequest(json);
        EXPECT_TRUE(request.ok()) << json;
        RecordingConnection conn;
        // Each call gets a fresh RecordingConnection, so the returned packets belong to this
        // request alone.
        commands::executeCommandK(state, request.value, conn);
        return conn.writes();
    }
    // Fresh per test; each test sets only the fields it needs beyond the device path set in SetUp.
    DaemonState state;
};

// Each action reads its device's command word, changes its own bits and writes the word back,
// leaving the other bits and the other device alone. Example: grip turns 0x00090000 into
// 0x000A0000. Workpiece 17 lands as 0x01 in the top byte, the same as its low four bits, and any
// device ID but 2 falls back to device 1.
TEST_ON_PUNCTUAL_SIM(OnSim, ActionsReadModifyWriteTheDeviceCommandWord) {
    using Action = std::function<CommandResult(DaemonState&, int32_t)>;
    const struct {
        const char* what;
        Action action;
        int32_t deviceID;
        int device;  // the device whose word changes
        uint32_t oldWord, newWord;
    } cases[] = {
        {"grip device 2", executeHubCommand_Grip, 2, 2, 0x00090000, 0x000A0000},
        {"motor off", executeHubCommand_MotorOff, 1, 1, 0x0309ABCD, 0x0300ABCD},
        {"homing clears motor on", executeHubCommand_Homing, 1, 1, 0x00080000, 0x00100000},
        {"motor on", executeHubCommand_MotorOn, 1, 1, 0x00170000, 0x00080000},
        {"release", executeHubCommand_Release, 1, 1, 0x002E0000, 0x00290000},
        {"reset", executeHubCommand_Reset, 1, 1, 0x00930000, 0x00840000},
        {"workpiece 5", [](DaemonState& s, int32_t d) { return executeHubCommand_ChangeWP(s, d, 5); }, 1, 1, 0x0A080000,
         0x05080000},
        {"workpiece 17", [](DaemonState& s, int32_t d) { return executeHubCommand_ChangeWP(s, d, 17); }, 1, 1,
         0x0A080000, 0x01080000},
        {"device 0 is device 1", executeHubCommand_Grip, 0, 1, 0, 0x00020000},
        {"device 3 is device 1", executeHubCommand_Grip, 3, 1, 0, 0x00020000},
        {"device -1 is device 1", executeHubCommand_Grip, -1, 1, 0, 0x00020000},
    };
    for (const auto& c : cases) {
        // Both words are reset every round, so the device that is not acted on must still read 0.
        // That shows the action wrote only its own device.
        writeCommandWord(1, c.device == 1 ? c.oldWord : 0);
        writeCommandWord(2, c.device == 2 ? c.oldWord : 0);
        CommandResult r = c.action(state, c.deviceID);
        EXPECT_EQ(r.response.ResponseSuccess, "1") << c.what << ": " << r.response.ResponseData.TextData;
        EXPECT_EQ(sim->devicePort(c.device).commandWord, c.newWord) << c.what;
        EXPECT_EQ(sim->devicePort(c.device == 1 ? 2 : 1).commandWord, 0u) << c.what;
        EXPECT_EQ(r.results, bytesOf(c.newWord)) << c.what << ": the word read back";
        // The per-device cache, indexed by device number 1 or 2, holds the output word as the same
        // bytes that results returned.
        EXPECT_EQ(state.HubRegistersLastData[static_cast<size_t>(c.device)].OutputRegisterData(),
                  std::string(r.results.begin(), r.results.end()));
        EXPECT_GT(r.response.Timestamp, 0);
    }
}

// Opening a missing device fails before any Modbus traffic. The action answers "0" with the
// system's error text in TextData. The first-generation check answers "80" without writing a
// packet.
TEST_ON_PUNCTUAL_SIM(OnSim, MissingDeviceAnswersWithTheOpenError) {
    state.serialDevicePath = "/nonexistent/ttyTool";
    CommandResult action = executeHubCommand_Grip(state, 1);
    EXPECT_EQ(action.response.ResponseSuccess, "0");
    EXPECT_EQ(action.response.FailMessage, "Error in client.ReadHoldingRegisters");
    EXPECT_NE(action.response.ResponseData.TextData.find("No such file"), std::string::npos)
        << action.response.ResponseData.TextData;
    RecordingConnection conn;
    // Arguments -1, -1 mean look until met with no time-out; the open failure still ends the check
    // at once.
    CommandResult check = executeHubCommand_CheckIsState(state, 1, -1, -1, conn, 0x00040000);
    EXPECT_EQ(check.response.ResponseSuccess, "80");
    EXPECT_TRUE(conn.writes().empty());
    // The dispatcher answers the check with the refusal packet and the action with 0x81.
    EXPECT_EQ(dispatch(R"({"Command":"serialHub_K_IsClosed","CommandParam1":1})"),
              std::vector<std::string>{packet(0x80)});
    EXPECT_EQ(dispatch(R"({"Command":"serialHub_S_Grip","CommandParam1":1})"), std::vector<std::string>{packet(0x81)});
}

// The dispatcher sends an action's word least significant byte first, so 0x12220000 goes out as
// 0x00,0x00,0x22,0x12. This is unlike the check packets. The working hub mode is then serial.
TEST_ON_PUNCTUAL_SIM(OnSim, DispatcherAnswersActionWithWordReversed) {
    writeCommandWord(1, 0x12340000);
    auto writes = dispatch(R"({"Command":"serialHub_S_Grip","CommandParam1":1})");
    const uint32_t word = 0x12220000;  // bits 18 and 20 cleared, bit 17 set

    EXPECT_EQ(writes, std::vector<std::string>{
                          packet(0x01, {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                        static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)})});
    EXPECT_EQ(state.workingHubCommunicationMode.load(), krelioTypes::HUB_MODE_SERIAL);
}

// The v2 command takes the link as an argument. With nullptr it answers "0" and names the missing
// handler. The dispatcher, before a handler is stored in state, answers with 0x81.
TEST_ON_PUNCTUAL_SIM(OnSim, HomingSecondGenerationUsesTheSharedLink) {
    auto noLink = executeHubCommand_Homing_v2(state, 1, nullptr);
    EXPECT_EQ(noLink.response.ResponseSuccess, "0");
    EXPECT_EQ(noLink.response.ResponseData.TextData, "modbusRtuClientHandler = nil");
    EXPECT_EQ(noLink.response.FailMessage, "Error in client.ReadHoldingRegisters");
    EXPECT_EQ(dispatch(R"({"Command":"serialHub_S_Homing_v2","CommandParam1":2})"),
              std::vector<std::string>{packet(0x81)});

    // The link is opened on the simulator's path using the lock that serialLineLocks keeps for
    // that path.
    state.modbusRtuClientHandler =
        modbus::connectToModbusRtuClientHandler(sim->slavePath(), state.serialLineLocks.get(sim->slavePath()));
    ASSERT_NE(state.modbusRtuClientHandler, nullptr);
    writeCommandWord(2, 0x00080000);
    // Counting from here leaves out the fixture's own start-word write, so only the K_Homing_v2
    // traffic is compared.
    const size_t requestsBefore = sim->requestLog().size();
    // Homing clears motor on; the packet shows the word written (no read-back).
    EXPECT_EQ(dispatch(R"({"Command":"serialHub_K_Homing_v2","CommandParam1":2})"),
              std::vector<std::string>{packet(0x01, {0x00, 0x00, 0x10, 0x00})});
    EXPECT_EQ(sim->devicePort(2).commandWord, 0x00100000u);
    EXPECT_EQ(sim->requestLog().size(), requestsBefore + 2) << "one read, one write";
}

// S_IsClosed is met on 0x00440000 and gives packet 0x01 with the registers swapped: 0x0044,0x0000
// become 0x00,0x00,0x00,0x44. With CommandParam2 1 the K check is one-shot (see
// CheckFlagsFromSecondParameter). Not met, it writes 0x02 with the same word.
TEST_ON_PUNCTUAL_SIM(OnSim, DispatcherCheckWritesTheCheckPackets) {
    sim->setStatusWord(2, 0x00440000);  // closed, homing ok
    auto met = dispatch(R"({"Command":"serialHub_S_IsClosed","CommandParam1":2})");
    EXPECT_EQ(met, std::vector<std::string>{packet(0x01, {0x00, 0x00, 0x00, 0x44})});

    auto oneShot = dispatch(R"({"Command":"serialHub_K_IsMotorOn","CommandParam1":2,"CommandParam2":1})");
    EXPECT_EQ(oneShot, std::vector<std::string>{packet(0x02, {0x00, 0x00, 0x00, 0x44})});

    // Workpiece check: only the low four bits of the number count.
    sim->setStatusWord(1, 0x05000000);
    // 5 and 21 (0x15) share the low four bits 5, so both meet the status word with workpiece 5 in
    // its top byte.
    for (const char* wp : {"5", "21"}) {
        auto writes = dispatch(
            std::string(R"({"Command":"serialHub_S_IsWpChanged","CommandParam2":1,"CommandParam3":)") + wp + "}");
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0][0], 0x01) << wp;
    }
}

// With the module never answering, the dispatcher writes 0x80 twice, and device 1's cached input
// word is set to four NUL bytes instead of keeping an older value.
TEST_ON_PUNCTUAL_SIM(OnSim, FailedStatusReadGivesTwoPacketsStartingWithEighty) {
    Fault fault;
    fault.kind = FaultKind::NoReply;
    fault.times = 0;  // persistent
    sim->injectFault(fault);
    auto writes = dispatch(R"({"Command":"serialHub_S_IsError","CommandParam1":1})");
    EXPECT_EQ(writes, (std::vector<std::string>{packet(0x80), packet(0x80)}));
    EXPECT_EQ(state.HubRegistersLastData[1].InputRegisterData(), std::string(4, '\0'));
}

// CommandParam2 maps to the two check flags: 1 is one-shot, 2 is time-out, 3 is both, and each
// other value tried (0, 4, -2) is neither.
TEST_ON_PUNCTUAL_SIM(OnSim, CheckFlagsFromSecondParameter) {
    const struct {
        int32_t param;
        int updateFlagOnly, enableTimeout;
    } cases[] = {{3, 1, 1}, {-2, -1, -1}, {2, -1, 1}, {1, 1, -1}, {0, -1, -1}, {4, -1, -1}};
    for (const auto& c : cases) {
        auto flags = commands::getCeckStatusFlags(c.param);
        EXPECT_EQ(flags.updateFlagOnly, c.updateFlagOnly) << c.param;
        EXPECT_EQ(flags.enableTimeout, c.enableTimeout) << c.param;
    }
}

// Six sub-commands run in order. Lowercase rir_1 and device 3's RIR_3 are unknown, and WHR_1
// carries undecodable data. The batch reports the unknown command as a failure, yet it still runs
// the rest. It returns one record per entry, with all-zero records for the unknown ones.
TEST_ON_PUNCTUAL_SIM(OnSim, BatchRunsKnownSubCommandsInOrder) {
    writeCommandWord(2, 0x11223344);
    state.URrobotModeDataPtr.ProgramRunning = 0;
    auto request = hmi::decodeCommandRequest(
        R"({"Command":"mbCommands","Commands":[{"Command":"RIR_1"},{"Command":"rir_1"},)"
        R"({"Command":"RHR_2","RegisterAddr":100,"RegisterCount":10},{"Command":"WHR_2","DataToSend":"AAEAAA=="},)"
        R"({"Command":"WHR_1","DataToSend":"%%%"},{"Command":"RIR_3"}]})");
    ASSERT_TRUE(request.ok());
    auto map = commands::executeSetOfCommands(state, request.value).encode();
    ASSERT_TRUE(map.ok());
    const std::string& json = map.value;
    // rfind from position 0 can only match at the start, so this checks that the reply begins with
    // the failed-batch header.
    EXPECT_EQ(json.rfind(R"({"Command":"mbCommands","FailMessage":"Error in executeSetOfCommands: unknown command",)"
                         R"("ResponseData":{"TextData":"","HexData":"","Num32Data":0,"Unum32Data":0},)"
                         R"("ResponseSuccess":"0","ResponseTime":)",
                         0),
              0u)
        << json;
    // Six records in order; the unknown ones all zero.
    const std::string zero = R"({"Command":"","Timestamp":0,"ResponseTime":0,"ResponseSuccess":"","FailMessage":"")";
    std::vector<size_t> at;
    // Each piece is searched for after the previous match, which checks the records' order and not
    // just their presence.
    for (const char* part : {R"("SetOfResponses":[{"Command":"RIR")", zero.c_str(), R"({"Command":"RHR")",
                             R"({"Command":"WHR")", R"({"Command":"WHR")", zero.c_str()}) {
        size_t pos = json.find(part, at.empty() ? 0 : at.back() + 1);
        ASSERT_NE(pos, std::string::npos) << part;
        at.push_back(pos);
    }
    EXPECT_NE(json.find(R"("HexData":"11223344")"), std::string::npos) << "RHR_2 reads 4098, 2 registers";
    // The decoded DataToSend of WHR_2 appears as HexData 00010000 and becomes device 2's command
    // word below.
    EXPECT_NE(json.find(R"("HexData":"00010000")"), std::string::npos);
    EXPECT_NE(json.find(R"x("FailMessage":"Error in DecodeString ( %%% )")x"), std::string::npos);
    EXPECT_EQ(sim->devicePort(2).commandWord, 0x00010000u);
    EXPECT_NE(json.find(R"("RobotControlMode":0,"RobotProgramRunning":0,)"), std::string::npos);
    // Whatever RegisterAddr and RegisterCount ask for, each holding-register read goes to 4098 for
    // two registers.
    for (const auto& entry : sim->requestLog()) {
        if (entry.function == 3) {
            EXPECT_EQ(entry.address, 4098);
            EXPECT_EQ(entry.count, 2);
        }
    }
}

// An empty list succeeds with an empty SetOfResponses. A failed RIR_2 read leaves the batch at
// "1", puts the read error in its record and zeroes the cached input word that was set to "abcd".
// A missing device gives the open error and two all-zero records.
TEST_ON_PUNCTUAL_SIM(OnSim, BatchEdgeCases) {
    auto run = [&](const std::string& json) {
        auto request = hmi::decodeCommandRequest(json);
        EXPECT_TRUE(request.ok());
        return commands::executeSetOfCommands(state, request.value).encode().value;
    };
    const std::string empty = run(R"({"Command":"mbCommands","Commands":[]})");
    EXPECT_NE(empty.find(R"("ResponseSuccess":"1")"), std::string::npos);
    EXPECT_NE(empty.find(R"("SetOfResponses":[])"), std::string::npos);

    Fault fault;
    fault.kind = FaultKind::NoReply;
    fault.address = 515;
    sim->injectFault(fault);
    state.HubRegistersLastData[2].setInputRegisterData("abcd");
    const std::string failedRead = run(R"({"Command":"mbCommands","Commands":[{"Command":"RIR_2"}]})");
    EXPECT_NE(failedRead.find(R"("ResponseSuccess":"1","ResponseTime")"), std::string::npos) << failedRead;
    EXPECT_NE(failedRead.find(R"("FailMessage":"Error in Client.ReadInputRegisters")"), std::string::npos);
    EXPECT_EQ(state.HubRegistersLastData[2].InputRegisterData(), std::string(4, '\0'));

    // The third batch in this test runs against a path that does not exist.
    state.serialDevicePath = "/nonexistent/ttyTool";
    const std::string noDevice =
        run(R"({"Command":"mbCommands","Commands":[{"Command":"RIR_1"},{"Command":"RHR_1"}]})");
    EXPECT_NE(noDevice.find(R"("FailMessage":"Error in client.ReadHoldingRegisters")"), std::string::npos);
    EXPECT_NE(noDevice.find(R"("ResponseSuccess":"0")"), std::string::npos);
    EXPECT_NE(noDevice.find("No such file"), std::string::npos);
    const std::string zero = R"({"Command":"","Timestamp":0)";
    const size_t first = noDevice.find(zero);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(noDevice.find(zero, first + 1), std::string::npos);
}

TEST_ON_PUNCTUAL_SIM(OnSim, ConcurrentActionsNeverLoseAnUpdateOrCollide) {
    // Motor on and a workpiece change on the same word from two clients: each
    // keeps the other's bits, so whatever the order the end is 0x05080000,
    // unless their reads and writes interleave.
    for (int round = 0; round < 15; ++round) {
        writeCommandWord(1, 0);
        // Both threads work on device 1's word at once each round; the end word holds only if the
        // two read-modify-writes do not overlap.
        std::thread a([&] { executeHubCommand_MotorOn(state, 1); });
        std::thread b([&] { executeHubCommand_ChangeWP(state, 1, 5); });
        a.join();
        b.join();
        // 0x05080000 is motor on, 0x00080000, plus workpiece 5 in the top byte: the union of both
        // actions' bits starting from a zero word.
        ASSERT_EQ(sim->devicePort(1).commandWord, 0x05080000u) << "round " << round;
    }
    EXPECT_EQ(sim->counters().collisions, 0u);
}

TEST_ON_PUNCTUAL_SIM(OnSim, BatchWriteNeverLandsInsideAnActionsReadModifyWrite) {
    // The action's read of the command word is answered late; a batch write
    // started meanwhile must wait for the action's write instead of slipping in
    // between and being overwritten by it.
    state.URrobotModeDataPtr.ProgramRunning = 0;
    auto batch = hmi::decodeCommandRequest(
        R"({"Command":"mbCommands","Commands":[{"Command":"WHR_1","DataToSend":"AAEAAA=="}]})");
    ASSERT_TRUE(batch.ok());
    for (int round = 0; round < 3; ++round) {
        writeCommandWord(1, 0);
        const size_t seen = sim->requestLog().size();
        Fault slowRead;
        slowRead.kind = FaultKind::DelayedReply;
        // 4096 is device 1's command word, the register the action reads first. The 40 ms delay
        // holds the action in the middle of its read-modify-write.
        slowRead.address = 4096;
        slowRead.delay = sim::Millis(40);
        sim->injectFault(slowRead);
        std::thread action([&] { executeHubCommand_MotorOn(state, 1); });
        // Waits until the action's read has reached the simulator, so the batch starts inside that
        // window and not before it.
        ASSERT_TRUE(gripperd::sim::testing::eventually([&] { return sim->requestLog().size() > seen; }));
        std::thread writer([&] { (void)commands::executeSetOfCommands(state, batch.value); });
        action.join();
        writer.join();
        ASSERT_EQ(sim->devicePort(1).commandWord, 0x00010000u) << "round " << round << ": the batch write was lost";
    }
    EXPECT_EQ(sim->counters().collisions, 0u);
}

}  // namespace
