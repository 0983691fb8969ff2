/*
 * Wraps the Modbus client's register reads and writes into the daemon's answer structs and keeps
 * the last-data cache current. A read of either device's input or holding word stores its reply in
 * the cache, or four zero bytes when the read fails, so every caller of the extended reads
 * refreshes it. The two read-modify-writes share readAndModify, which reads the old command word
 * and computes the new one; the first generation then writes and reads back, while the second only
 * writes. stampResponseTimes and setNoLinkAnswer give the command files their common time fields
 * and no-link answer.
 */
#include "gripper/register_access.h"

#include "hmi/packets.h"
#include "krelioTypes/constants.h"
#include "util/base64.h"
#include "util/big_endian.h"
#include "util/clock.h"
#include "util/hex.h"
#include "util/print.h"

namespace gripperd::gripper {

using namespace krelioTypes;

namespace {

std::string asString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Stored in the cache after a failed read so that an earlier word does not stay there as if
// current.
const std::string kZeroWord(4, '\0');

// Which cache entry an address feeds, if any: the address alone decides.
int inputEntry(uint16_t address) {
    // Entry 0 means the address has no cache slot; callers test the result as a boolean, so only
    // entries 1 and 2 are ever written.
    if (address == DEVICE1_INPUTS_ADDR) return 1;
    if (address == DEVICE2_INPUTS_ADDR) return 2;
    return 0;
}
int holdingEntry(uint16_t address) {
    if (address == DEVICE1_OUTPUTS_ADDR) return 1;
    if (address == DEVICE2_OUTPUTS_ADDR) return 2;
    return 0;
}

// On success the reply carries the data as hex; on failure it carries the error text and
// failMessage instead.
GripperResponseStruct readReply(const char* command, const char* failMessage, const Result<Bytes>& read,
                                int64_t timeIn) {
    GripperResponseStruct r;
    r.Command = command;
    if (read.ok()) {
        r.ResponseData.HexData = toHex(read.value);
        r.ResponseSuccess = RESULT_SUCCESS;
    } else {
        r.ResponseData.TextData = read.error.text();
        r.ResponseSuccess = RESULT_FAILURE;
        r.FailMessage = failMessage;
    }
    stampResponseTimes(r, timeIn);
    return r;
}

// Steps shared by both read-modify-writes: read the old word and work out the
// new one. A read that brings fewer than four bytes cannot give a word: it is
// answered like a failed read, with what the module did send in the text.
struct Prepared {
    // The full reply as read, which may be longer than four bytes; the second-generation write
    // returns it when its write fails.
    Bytes oldBytes;
    Bytes newBytes;
};
std::optional<Prepared> readAndModify(uint16_t address, uint16_t count, uint32_t keepMask, uint32_t setBits,
                                      modbus::Client& client, LastDataTable& cache, GripperResponseStruct& response) {
    Result<Bytes> read = extendedClientReadHoldingRegisters(address, count, client, cache);
    std::optional<uint32_t> oldWord = read.ok() ? wordOf(read.value) : std::nullopt;
    if (!oldWord) {
        response.ResponseData.TextData =
            read.ok() ? "command word of " + std::to_string(read.value.size()) + " bytes, 4 needed" : read.error.text();
        response.ResponseSuccess = RESULT_FAILURE;
        response.FailMessage = "Error in Client.ReadHoldingRegisters";
        return std::nullopt;
    }
    // With old word 0x000000F1, keepMask 0xFFFFFF00 and setBits 0x02, the new word is (0xF1 &
    // 0xFFFFFF00) | 0x02 = 0x00000002: bits outside keepMask are cleared before setBits go in.
    return Prepared{read.value, bytesOf((*oldWord & keepMask) | setBits)};
}

}  // namespace

void stampResponseTimes(GripperResponseStruct& response, int64_t timeIn) {
    response.Timestamp = timeIn;
    // Milliseconds since timeIn, narrowed to int32; the caller takes timeIn, so everything after
    // it, link time included, counts.
    response.ResponseTime = static_cast<int32_t>(millisecondsSince(timeIn));
}

void setNoLinkAnswer(GripperResponseStruct& response, const std::string& text, const std::string& code) {
    response.ResponseData.TextData = text;
    response.ResponseData.HexData.clear();
    response.ResponseSuccess = code;
    // Every no-link answer gets the same fail message, whichever command asked.
    response.FailMessage = "Error in client.ReadHoldingRegisters";
}

std::optional<uint32_t> wordOf(const Bytes& bytes) {
    // Fewer than four bytes give no word; a longer reply still gives one, read by getBe32.
    if (bytes.size() < 4) return std::nullopt;
    return getBe32(bytes);
}

Bytes bytesOf(uint32_t word) {
    Bytes bytes(4);
    putBe32(bytes, 0, word);
    return bytes;
}

Result<Bytes> extendedClientReadInputRegisters(uint16_t modbusRegisterAddr, uint16_t modbusRegisterCount,
                                               modbus::Client& client, LastDataTable& cache) {
    Result<Bytes> read = client.ReadInputRegisters_K1(modbusRegisterAddr, modbusRegisterCount);
    if (int entry = inputEntry(modbusRegisterAddr)) {
        // The cache keeps the whole reply, whatever its length, and is overwritten even on
        // failure.
        cache[static_cast<size_t>(entry)].setInputRegisterData(read.ok() ? asString(read.value) : kZeroWord);
    }
    return read;
}

Result<Bytes> extendedClientReadHoldingRegisters(uint16_t modbusRegisterAddr, uint16_t modbusRegisterCount,
                                                 modbus::Client& client, LastDataTable& cache) {
    Result<Bytes> read = client.ReadHoldingRegisters_K1(modbusRegisterAddr, modbusRegisterCount);
    if (int entry = holdingEntry(modbusRegisterAddr)) {
        cache[static_cast<size_t>(entry)].setOutputRegisterData(read.ok() ? asString(read.value) : kZeroWord);
    }
    return read;
}

GripperResponseStruct readInputRegisters(uint16_t modbusRegisterAddr, uint16_t modbusRegisterCount,
                                         modbus::Client& client, LastDataTable& cache) {
    const int64_t timeIn = makeTimestamp();
    auto read = extendedClientReadInputRegisters(modbusRegisterAddr, modbusRegisterCount, client, cache);
    return readReply("RIR", "Error in Client.ReadInputRegisters", read, timeIn);
}

GripperResponseStruct readHoldingRegisters(uint16_t modbusRegisterAddr, uint16_t modbusRegisterCount,
                                           modbus::Client& client, LastDataTable& cache) {
    const int64_t timeIn = makeTimestamp();
    auto read = extendedClientReadHoldingRegisters(modbusRegisterAddr, modbusRegisterCount, client, cache);
    return readReply("RHR", "Error in Client.ReadHoldingRegisters", read, timeIn);
}

GripperResponseStruct writeHoldingRegisters(uint16_t modbusRegisterAddr, uint16_t modbusRegisterCount,
                                            const std::string& dataToSend, modbus::Client& client) {
    GripperResponseStruct r;
    r.Command = "WHR";
    r.ResponseSuccess = RESULT_SUCCESS;
    // A string that does not decode ends the call before anything is sent or any time is stamped,
    // so Timestamp and ResponseTime are left as constructed.
    std::optional<Bytes> data = decodeBase64(dataToSend);
    if (!data) {
        r.FailMessage = "Error in DecodeString ( " + dataToSend + " )";
        r.ResponseSuccess = RESULT_FAILURE;
        return r;
    }
    const int64_t timeIn = makeTimestamp();
    Result<Bytes> written = client.WriteMultipleRegisters_K1(modbusRegisterAddr, modbusRegisterCount, *data);
    stampResponseTimes(r, timeIn);
    // HexData is the decoded data that was sent, on failure as on success.
    r.ResponseData.HexData = toHex(*data);
    if (!written.ok()) {
        r.ResponseData.TextData = written.error.text();
        r.ResponseSuccess = RESULT_FAILURE;
        r.FailMessage = "Error in Client.WriteHoldingRegisters";
    }
    return r;
}

ReadModifyWriteResult readModifyWriteHoldingRegisters(uint16_t modbusRegisterAddr, uint16_t modbusRegisterCount,
                                                      uint32_t commandResetMask, uint32_t commandBits,
                                                      modbus::Client& client, LastDataTable& cache) {
    ReadModifyWriteResult out;
    out.response.ResponseSuccess = RESULT_SUCCESS;
    auto prepared = readAndModify(modbusRegisterAddr, modbusRegisterCount, commandResetMask, commandBits, client, cache,
                                  out.response);
    if (!prepared) return out;
    // A failed write sets the failure code but does not stop the read-back, and it leaves TextData
    // empty.
    if (!client.WriteMultipleRegisters_K1(modbusRegisterAddr, modbusRegisterCount, prepared->newBytes).ok()) {
        out.response.ResponseSuccess = RESULT_FAILURE;
        out.response.FailMessage = "Error in Client.WriteHoldingRegisters";
    }
    // Read back whatever the write did; this also refreshes the cache.
    Result<Bytes> back = extendedClientReadHoldingRegisters(modbusRegisterAddr, modbusRegisterCount, client, cache);
    // A failed read-back leaves results empty without changing the answer; for a cached address it
    // stores four zero bytes in the cache.
    if (back.ok()) out.results = back.value;
    return out;
}

ReadModifyWriteResult readModifyWriteHoldingRegisters_v2(uint16_t modbusRegisterAddr, uint16_t modbusRegisterCount,
                                                         uint32_t commandResetMask, uint32_t commandBits,
                                                         modbus::Client& client, LastDataTable& cache) {
    ReadModifyWriteResult out;
    out.response.ResponseSuccess = RESULT_SUCCESS;
    auto prepared = readAndModify(modbusRegisterAddr, modbusRegisterCount, commandResetMask, commandBits, client, cache,
                                  out.response);
    if (!prepared) return out;
    Result<Bytes> written =
        client.WriteMultipleRegisters_K1(modbusRegisterAddr, modbusRegisterCount, prepared->newBytes);
    if (!written.ok()) {
        out.response.ResponseData.TextData = written.error.text();
        out.response.ResponseSuccess = RESULT_FAILURE;
        out.response.FailMessage = "Error in Client.WriteMultipleRegisters";
        printWords("DEBUG ERROR in readModifyWriteHoldingRegisters_v2() in WriteMultipleRegisters() ",
                   written.error.text());
        // With no read-back, results is the old word on a failed write and the new one on success;
        // the cache still holds the old word read before the write.
        out.results = prepared->oldBytes;
        return out;
    }
    out.results = prepared->newBytes;
    return out;
}

}  // namespace gripperd::gripper
