// The IO-Link gateway of device port 1 and the IO-Link gripper behind it, driven over
// the line the way the daemon's IO-Link thread drives it.
#include <gtest/gtest.h>

#include <string>

#include "sim_fixture.h"

namespace gripperd::sim::testing {
namespace {

// Drives the simulated IO-Link gateway through the GatewayTest fixture with the register reads and
// writes the daemon sends, and checks what comes back. The port-status input goes from 32 to 65
// once the mode register is set to 1, then to 66 once the handshake register is set to 1, and back
// to 32 with mode 0. This first test walks that path, and many later ones start from bringToRun.
// ISDU reads, the device information block and the process-data output blocks are checked on top
// of that port state, and two parameterized suites cover ISDU errors and every id in
// kKnownDeviceIds.
TEST_F(GatewayTest, PortWalksFromIoModulationThroughHandshakeToRunAndBack) {
    EXPECT_EQ(readInput(kPortStatus), 32);
    writeRegisters(kHandshake, {1});  // not waited for yet: nothing happens
    writeRegisters(kMode, {1});
    EXPECT_TRUE(portStatusBecomes(65));
    EXPECT_EQ(readRegisters(3, kMode, 1), std::vector<uint16_t>{1});
    writeRegisters(kHandshake, {1});
    EXPECT_TRUE(portStatusBecomes(66));
    // Mode 0 takes the port back to 32 and also zeroes the handshake register, so a later walk has
    // to write the handshake again.
    writeRegisters(kMode, {0});
    EXPECT_TRUE(portStatusBecomes(32));
    EXPECT_EQ(readRegisters(3, kHandshake, 1), std::vector<uint16_t>{0});
}

TEST_F(GatewayTest, PortStepsTakeThePortDelay) {
    SimTiming timing = immediateTiming();
    // Only the port delay is lengthened, and startSim restarts the simulator with these timings.
    timing.portDelay = Millis(500);
    startSim(timing);
    const auto written = std::chrono::steady_clock::now();
    writeRegisters(kMode, {1});
    // Right after the write the status is still 32, because the step to 65 waits out the 500 ms.
    EXPECT_EQ(readInput(kPortStatus), 32);
    EXPECT_TRUE(portStatusBecomes(65));
    EXPECT_GE(std::chrono::steady_clock::now() - written, Millis(500));
}

// The daemon's thread writes the mode again every cycle until the status moves.
TEST_F(GatewayTest, RepeatedRequestDoesNotStartThePortStepOver) {
    // The mode is rewritten on every loop pass, so if each rewrite restarted the 300 ms step, 65
    // would never show within the 5 s bound.
    SimTiming timing = immediateTiming();
    timing.portDelay = Millis(300);
    startSim(timing);
    const auto written = std::chrono::steady_clock::now();
    bool reached = false;
    while (!reached && std::chrono::steady_clock::now() - written < Millis(5000)) {
        writeRegisters(kMode, {1});
        reached = readInput(kPortStatus) == 65;
    }
    EXPECT_TRUE(reached) << "the port never left IO modulation";
}

TEST_F(GatewayTest, LockedHandshakeIsClearedBackToHandshakeWait) {
    bringToRun();
    // Low byte 64 and high byte 128 make the input read 128 << 8 | 64 = 32832 until the handshake
    // write clears it to 65.
    sim->forcePortStatus(64, 128);
    EXPECT_EQ(readInput(kPortStatus), 128 << 8 | 64);
    writeRegisters(kHandshake, {0});
    EXPECT_TRUE(portStatusBecomes(65));
}

TEST_F(GatewayTest, UnpluggedDeviceShowsNoDeviceUntilPluggedAgain) {
    bringToRun();
    // Unplugged, the status is 0 and a mode write leaves it at 0; plugged back in, the port lands
    // on 32, not on the run state it had.
    sim->setIolDevicePresent(false);
    EXPECT_EQ(readInput(kPortStatus), 0);
    writeRegisters(kMode, {0});
    EXPECT_EQ(readInput(kPortStatus), 0);
    sim->setIolDevicePresent(true);
    EXPECT_TRUE(portStatusBecomes(32));
}

TEST_F(GatewayTest, IsduReadsTheProductIdAndTheDirectParameterPage) {
    IolIdentity identity;
    identity.deviceId = 0x020506;
    identity.vendorId = 0x0123;
    identity.productId = "GRIP-TEST-7";
    sim->setIolIdentity(identity);
    bringToRun();

    // The reply layout checked here is byte 0 opcode, byte 1 data length (11 for the 11-character
    // id), byte 3 index, and the data from byte 8.
    const Bytes product = isduRead(19);
    EXPECT_EQ(product[0], 1);   // opcode read
    EXPECT_EQ(product[1], 11);  // length
    EXPECT_EQ(product[3], 19);  // index
    EXPECT_EQ(std::string(product.begin() + 8, product.begin() + 8 + 11), "GRIP-TEST-7");
    EXPECT_EQ(product[8 + 11], 0);  // zero padded behind the text

    const Bytes page = isduRead(0);
    // In the index 0 page the vendor id sits at bytes 15-16 and the 24-bit device id at 17-19,
    // both high byte first.
    EXPECT_EQ(page[15] << 8 | page[16], 0x0123);
    EXPECT_EQ(page[17] << 16 | page[18] << 8 | page[19], 0x020506);
    // The header at 552 is the block's first 8 bytes.
    const auto header = readRegisters(4, kIsduHeader, 4);
    // Two bytes go in each register, high byte first: 0x0110 is opcode 1 with length 16, then
    // index 0, then 0x0002, and the fourth word is the error code that the error suite compares.
    EXPECT_EQ(header, (std::vector<uint16_t>{0x0110, 0x0000, 0x0002, 0x0000}));
}

TEST_F(GatewayTest, IsduIsAnsweredFromHandshakeWaitOn) {
    // The daemon identifies the device right after setting the handshake, before the
    // port shows the run state.
    SimTiming timing = immediateTiming();
    // A 60 s port delay keeps the port from moving by itself, so forcing 65 pins it in handshake
    // wait for the whole test.
    timing.portDelay = Millis(60'000);
    startSim(timing);
    sim->forcePortStatus(65);
    writeRegisters(kHandshake, {1});
    const Bytes page = isduRead(0);
    EXPECT_EQ(page[17] << 16 | page[18] << 8 | page[19], 0x020406);
    EXPECT_EQ(readInput(kPortStatus), 65);
}

TEST_F(GatewayTest, IsduReadShowsProcessingUntilTheIsduDelayPassed) {
    SimTiming timing = immediateTiming();
    // With a 500 ms ISDU delay, the request shows status 1 at once and 2 only after the delay.
    timing.isduDelay = Millis(500);
    startSim(timing);
    bringToRun();
    isduRequest(1, 19);
    EXPECT_EQ(isduStatus(), 1);
    EXPECT_TRUE(isduStatusBecomes(2));
}

// The running flag says whether the port is brought to run first, status is the ISDU status to
// wait for, and errorCode is the expected fourth header word.
struct IsduErrorCase {
    const char* name;
    uint8_t opcode;
    uint16_t index;
    uint8_t subindex;
    bool running;
    uint8_t status;
    uint16_t errorCode;
};

class IsduErrors : public GatewayTest, public ::testing::WithParamInterface<IsduErrorCase> {};

TEST_P(IsduErrors, EndWithTheirStatusAndErrorCode) {
    const IsduErrorCase& c = GetParam();
    if (c.running) bringToRun();
    isduRequest(c.opcode, c.index, c.subindex);
    EXPECT_TRUE(isduStatusBecomes(c.status));
    EXPECT_EQ(readRegisters(4, kIsduHeader, 4).at(3), c.errorCode);
}

// Index 77 and subindex 3 of index 19 are unknown, and opcode 2 is a write; all three end in
// status 128. A read while the port is still at 32 ends in 129 with error code 0.
INSTANTIATE_TEST_SUITE_P(Cases, IsduErrors,
                         ::testing::Values(IsduErrorCase{"UnknownIndex", 1, 77, 0, true, 128, 0x8011},
                                           IsduErrorCase{"UnknownSubindex", 1, 19, 3, true, 128, 0x8012},
                                           IsduErrorCase{"WriteIsDenied", 2, 19, 0, true, 128, 0x8023},
                                           IsduErrorCase{"ReadWithoutRunningPortTimesOut", 1, 19, 0, false, 129, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

class KnownDevices : public GatewayTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(KnownDevices, IdentifyThemselvesInIsduAndDeviceInformation) {
    IolIdentity identity;
    identity.deviceId = GetParam();
    identity.productId = "P" + std::to_string(GetParam());
    sim->setIolIdentity(identity);
    bringToRun();

    const Bytes page = isduRead(0);
    EXPECT_EQ(static_cast<uint32_t>(page[17] << 16 | page[18] << 8 | page[19]), GetParam());
    // Of the 50 input registers, 0-14 hold up to 30 product-id characters, two per register with
    // the high byte first, and 16-17 hold the device id low word first; 0x020506 reads as 0x0506
    // then 0x0002.
    const auto info = readRegisters(4, kInfo, 50);
    ASSERT_EQ(info.size(), 50u);
    EXPECT_EQ(uint32_t{info[17]} << 16 | info[16], GetParam());  // low word first
    std::string product;
    for (int i = 0; i < 15; ++i) {
        product += static_cast<char>(info[i] >> 8);
        product += static_cast<char>(info[i] & 0xFF);
    }
    // The text is zero padded, so it is cut at the first zero byte before the comparison.
    EXPECT_EQ(product.substr(0, product.find('\0')), identity.productId);
}

INSTANTIATE_TEST_SUITE_P(DefaultDataTable, KnownDevices, ::testing::ValuesIn(kKnownDeviceIds));

TEST_F(GatewayTest, DeviceInformationBlockIsEmptyInIoModulation) {
    const auto info = readRegisters(4, kInfo, 50);
    EXPECT_EQ(info, std::vector<uint16_t>(50, 0));
}

TEST_F(GatewayTest, DataOkFollowsTheControlWordAndModeThreeSwitchesTheMotorOn) {
    bringToRun();
    EXPECT_EQ(readRegisters(4, kPdIn, 1).at(0), 1);  // process data valid
    // The control word comes first and the mode second; under control word 0 nothing in the block
    // is taken over.
    writeOutputBlock(0, 3);
    EXPECT_EQ(pdStatusWord() & 0x1002, 0);  // not taken over without control word 1
    writeOutputBlock(1, 3);
    // Control word 1 takes the block over. The 0x1000 bit then follows the control word, while
    // 0x0002 stays set after the word drops back to 0.
    EXPECT_TRUE(eventually([&] { return (pdStatusWord() & 0x1002) == 0x1002; }));
    writeOutputBlock(0, 3);
    EXPECT_TRUE(eventually([&] { return (pdStatusWord() & 0x1002) == 0x0002; }));
    EXPECT_EQ(sim->gateway().deviceMode, 3);

    // Another block is taken over on the next control word 1; the motor stays on.
    writeOutputBlock(1, 62, 4000);
    EXPECT_TRUE(eventually([&] { return sim->gateway().deviceMode == 62; }));
    EXPECT_EQ(pdStatusWord() & 0x1002, 0x1002);
    EXPECT_EQ(readRegisters(3, kPdOut, 16).at(7), 4000);

    // Back in IO modulation the gripper is powered down.
    writeRegisters(kMode, {0});
    EXPECT_TRUE(portStatusBecomes(32));
    EXPECT_EQ(pdStatusWord(), 0);
    EXPECT_EQ(readRegisters(4, kPdIn, 1).at(0), 0);
}

TEST_F(GatewayTest, OutputBlockIsNotTakenOverBeforeTheRunState) {
    // This block is written while the port is at 32. It is not taken over at 65, but only once the
    // handshake brings 66, with no new write.
    writeOutputBlock(1, 3);
    writeRegisters(kMode, {1});
    ASSERT_TRUE(portStatusBecomes(65));
    EXPECT_EQ(pdStatusWord(), 0);
    writeRegisters(kHandshake, {1});
    ASSERT_TRUE(portStatusBecomes(66));
    EXPECT_TRUE(eventually([&] { return (pdStatusWord() & 0x1002) == 0x1002; }));
}

}  // namespace
}  // namespace gripperd::sim::testing
