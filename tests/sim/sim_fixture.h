/*
 * Runs a fresh in-process simulator for each test and gives it one `LineClient` on the simulator's
 * slave path. `SimTest` wraps reads and writes in checked exchanges of known reply length, so a
 * wrong length, an exception reply or a bad CRC fails the test. `GatewayTest` builds the gateway
 * register steps on top of these: port mode and handshake, the ISDU request, header and block, and
 * the process data in and out blocks.
 */
#pragma once
// A simulator running in-process with one client on its line.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gripper_sim.h"
#include "sim_client.h"

namespace gripperd::sim::testing {

// Every model delay 0 and jaws that are where they are sent at once, so that a state
// change shows at once; tests that are about a delay or the jaws' motion set it themselves.
inline SimTiming immediateTiming() {
    SimTiming timing;
    timing.statusDelay = Millis(0);
    timing.fullStroke = Millis(0);
    timing.portDelay = Millis(0);
    timing.isduDelay = Millis(0);
    timing.processDataDelay = Millis(0);
    timing.replyDelay = Millis(0);
    return timing;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { startSim(immediateTiming()); }

    void startSim(const SimTiming& timing, bool lineProbe = false) {
        // The client is dropped before the simulator, so a restart never leaves a client open on
        // the old simulator's line; an ASSERT here only returns from startSim, so callers that go
        // on wrap it in ASSERT_NO_FATAL_FAILURE.
        line.reset();
        sim.reset();
        SimOptions options;
        options.timing = timing;
        options.lineProbe = lineProbe;
        auto started = GripperSim::start(options);
        ASSERT_TRUE(started.ok()) << started.error.text();
        sim = std::move(started.value);
        line = std::make_unique<LineClient>(sim->slavePath());
        ASSERT_TRUE(line->isOpen()) << sim->slavePath();
    }

    // A read of `count` registers that must succeed.
    std::vector<uint16_t> readRegisters(uint8_t function, uint16_t address, uint16_t count) {
        // A read reply is slave, function, byte count, two bytes per register and two CRC bytes: 9
        // bytes for 2 registers.
        const Bytes reply = line->exchange(readRequest(function, address, count), 5 + 2 * size_t{count});
        EXPECT_EQ(reply.size(), 5 + 2 * size_t{count}) << "read of " << address;
        EXPECT_TRUE(crcOk(reply));
        if (reply.size() > 1) {
            EXPECT_EQ(reply[1], function) << "exception reply to a read of " << address;
        }
        return registersOf(reply);
    }
    uint16_t readInput(uint16_t address) {
        const auto registers = readRegisters(4, address, 1);
        // 0xDEAD marks a failed read, which the EXPECTs in readRegisters have already reported.
        return registers.empty() ? 0xDEAD : registers[0];
    }
    uint32_t statusWord(int device) {
        const auto r = readRegisters(4, device == 2 ? 515 : 512, 2);
        // Device 2's word starts at 515, any other device's at 512; the first register is the high
        // half, so {0x0008, 0x0000} gives 0x00080000.
        return r.size() == 2 ? uint32_t{r[0]} << 16 | r[1] : 0xDEADBEEF;
    }
    // A write that must succeed.
    void writeRegisters(uint16_t address, const std::vector<uint16_t>& values) {
        // A write reply echoes slave, function 16, address and count, plus the CRC: 8 bytes.
        const Bytes reply = line->exchange(writeRequest(address, values), 8);
        ASSERT_EQ(reply.size(), 8u) << "write of " << address;
        EXPECT_EQ(reply[1], 16) << "exception reply to a write of " << address;
    }
    void writeCommandWord(int device, uint32_t word) {
        writeRegisters(device == 2 ? 4098 : 4096, {static_cast<uint16_t>(word >> 16), static_cast<uint16_t>(word)});
    }
    std::unique_ptr<GripperSim> sim;
    std::unique_ptr<LineClient> line;
};

// Steps of the IO-Link gateway as the daemon takes them.
constexpr uint16_t kPortStatus = 514, kMode = 5376, kHandshake = 4132;
constexpr uint16_t kIsduRequest = 4352, kIsduHeader = 552, kIsduBlock = 768;
constexpr uint16_t kInfo = 257, kPdIn = 518, kPdOut = 4100;

class GatewayTest : public SimTest {
protected:
    bool portStatusBecomes(uint16_t value) {
        return eventually([&] { return readInput(kPortStatus) == value; });
    }
    void bringToRun() {
        writeRegisters(kMode, {1});
        // Mode 1 should bring port status 65, and the handshake then brings 66; each step waits
        // for its status before the next write.
        ASSERT_TRUE(portStatusBecomes(65));
        writeRegisters(kHandshake, {1});
        ASSERT_TRUE(portStatusBecomes(66));
    }
    // Writes the whole 119-register request, as the daemon does.
    void isduRequest(uint8_t opcode, uint16_t index, uint8_t subindex = 0) {
        std::vector<uint16_t> request(119, 0);
        // The opcode and subindex go in the high bytes of their registers, and the index fills
        // register 1.
        request[0] = static_cast<uint16_t>(opcode << 8);
        request[1] = index;
        request[2] = static_cast<uint16_t>(subindex << 8);
        writeRegisters(kIsduRequest, request);
    }
    // The status is the low byte of the third of the four header registers; at() throws rather
    // than read past a short reply.
    uint8_t isduStatus() { return static_cast<uint8_t>(readRegisters(4, kIsduHeader, 4).at(2) & 0xFF); }
    bool isduStatusBecomes(uint8_t status) {
        return eventually([&] { return isduStatus() == status; });
    }
    // The 240-byte response block.
    Bytes isduBlock() {
        Bytes block;
        // 120 registers give the 240 bytes, high byte first.
        for (uint16_t reg : readRegisters(4, kIsduBlock, 120)) {
            block.push_back(static_cast<uint8_t>(reg >> 8));
            block.push_back(static_cast<uint8_t>(reg));
        }
        return block;
    }
    Bytes isduRead(uint16_t index) {
        // Opcode 0 with status 0 first puts the ISDU channel back to idle, so the read's status 2
        // belongs to this request.
        isduRequest(0, 0);
        EXPECT_TRUE(isduStatusBecomes(0));
        isduRequest(1, index);
        EXPECT_TRUE(isduStatusBecomes(2)) << "ISDU read of index " << index;
        return isduBlock();
    }
    uint16_t pdStatusWord() { return readRegisters(4, kPdIn, 17).at(1); }
    void writeOutputBlock(uint16_t controlWord, uint8_t deviceMode, uint16_t workPosition = 0) {
        // The control word goes in register 0, the device mode in the high byte of register 1 and
        // the work position in register 7; the other registers stay zero.
        std::vector<uint16_t> block(16, 0);
        block[0] = controlWord;
        block[1] = static_cast<uint16_t>(deviceMode << 8);
        block[7] = workPosition;
        writeRegisters(kPdOut, block);
    }
};

}  // namespace gripperd::sim::testing
