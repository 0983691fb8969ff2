// The long-lived dispatcher with the simulated module behind the shared link.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "commands/long_lived_dispatcher.h"
#include "feedback_packet.h"
#include "hmi/request_decoder.h"
#include "modbus/rtu_client_handler.h"
#include "punctual_simulator.h"
#include "recording_connection.h"
#include "returns_within.h"
#include "sim_fixture.h"

using namespace gripperd;
using namespace std::chrono_literals;
using gripperd::testing::RecordingConnection;

namespace {

class LongLivedOnSim : public gripperd::sim::testing::SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        state.serialDevicePath = sim->slavePath();
        state.modbusRtuClientHandler =
            modbus::connectToModbusRtuClientHandler(sim->slavePath(), state.serialLineLocks.get(sim->slavePath()));
        ASSERT_NE(state.modbusRtuClientHandler, nullptr);
    }
    std::vector<std::string> dispatch(const std::string& json) {
        auto request = hmi::decodeCommandRequest(json);
        EXPECT_TRUE(request.ok()) << json;
        RecordingConnection conn;
        commands::executeCommandKAtLongLiveConnection(state, request.value, conn);
        return conn.writes();
    }
    DaemonState state;
};

// A packet carrying a command word as the dispatcher sends it: low byte first.
std::string packet(uint8_t flag, uint32_t word = 0) {
    return gripperd::testing::packet(flag, {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                            static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)});
}

TEST_ON_PUNCTUAL_SIM(LongLivedOnSim, GripAnswersOnePacketWithTheWordReversed) {
    writeCommandWord(1, 0x12340000);
    writeCommandWord(2, 0x00000000);
    EXPECT_EQ(dispatch(R"({"Command":"serialHub_K_Grip_v2","CommandParam1":1})"),
              std::vector<std::string>{packet(0x01, 0x12220000)});  // bits 18 and 20 cleared, 17 set
    EXPECT_EQ(sim->devicePort(1).commandWord, 0x12220000u);
    EXPECT_EQ(sim->devicePort(2).commandWord, 0u);
    EXPECT_EQ(state.workingHubCommunicationMode.load(), krelioTypes::HUB_MODE_SERIAL);
}

TEST_ON_PUNCTUAL_SIM(LongLivedOnSim, WorkpieceChangeTakesTheThirdParameter) {
    const struct {
        int32_t param2, param3;
        uint32_t word;
    } cases[] = {{9, 5, 0x05080000}, {5, 0, 0x00080000}, {0, 21, 0x05080000}};
    for (const auto& c : cases) {
        writeCommandWord(1, 0x0A080000);
        const auto writes =
            dispatch(R"({"Command":"serialHub_S_ChangeWp_v2","CommandParam1":1,"CommandParam2":)" +
                     std::to_string(c.param2) + R"(,"CommandParam3":)" + std::to_string(c.param3) + "}");
        EXPECT_EQ(writes, std::vector<std::string>{packet(0x01, c.word)}) << c.param2 << " " << c.param3;
        EXPECT_EQ(sim->devicePort(1).commandWord, c.word) << c.param2 << " " << c.param3;
    }
}

TEST_ON_PUNCTUAL_SIM(LongLivedOnSim, ChecksTestTheirOwnMask) {
    // One look each (CommandParam2 1): the final packet says met (0x01) or
    // looked once without meeting it (0x02).
    const struct {
        const char* check;
        int32_t param3;
        uint32_t status;
        uint8_t flag;
    } cases[] = {
        {"IsError_v2", 0, 0x00100000, 0x01},
        {"IsMotorOff_v2", 0, 0x00100000, 0x01},  // the error bit, like the error check
        {"IsMotorOff_v2", 0, 0x00200000, 0x02},
        {"IsError_v2", 0, 0x00200000, 0x02},
        {"IsMotorOn_v2", 0, 0x00200000, 0x01},
        {"IsReady_v2", 0, 0x00080000, 0x01},
        {"IsPartPresent_v2", 0, 0x00040000, 0x02},
        {"IsMatchChangeDone_v2", 0, 0x00040000, 0x01},  // any one of bits 16 to 19
        {"IsMatchChangeDone_v2", 0, 0x00300000, 0x02},
        {"IsWpChanged_v2", 21, 0x05000000, 0x01},  // only the low four bits count
        {"IsWpChanged_v2", 6, 0x05000000, 0x02},
    };
    for (const auto& c : cases) {
        sim->setStatusWord(1, c.status);
        // One look is one exchange with the simulator. A check that ignores
        // "only update state" looks on without a time-out of its own, and would
        // hold the case until the test runner's limit, saying nothing.
        const std::string what =
            fmt::format("{} on status 0x{:08X} with CommandParam2 1 (one look)", c.check, c.status);
        const auto writes = gripperd::testing::returnsWithin(2s, what.c_str(), [&] {
            return dispatch(std::string(R"({"Command":"serialHub_K_)") + c.check +
                            R"(","CommandParam1":1,"CommandParam2":1,"CommandParam3":)" + std::to_string(c.param3) +
                            "}");
        });
        EXPECT_EQ(writes, std::vector<std::string>{packet(c.flag)}) << c.check << " on " << std::hex << c.status;
    }
}

TEST_ON_PUNCTUAL_SIM(LongLivedOnSim, CheckEndsAfterTheTimeOutOfItsOwnCommand) {
    sim->setStatusWord(2, 0);
    const auto start = std::chrono::steady_clock::now();
    const auto writes =
        dispatch(R"({"Command":"serialHub_S_IsClosed_v2","CommandParam1":2,"CommandParam2":2,"CommandParam4":150})");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 2500ms) << "the default of 5 s was used";
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), packet(0x04)) << "not met, timed out";
    for (size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i][0], 0) << "keep-alive packet " << i;
}

}  // namespace
