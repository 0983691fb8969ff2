/*
 * Tests the register access helpers against a ScriptedClient. The client is loaded, in call order,
 * with replies keyed by operation and address, and it records each request sent, so the request
 * count shows which steps ran. Reads are checked for their response fields and for the one
 * LastDataTable entry they touch. Writes are checked for base64 decoding and for sending nothing
 * on bad text. Read-modify-write is checked for its masking arithmetic and for how its two
 * generations report failures.
 */
#include "gripper/register_access.h"

#include <gtest/gtest.h>

#include "scripted_client.h"

using namespace gripperd;
using namespace gripperd::gripper;
using gripperd::testing::Err;
using gripperd::testing::Ok;
using gripperd::testing::ScriptedClient;
using Op = ScriptedClient::Op;

namespace {

// The cache stores register data as std::string, so byte vectors are turned into strings before
// being compared with it.
std::string str(const modbus::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(LastDataCache, DeviceWordReadsUpdateTheirEntryOnly) {
    ScriptedClient client;
    // Addresses 512 and 4096 land in entry 1 and 4098 in entry 2, as the checks below show.
    client.push(Op::ReadInput, 512, Ok({0x12, 0x34, 0x56, 0x78}));
    client.push(Op::ReadHolding, 4098, Err("serial: timeout"));
    client.push(Op::ReadInput, 513, Err("serial: timeout"));
    client.push(Op::ReadInput, 514, Ok({0x00, 0x42}));
    LastDataTable cache;
    // Both entries are seeded first so the checks can tell an overwritten value from an untouched
    // one.
    cache[2].setOutputRegisterData("old!");
    cache[1].setOutputRegisterData("keep");

    auto rir = readInputRegisters(512, 2, client, cache);
    EXPECT_EQ(rir.Command, "RIR");
    EXPECT_EQ(rir.ResponseSuccess, "1");
    EXPECT_EQ(rir.ResponseData.HexData, "12345678");
    EXPECT_EQ(cache[1].InputRegisterData(), "\x12\x34\x56\x78");

    auto rhr = readHoldingRegisters(4098, 2, client, cache);
    EXPECT_EQ(rhr.Command, "RHR");
    EXPECT_EQ(rhr.ResponseSuccess, "0");
    EXPECT_EQ(rhr.FailMessage, "Error in Client.ReadHoldingRegisters");
    EXPECT_EQ(rhr.ResponseData.TextData, "serial: timeout");
    // The failed read replaces "old!" with four zero bytes rather than leaving the previous value
    // in place.
    EXPECT_EQ(cache[2].OutputRegisterData(), std::string(4, '\0')) << "no stale word after a failed read";

    // The reads at 513 and 514, failed and successful, must leave entry 1 as the first read set it
    // and entry 0 empty.
    auto other = readInputRegisters(513, 2, client, cache);
    EXPECT_EQ(other.FailMessage, "Error in Client.ReadInputRegisters");
    (void)extendedClientReadInputRegisters(514, 1, client, cache);
    EXPECT_EQ(cache[1].InputRegisterData(), "\x12\x34\x56\x78");
    EXPECT_EQ(cache[1].OutputRegisterData(), "keep");
    EXPECT_EQ(cache[0].InputRegisterData(), "");
    EXPECT_EQ(cache[0].OutputRegisterData(), "");
}

TEST(WriteHoldingRegisters, DecodesBase64AndReportsFailures) {
    ScriptedClient client;
    client.push(Op::Write, 4098, Ok({0x00, 0x02}));
    client.push(Op::Write, 4096, Err("modbus: exception '2' (illegal data address), function '144'"));

    // The CR LF inside the text is skipped. The expected bytes 00 01 00 00 are the same ones the
    // clean "AAEAAA==" gives below.
    auto ok = writeHoldingRegisters(4098, 2, "AAE\r\nAAA==", client);
    EXPECT_EQ(ok.Command, "WHR");
    EXPECT_EQ(ok.ResponseSuccess, "1");
    EXPECT_EQ(ok.ResponseData.HexData, "00010000");
    // Only the write goes out; no read precedes or follows it.
    ASSERT_EQ(client.requests().size(), 1u);
    EXPECT_EQ(client.requests()[0].data, (modbus::Bytes{0x00, 0x01, 0x00, 0x00}));

    auto failed = writeHoldingRegisters(4096, 2, "AAEAAA==", client);
    EXPECT_EQ(failed.ResponseSuccess, "0");
    EXPECT_EQ(failed.FailMessage, "Error in Client.WriteHoldingRegisters");
    EXPECT_EQ(failed.ResponseData.HexData, "00010000") << "the decoded bytes show even when the write failed";
    EXPECT_NE(failed.ResponseData.TextData.find("illegal data address"), std::string::npos);

    // Adjacent literals join, so the last case is the single string "AAEAAA==x": valid padded text
    // with a character after it.
    for (const std::string bad : {"not base64!", "AAE", "AA=A", "====",
                                  "AAEAAA=="
                                  "x"}) {
        const size_t before = client.requests().size();
        auto r = writeHoldingRegisters(4096, 2, bad, client);
        EXPECT_EQ(r.ResponseSuccess, "0") << bad;
        EXPECT_EQ(r.FailMessage, "Error in DecodeString ( " + bad + " )");
        EXPECT_EQ(r.Timestamp, 0);
        // A decode failure returns before any request reaches the client, and the reply's
        // Timestamp stays 0.
        EXPECT_EQ(client.requests().size(), before) << "nothing is sent for " << bad;
    }
}

// The written word is (old & keep) | set. For the first case, 0x12BD0005 & 0xFFEAFFFF gives
// 0x12A80005, and OR 0x00020000 gives 0x12AA0005. A zero keep and set clears everything, and the
// third case clears only the 0x09 byte's bits.
TEST(ReadModifyWrite, KeepsMaskedBitsSetsCommandBitsAndReadsBack) {
    const struct {
        uint32_t oldWord, keep, set, written;
    } cases[] = {
        {0x12BD0005, 0xFFEAFFFF, 0x00020000, 0x12AA0005},
        {0xFFFFFFFF, 0, 0, 0x00000000},
        {0x0309ABCD, 0xFFE0FFFF, 0, 0x0300ABCD},
    };
    for (const auto& c : cases) {
        ScriptedClient client;
        client.push(Op::ReadHolding, 4096, Ok(bytesOf(c.oldWord)));
        client.push(Op::Write, 4096, Ok({0x00, 0x02}));
        client.push(Op::ReadHolding, 4096, Ok(bytesOf(c.written)));
        LastDataTable cache;
        auto rmw = readModifyWriteHoldingRegisters(4096, 2, c.keep, c.set, client, cache);
        EXPECT_EQ(rmw.response.ResponseSuccess, "1");
        // The three requests are the read, the write and the read-back. Index 1 is the written
        // payload.
        ASSERT_EQ(client.requests().size(), 3u);
        EXPECT_EQ(client.requests()[1].data, bytesOf(c.written)) << std::hex << c.oldWord;
        EXPECT_EQ(rmw.results, bytesOf(c.written));
        // The read-back, not the locally computed word, is what lands in cache entry 1.
        EXPECT_EQ(cache[1].OutputRegisterData(), str(bytesOf(c.written)));
    }
}

// Read as most significant byte first, 0x00090000 & 0xFFEAFFFF is 0x00080000, and OR 0x00020000
// gives newWord 0x000A0000.
TEST(ReadModifyWrite, FailureRulesOfBothGenerations) {
    const modbus::Bytes oldWord{0x00, 0x09, 0x00, 0x00};
    const modbus::Bytes newWord{0x00, 0x0A, 0x00, 0x00};
    {  // first generation: a failed write still reads back
        ScriptedClient client;
        client.push(Op::ReadHolding, 4098, Ok(oldWord));
        client.push(Op::Write, 4098, Err("serial: timeout"));
        client.push(Op::ReadHolding, 4098, Ok(oldWord));
        LastDataTable cache;
        auto rmw = readModifyWriteHoldingRegisters(4098, 2, 0xFFEAFFFF, 0x00020000, client, cache);
        EXPECT_EQ(rmw.response.ResponseSuccess, "0");
        EXPECT_EQ(rmw.response.FailMessage, "Error in Client.WriteHoldingRegisters");
        // In the first generation a failed write leaves TextData empty, and results come from the
        // read-back that still follows.
        EXPECT_EQ(rmw.response.ResponseData.TextData, "");
        EXPECT_EQ(rmw.results, oldWord);
    }
    {  // first generation: a failed read-back leaves the success and no bytes
        ScriptedClient client;
        client.push(Op::ReadHolding, 4098, Ok(oldWord));
        client.push(Op::Write, 4098, Ok({0x00, 0x02}));
        client.push(Op::ReadHolding, 4098, Err("serial: timeout"));
        LastDataTable cache;
        auto rmw = readModifyWriteHoldingRegisters(4098, 2, 0xFFEAFFFF, 0x00020000, client, cache);
        // A failed read-back does not turn the write's success into failure, but results stay
        // empty.
        EXPECT_EQ(rmw.response.ResponseSuccess, "1");
        EXPECT_TRUE(rmw.results.empty());
    }
    {  // second generation: no read-back; old word on failure, new word on success
        ScriptedClient client;
        client.push(Op::ReadHolding, 4098, Ok(oldWord));
        client.push(Op::Write, 4098, Err("serial: timeout"));
        client.push(Op::ReadHolding, 4098, Ok(oldWord));
        client.push(Op::Write, 4098, Ok({0x00, 0x02}));
        LastDataTable cache;
        auto failed = readModifyWriteHoldingRegisters_v2(4098, 2, 0xFFEAFFFF, 0x00020000, client, cache);
        EXPECT_EQ(failed.response.ResponseSuccess, "0");
        // The second generation names WriteMultipleRegisters, carries the client's error text and
        // returns the word it read. On success it returns the computed word without reading back,
        // hence four requests over the two calls.
        EXPECT_EQ(failed.response.FailMessage, "Error in Client.WriteMultipleRegisters");
        EXPECT_EQ(failed.response.ResponseData.TextData, "serial: timeout");
        EXPECT_EQ(failed.results, oldWord);
        auto ok = readModifyWriteHoldingRegisters_v2(4098, 2, 0xFFEAFFFF, 0x00020000, client, cache);
        EXPECT_EQ(ok.response.ResponseSuccess, "1");
        EXPECT_EQ(ok.results, newWord);
        EXPECT_EQ(client.requests().size(), 4u);
    }
    for (auto rmw : {readModifyWriteHoldingRegisters, readModifyWriteHoldingRegisters_v2}) {
        // A read that fails or brings fewer than four bytes writes nothing.
        for (auto read : {Err("serial: timeout"), Ok({0x00, 0x09})}) {
            ScriptedClient client;
            // A two-byte reply is as fatal as an error: one request, no write.
            client.push(Op::ReadHolding, 4096, read);
            LastDataTable cache;
            auto r = rmw(4096, 2, 0xFFEAFFFF, 0x00020000, client, cache);
            EXPECT_EQ(r.response.ResponseSuccess, "0");
            EXPECT_EQ(r.response.FailMessage, "Error in Client.ReadHoldingRegisters");
            EXPECT_FALSE(r.response.ResponseData.TextData.empty());
            EXPECT_TRUE(r.results.empty());
            EXPECT_EQ(client.requests().size(), 1u);
        }
    }
}

}  // namespace
