// The daemon's hot paths, each beside a simple program doing the same job, so
// that the table shows whether ours pay for what they add. Every pair is named
// "<path>/ours" and "<path>/reference": bench's micro section pairs them by name.
//
// Each benchmark hands its product to DoNotOptimize, so the compiler cannot drop
// the work, and makes the same product as its partner (a std::string, a byte
// vector, a record) so neither side saves an allocation the other pays for.
#include <benchmark/benchmark.h>
#include <endian.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "hmi/json_writer.h"
#include "hmi/packets.h"
#include "hmi/request_decoder.h"
#include "krelioTypes/constants.h"
#include "krelioTypes/hmi_records.h"
#include "krelioTypes/iolink_records.h"
#include "krelioTypes/timed_lock.h"
#include "modbus/crc.h"
#include "modbus/frame.h"

namespace {

using namespace gripperd;
using namespace krelioTypes;

// --- the request decoder ---------------------------------------------------
//
// Ours is what a server does with a message as one read brought it: the quote
// pre-pass, the parse (numbers kept as their literals) and the mapping onto the
// request record. The reference is rapidjson's own DOM parse of the same text,
// the library ours is built on: it builds a tree and stops there, so the ratio
// is what the pre-pass, the literal numbers and the mapping cost on top.

// A gripper action as the one-shot port sees it.
const std::string kOneShotCommand = R"({"Command":"serialHub_S_Grip","CommandParam1":1})";
// A block stored on a long-lived connection: the longest message clients send
// there at a steady rate.
const std::string kLongLivedCommand =
    R"({"Command":"iolHub_setNewProcessData_Num","IoLinkData":{"NewPduOutData":{"ControlWord":1,)"
    R"("DeviceMode":62,"GripForce":44,"WorkPosition":1200}}})";

std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void decodeOurs(benchmark::State& state, const std::string& message) {
    for (auto _ : state) {
        auto request = hmi::decodeReceived(bytesOf(message));
        if (!request.ok()) state.SkipWithError("the message did not decode");
        benchmark::DoNotOptimize(request);
    }
}

void decodeReference(benchmark::State& state, const std::string& message) {
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(message.data(), message.size());
        if (document.HasParseError()) state.SkipWithError("the message did not parse");
        benchmark::DoNotOptimize(document);
    }
}

void BM_decodeOneShotOurs(benchmark::State& state) { decodeOurs(state, kOneShotCommand); }
void BM_decodeOneShotReference(benchmark::State& state) { decodeReference(state, kOneShotCommand); }
void BM_decodeLongLivedOurs(benchmark::State& state) { decodeOurs(state, kLongLivedCommand); }
void BM_decodeLongLivedReference(benchmark::State& state) { decodeReference(state, kLongLivedCommand); }
BENCHMARK(BM_decodeOneShotOurs)->Name("decode-one-shot/ours");
BENCHMARK(BM_decodeOneShotReference)->Name("decode-one-shot/reference");
BENCHMARK(BM_decodeLongLivedOurs)->Name("decode-long-lived/ours");
BENCHMARK(BM_decodeLongLivedReference)->Name("decode-long-lived/reference");

// --- the JSON writer -------------------------------------------------------
//
// The reply to "iolHub_getGripperState", the largest JSON reply clients poll
// for, with a gripper in the run state. The reference is rapidjson's Writer
// walking the same records in the same order; its escaping leaves '<', '>' and
// '&' alone, which none of these texts holds, so both write the same bytes.

krelioTypes::Mutex gStoreLock;  // only that there is one shows in the reply

GripperResponseStruct typicalGripperReply() {
    GripperResponseStruct r;
    r.Command = "iolHub_getGripperState";
    r.Timestamp = 0;
    r.ResponseTime = 3;
    r.ResponseSuccess = RESULT_SUCCESS;
    r.ResponseData = {"txt", "0121", 0, 0};
    IolDataStorageStruct& s = r.IolData;
    s.DeviceId = 0x020406;
    s.VendorId = 0x01A5;
    s.ProductId = "SIM-GRIPPER-01";
    s.StatusWord = 0x1003;
    s.ActualPosition = 1187;
    s.ControlWord = 1;
    s.DeviceMode = 62;
    s.GripForce = 44;
    s.WorkPosition = 1200;
    s.BlockMutex = &gStoreLock;
    s.NewPduOutData.ControlWord = 1;
    s.NewPduOutData.DeviceMode = 62;
    s.NewPduOutData.GripForce = 44;
    s.NewPduOutData.WorkPosition = 1200;
    s.ManualControlAllowed = 15;
    s.IoLinkDeviceModeFlag = 66;
    s.IoLinkDaemonAndPortStatus = 0x00010042;
    s.DevicePortDeviceId = 0x020406;
    return r;
}

using RapidWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void referenceString(RapidWriter& w, const std::string& text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void referenceData(RapidWriter& w, const ResponseDataStruct& d) {
    w.StartObject();
    w.Key("TextData"), referenceString(w, d.TextData);
    w.Key("HexData"), referenceString(w, d.HexData);
    w.Key("Num32Data"), w.Int(d.Num32Data);
    w.Key("Unum32Data"), w.Uint(d.Unum32Data);
    w.EndObject();
}

template <class Rec>
void referenceFields(RapidWriter& w, const Rec& r) {
    w.StartObject();
    forEachField<Rec>([&](const auto& row) {
        w.Key(row.key.data(), static_cast<rapidjson::SizeType>(row.key.size()));
        const auto& value = r.*row.member;
        using T = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
            referenceString(w, value);
        } else if constexpr (std::is_same_v<T, krelioTypes::Mutex*>) {
            if (value) {
                w.StartObject();
                w.EndObject();
            } else {
                w.Null();
            }
        } else if constexpr (std::is_unsigned_v<T>) {
            w.Uint64(value);
        } else if constexpr (std::is_signed_v<T>) {
            w.Int64(value);
        } else {
            referenceFields(w, value);
        }
    });
    w.EndObject();
}

std::string referenceReply(const GripperResponseStruct& r) {
    rapidjson::StringBuffer buffer;
    RapidWriter w(buffer);
    w.StartObject();
    w.Key("Command"), referenceString(w, r.Command);
    w.Key("Timestamp"), w.Int64(r.Timestamp);
    w.Key("ResponseTime"), w.Int(r.ResponseTime);
    w.Key("ResponseSuccess"), referenceString(w, r.ResponseSuccess);
    w.Key("FailMessage"), referenceString(w, r.FailMessage);
    w.Key("ResponseData"), referenceData(w, r.ResponseData);
    w.Key("IolData"), referenceFields(w, r.IolData);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

void BM_writeReplyOurs(benchmark::State& state) {
    const GripperResponseStruct reply = typicalGripperReply();
    // The pair is only fair while both write the same text.
    if (hmi::encodeJson(reply).value != referenceReply(reply)) state.SkipWithError("the two texts differ");
    for (auto _ : state) {
        auto text = hmi::encodeJson(reply);
        benchmark::DoNotOptimize(text);
    }
}

void BM_writeReplyReference(benchmark::State& state) {
    const GripperResponseStruct reply = typicalGripperReply();
    for (auto _ : state) {
        std::string text = referenceReply(reply);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_writeReplyOurs)->Name("json-reply/ours");
BENCHMARK(BM_writeReplyReference)->Name("json-reply/reference");

// --- the state record --------------------------------------------------------
//
// Ours walks the record's field table; the reference names the seventeen fields
// and packs each, byte-swapped, with memcpy.

IolDataStorageIntegersResponseStruct typicalRecord() {
    IolDataStorageIntegersResponseStruct r;
    r.FeedbackFlags = 0x4240F;
    r.DeviceId = 0x020406;
    r.VendorId = 0x01A5;
    r.StatusWord = 0x1003;
    r.ActualPosition = 1187;
    r.ControlWord = 1;
    r.DeviceMode = 62;
    r.GripForce = 44;
    r.WorkPosition = 1200;
    r.IoLinkDaemonAndPortStatus = 0x00010042;
    r.DevicePortDeviceId = 0x020406;
    return r;
}

hmi::StateRecord referenceRecord(const IolDataStorageIntegersResponseStruct& r) {
    const uint32_t fields[] = {r.FeedbackFlags,     r.DeviceId,       r.VendorId,      r.StatusWord,
                               r.Diagnosis,         r.ActualPosition, r.ControlWord,   r.DeviceMode,
                               r.PositionTolerance, r.GripForce,      r.DriveVelocity, r.BasePosition,
                               r.ShiftPosition,     r.TeachPosition,  r.WorkPosition,  r.IoLinkDaemonAndPortStatus,
                               r.DevicePortDeviceId};
    static_assert(sizeof fields == std::tuple_size_v<hmi::StateRecord>);
    hmi::StateRecord out;
    for (size_t i = 0; i < std::size(fields); ++i) {
        const uint32_t wire = htobe32(fields[i]);
        std::memcpy(out.data() + 4 * i, &wire, 4);
    }
    return out;
}

void BM_stateRecordOurs(benchmark::State& state) {
    IolDataStorageIntegersResponseStruct record = typicalRecord();
    if (hmi::encodeStateRecord(record) != referenceRecord(record)) state.SkipWithError("the two records differ");
    for (auto _ : state) {
        benchmark::DoNotOptimize(record);  // read afresh each time, not folded into a constant
        auto bytes = hmi::encodeStateRecord(record);
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_stateRecordReference(benchmark::State& state) {
    IolDataStorageIntegersResponseStruct record = typicalRecord();
    for (auto _ : state) {
        benchmark::DoNotOptimize(record);
        auto bytes = referenceRecord(record);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_stateRecordOurs)->Name("state-record/ours");
BENCHMARK(BM_stateRecordReference)->Name("state-record/reference");

// --- the RTU frame -----------------------------------------------------------
//
// One exchange of the IO-Link cycle, the framing's busiest use: the process
// data read (function 4, 17 registers from 518) is framed, its 39-byte reply
// verified against it and decoded into a PDU. The reference frames by hand into
// the same byte vectors and uses the same crc16, so the pair compares the framing
// alone (the CRC has a pair of its own below).

const modbus::ProtocolDataUnit kProcessDataRead{modbus::FuncCodeReadInputRegisters, {0x02, 0x06, 0x00, 0x11}};

modbus::Bytes withCrc(modbus::Bytes frame) {
    const uint16_t crc = modbus::crc16(frame);
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

modbus::Bytes processDataReply() {
    modbus::Bytes reply = {1, modbus::FuncCodeReadInputRegisters, 34};
    for (uint8_t i = 0; i < 34; ++i) reply.push_back(i * 7);
    return withCrc(std::move(reply));
}

void BM_rtuFrameOurs(benchmark::State& state) {
    const modbus::rtuPackager packager(1);
    const modbus::Bytes reply = processDataReply();
    for (auto _ : state) {
        auto request = packager.Encode(kProcessDataRead);
        const Error verified = packager.Verify(request.value, reply);
        auto pdu = packager.Decode(reply);
        if (!request.ok() || verified || !pdu.ok()) state.SkipWithError("the exchange did not frame");
        benchmark::DoNotOptimize(request);
        benchmark::DoNotOptimize(pdu);
    }
}

void BM_rtuFrameReference(benchmark::State& state) {
    const uint8_t slaveId = 1;
    const modbus::Bytes reply = processDataReply();
    for (auto _ : state) {
        modbus::Bytes request;
        request.reserve(kProcessDataRead.Data.size() + modbus::rtuMinSize);
        request.push_back(slaveId);
        request.push_back(kProcessDataRead.FunctionCode);
        request.insert(request.end(), kProcessDataRead.Data.begin(), kProcessDataRead.Data.end());
        const uint16_t crc = modbus::crc16(request);
        request.push_back(static_cast<uint8_t>(crc & 0xFF));
        request.push_back(static_cast<uint8_t>(crc >> 8));

        const size_t n = reply.size();
        const bool verified = n >= modbus::rtuMinSize && reply[0] == request[0];
        const uint16_t computed = modbus::crc16(std::span<const uint8_t>(reply).first(n - 2));
        const bool crcOk = computed == static_cast<uint16_t>(reply[n - 2] | reply[n - 1] << 8);
        modbus::ProtocolDataUnit pdu;
        pdu.FunctionCode = reply[1];
        pdu.Data.assign(reply.begin() + 2, reply.end() - 2);
        if (!verified || !crcOk) state.SkipWithError("the exchange did not frame");
        benchmark::DoNotOptimize(request);
        benchmark::DoNotOptimize(pdu);
    }
}
BENCHMARK(BM_rtuFrameOurs)->Name("rtu-frame/ours");
BENCHMARK(BM_rtuFrameReference)->Name("rtu-frame/reference");

// --- the CRC -------------------------------------------------------------------
//
// Over the process data reply without its CRC (37 bytes), against the textbook
// loop over eight bits per byte.

uint16_t bitwiseCrc16(std::span<const uint8_t> bytes) {
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

void BM_crcOurs(benchmark::State& state) {
    modbus::Bytes reply = processDataReply();
    reply.resize(reply.size() - 2);
    if (modbus::crc16(reply) != bitwiseCrc16(reply)) state.SkipWithError("the two CRCs differ");
    for (auto _ : state) {
        benchmark::DoNotOptimize(reply.data());
        benchmark::DoNotOptimize(modbus::crc16(reply));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}

void BM_crcReference(benchmark::State& state) {
    modbus::Bytes reply = processDataReply();
    reply.resize(reply.size() - 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reply.data());
        benchmark::DoNotOptimize(bitwiseCrc16(reply));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_crcOurs)->Name("crc/ours");
BENCHMARK(BM_crcReference)->Name("crc/reference");

}  // namespace

BENCHMARK_MAIN();
