// The gripper model behind the two device ports: command words in, status words out.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace gripperd::sim::testing {
namespace {

// The status word a device port reports before any command has moved it, and the value that a port
// no command touched keeps.
constexpr uint32_t kUndefined = 0x00080000;

// One scenario: the part flag and the optional error are set before the commands are written, and
// the test then waits for the final status word.
struct ModelCase {
    const char* name;
    int device;
    bool partPresent;
    bool errorFirst;
    std::vector<uint32_t> commands;  // command words written one after another
    uint32_t status;                 // the status word they end in
};

class DevicePortModel : public SimTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(DevicePortModel, StatusWordFollowsTheCommands) {
    const ModelCase& c = GetParam();
    // The port not under test. It is checked at the end to show that commands stay on their own
    // port.
    const int other = c.device == 2 ? 1 : 2;
    sim->setPartPresent(c.device, c.partPresent);
    if (c.errorFirst) sim->setDeviceError(c.device, true);
    for (uint32_t command : c.commands) writeCommandWord(c.device, command);

    // Polled, because the status word follows the command only after the simulator's status delay.
    EXPECT_TRUE(eventually([&] { return statusWord(c.device) == c.status; }))
        << std::hex << "status word 0x" << statusWord(c.device) << ", expected 0x" << c.status;
    // Holding registers 4096 (device 1) and 4098 (device 2) read back the last command word as two
    // registers, high half first.
    const auto command = readRegisters(3, c.device == 2 ? 4098 : 4096, 2);
    ASSERT_EQ(command.size(), 2u);
    // The high register is widened to 32 bits before the shift, because as a promoted int 0xFFFF
    // << 16 would not fit.
    EXPECT_EQ(uint32_t{command[0]} << 16 | command[1], c.commands.back());
    // The other port is not touched.
    EXPECT_EQ(statusWord(other), kUndefined);
}

// As the rows show, only the high half of a command counts: 0x0001FFFF ends in 0x00010000. Setting
// release and grip together moves nothing, and a grip without a part ends in 0x00040000 and not in
// gripped. The top byte of the latest command is echoed as a workpiece number.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevicePortModel,
    ::testing::Values(
        ModelCase{"ReleaseShowsReleased", 1, true, false, {0x00010000}, 0x00010000},
        ModelCase{"GripWithAPartShowsGripped", 1, true, false, {0x00020000}, 0x00020000},
        ModelCase{"GripWithoutAPartShowsClosed", 2, false, false, {0x00020000}, 0x00040000},
        ModelCase{"ReleaseAfterGripLeavesOnlyReleased", 2, true, false, {0x00020000, 0x00010000}, 0x00010000},
        ModelCase{"ReleaseAndGripTogetherDoNotMove", 1, true, false, {0x00030000}, kUndefined},
        ModelCase{"MotorOnShowsMotorOn", 2, true, false, {0x00080000}, kUndefined | 0x00200000},
        ModelCase{"MotorOffClearsMotorOn", 1, true, false, {0x00080000, 0x00000000}, kUndefined},
        // Homing clears the motor-on command, and homing ok must survive that.
        ModelCase{
            "HomingOkStaysAfterTheMotorGoesOff", 1, true, false, {0x00080000, 0x00100000}, kUndefined | 0x00400000},
        ModelCase{"WorkpieceNumberIsEchoed", 2, true, false, {0x0A080000, 0x05000000}, kUndefined | 0x05000000},
        ModelCase{"SecondRegisterIsNotEchoed", 1, true, false, {0x0001FFFF}, 0x00010000},
        ModelCase{"ErrorBlocksGrip", 1, true, true, {0x00020000}, kUndefined | 0x00100000},
        ModelCase{"ResetClearsTheError", 2, true, true, {0x00040000}, kUndefined}),
    [](const auto& info) { return std::string(info.param.name); });

// Reset acts on a rising edge. The error raised while 0x00040000 is already held survives a second
// identical write, and only dropping to zero and writing the reset again clears it.
TEST_F(SimTest, ErrorRaisedWhileResetIsHeldStaysUntilTheNextResetEdge) {
    writeCommandWord(1, 0x00040000);
    sim->setDeviceError(1, true);
    writeCommandWord(1, 0x00040000);  // no edge
    EXPECT_EQ(statusWord(1), kUndefined | 0x00100000);
    writeCommandWord(1, 0x00000000);
    writeCommandWord(1, 0x00040000);
    EXPECT_TRUE(eventually([&] { return statusWord(1) == kUndefined; }));
}

TEST_F(SimTest, StatusShowsTheCommandOnlyAfterTheStatusDelay) {
    SimTiming timing = immediateTiming();
    // startSim brings the simulator up with a 1000 ms status delay. The command register takes the
    // word at once, while the status word stays at kUndefined until the delay has passed.
    timing.statusDelay = Millis(1000);
    startSim(timing);

    sim->setPartPresent(1, true);
    const auto written = std::chrono::steady_clock::now();
    writeCommandWord(1, 0x00020000);
    EXPECT_EQ(sim->devicePort(1).commandWord, 0x00020000u);  // the command word itself at once
    EXPECT_EQ(statusWord(1), kUndefined);
    EXPECT_TRUE(eventually([&] { return statusWord(1) == 0x00020000; }));
    // The clock is read before the write, so the elapsed time can only overstate the delay and
    // never hide a status that came early.
    EXPECT_GE(std::chrono::steady_clock::now() - written, Millis(1000));
}

TEST_F(SimTest, StatusWordSetFromOutsideIsWhatTheLineReads) {
    sim->setStatusWord(2, 0x00210080);
    // Input registers from 515 hold device 2's status word, high half first, and device 1's starts
    // at 512.
    EXPECT_EQ(readRegisters(4, 515, 2), (std::vector<uint16_t>{0x0021, 0x0080}));
}

}  // namespace
}  // namespace gripperd::sim::testing
