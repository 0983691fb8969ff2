// The client's own rules (argument limits, request packing, reply checks, what
// comes back beside an error, when the K1 path drains) against a link whose
// transport is a script. The real line is in client_on_line_test.cpp.
#include "modbus/client.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "scripted_slave.h"

namespace gripperd::modbus {
namespace {

using testing::withCrc;

// Real framing, scripted transport: each Send returns what `reply` makes of the
// request. Records what was sent, with which framing, and the drains.
class ScriptedLink final : public ClientHandler {
public:
    // The default reply fails every exchange with "test: no reply". A test that never sets reply
    // can then tell a request that reached the transport (this error) from one the client refused
    // earlier (its own error text, with nothing in sent).
    std::function<Result<Bytes>(const Bytes& request)> reply = [](const Bytes&) {
        return Result<Bytes>{Bytes{}, Error("test: no reply")};
    };
    // Holds each frame the client handed to Send or Send_K1, in call order and byte for byte. For
    // K1 this includes the two 0xFF bytes the exchange test expects ahead of the RTU frame.
    std::vector<Bytes> sent;
    // Runs parallel to sent: entry i is true when sent[i] went through Send_K1 and false when it
    // went through Send, so a test can check which path a call took.
    std::vector<bool> sentK1;
    // Counts every DummyRead_K1 call. The exchange and drain tests expect one drain after a failed
    // K1 exchange and none otherwise.
    int drains = 0;
    // Counts only drains whose hold is over this link's own line mutex. Tests require it to equal
    // drains, so a drain made without holding the line shows up as a mismatch.
    int drainsUnderHold = 0;

    // Decode, both Encode forms and both Verify forms forward unchanged to a real RTU packager, so
    // framing, CRC and reply checks are the production ones and only the transport is scripted.
    Result<ProtocolDataUnit> Decode(std::span<const uint8_t> r) const override { return packager.Decode(r); }
    Result<Bytes> Encode(const ProtocolDataUnit& pdu) const override { return packager.Encode(pdu); }
    Result<Bytes> Encode_K1(const ProtocolDataUnit& pdu) const override { return packager.Encode_K1(pdu); }
    Error Verify(std::span<const uint8_t> q, std::span<const uint8_t> r) const override {
        return packager.Verify(q, r);
    }
    Error Verify_K1(std::span<const uint8_t> q, std::span<const uint8_t> r) const override {
        return packager.Verify_K1(q, r);
    }

    // Every hold wraps the same shared mutex, which DummyRead_K1 later compares against to see
    // that the drain ran inside the exchange's hold.
    LineHold holdLine() override { return LineHold(line); }
    void DummyRead_K1(const LineHold& hold) override {
        ++drains;
        // holds(line.get()) is true only when the hold passed in is over this link's mutex. A hold
        // over any other line counts as a drain but not as one under hold.
        if (hold.holds(line.get())) ++drainsUnderHold;
    }
    // The hold is accepted but not inspected here; both paths go through record and differ only in
    // the K1 flag stored.
    Result<Bytes> Send(const LineHold&, std::span<const uint8_t> request) override { return record(request, false); }
    Result<Bytes> Send_K1(const LineHold&, std::span<const uint8_t> request) override { return record(request, true); }

private:
    // Stores the request in sent before asking reply, so a test can inspect the frame even when
    // the reply is an error. Whatever reply returns, value and error alike, becomes the
    // transport's result.
    Result<Bytes> record(std::span<const uint8_t> request, bool k1) {
        sent.emplace_back(request.begin(), request.end());
        sentK1.push_back(k1);
        return reply(sent.back());
    }

    // Built with 1, matching the 0x01 slave-id byte that starts every expected request below;
    // WrongSlaveK1 expects a reply from slave 2 to be refused.
    rtuPackager packager{1};
    // One mutex per link, given to every LineHold this link makes and compared against in
    // DummyRead_K1.
    std::shared_ptr<FairMutex> line = std::make_shared<FairMutex>();
};

using Call = std::function<Result<Bytes>(Client&)>;

// ---------------------------------------------------------------- arguments

struct ArgumentCase {
    const char* name;
    // Makes exactly one client call and returns its Result, so the test can read both the error
    // and the value.
    Call call;
    std::string refusal;  // empty: the request goes out
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's raw bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

// Value-parameterised fixture: each ArgumentCase becomes its own test, named after the case.
class ArgumentLimits : public ::testing::TestWithParam<ArgumentCase> {};

// An accepted call must produce exactly one frame and fail only with the default reply's text. A
// refused call must return its exact refusal with nothing sent and no drain, which shows the
// limits are checked before anything reaches the transport.
TEST_P(ArgumentLimits, RefusesOutOfRangeArgumentsBeforeSendingAndSendsTheEdges) {
    const ArgumentCase& c = GetParam();
    // A fresh link per case keeps frames and drains from other cases out of the counts.
    ScriptedLink link;
    client cl(link);
    Result<Bytes> r = c.call(cl);
    if (c.refusal.empty()) {
        // Exactly one frame: an accepted argument set is neither refused nor sent twice.
        EXPECT_EQ(link.sent.size(), 1u);
        EXPECT_EQ(r.error.text(), "test: no reply");  // failed only at the transport
    } else {
        EXPECT_EQ(r.error.text(), c.refusal);
        EXPECT_TRUE(link.sent.empty());
        // A refused call drains nothing, even on the K1 methods such as ReadHoldingK1_126.
        EXPECT_EQ(link.drains, 0);
    }
}

// Builds the client's refusal text, trailing comma included, for a quantity outside 1..max;
// quantity(2001, 2000) gives "modbus: quantity '2001' must be between '1' and '2000',".
std::string quantity(int q, int max) {
    return "modbus: quantity '" + std::to_string(q) + "' must be between '1' and '" + std::to_string(max) + "',";
}

// Four bytes passed to every write case. They are not measured against the quantity here:
// WriteCoils1968 would need 246 bytes for 1968 coils yet is still expected to go out.
const uint8_t someBytes[4] = {1, 2, 3, 4};

// Each limit is probed on both sides: 0 and max+1 are refused, 1 and max go out. The limits are
// 2000 for coil and discrete-input reads, 125 for register reads on both paths, 1968 for coil
// writes and 123 for register writes on both paths. Read-write allows 125 read and 121 write, and
// an out-of-range read quantity is reported before the write one. A single coil's state must be
// exactly 0xFF00 or 0x0000, so 1 and 0xFFFF are refused. The last argument names each test after
// its case.
INSTANTIATE_TEST_SUITE_P(
    Client, ArgumentLimits,
    ::testing::Values(
        ArgumentCase{"ReadCoils0", [](Client& c) { return c.ReadCoils(0, 0); }, quantity(0, 2000)},
        ArgumentCase{"ReadCoils1", [](Client& c) { return c.ReadCoils(0, 1); }, ""},
        ArgumentCase{"ReadCoils2000", [](Client& c) { return c.ReadCoils(0, 2000); }, ""},
        ArgumentCase{"ReadCoils2001", [](Client& c) { return c.ReadCoils(0, 2001); }, quantity(2001, 2000)},
        ArgumentCase{"ReadDiscreteInputs2000", [](Client& c) { return c.ReadDiscreteInputs(0, 2000); }, ""},
        ArgumentCase{"ReadDiscreteInputs2001", [](Client& c) { return c.ReadDiscreteInputs(0, 2001); },
                     quantity(2001, 2000)},
        ArgumentCase{"ReadHolding0", [](Client& c) { return c.ReadHoldingRegisters(0, 0); }, quantity(0, 125)},
        ArgumentCase{"ReadHolding125", [](Client& c) { return c.ReadHoldingRegisters(0, 125); }, ""},
        ArgumentCase{"ReadHolding126", [](Client& c) { return c.ReadHoldingRegisters(0, 126); }, quantity(126, 125)},
        ArgumentCase{"ReadHoldingK1_125", [](Client& c) { return c.ReadHoldingRegisters_K1(0, 125); }, ""},
        ArgumentCase{"ReadHoldingK1_126", [](Client& c) { return c.ReadHoldingRegisters_K1(0, 126); },
                     quantity(126, 125)},
        ArgumentCase{"ReadInput126", [](Client& c) { return c.ReadInputRegisters(0, 126); }, quantity(126, 125)},
        ArgumentCase{"ReadInputK1_0", [](Client& c) { return c.ReadInputRegisters_K1(0, 0); }, quantity(0, 125)},
        ArgumentCase{"ReadInputK1_125", [](Client& c) { return c.ReadInputRegisters_K1(0, 125); }, ""},
        ArgumentCase{"WriteCoils1968", [](Client& c) { return c.WriteMultipleCoils(0, 1968, someBytes); }, ""},
        ArgumentCase{"WriteCoils1969", [](Client& c) { return c.WriteMultipleCoils(0, 1969, someBytes); },
                     quantity(1969, 1968)},
        ArgumentCase{"WriteRegisters0", [](Client& c) { return c.WriteMultipleRegisters(0, 0, someBytes); },
                     quantity(0, 123)},
        ArgumentCase{"WriteRegisters123", [](Client& c) { return c.WriteMultipleRegisters(0, 123, someBytes); }, ""},
        ArgumentCase{"WriteRegisters124", [](Client& c) { return c.WriteMultipleRegisters(0, 124, someBytes); },
                     quantity(124, 123)},
        ArgumentCase{"WriteRegistersK1_123", [](Client& c) { return c.WriteMultipleRegisters_K1(0, 123, someBytes); },
                     ""},
        ArgumentCase{"WriteRegistersK1_124", [](Client& c) { return c.WriteMultipleRegisters_K1(0, 124, someBytes); },
                     quantity(124, 123)},
        ArgumentCase{"ReadWriteBothOut",
                     [](Client& c) { return c.ReadWriteMultipleRegisters(0, 126, 0, 122, someBytes); },
                     "modbus: quantity to read '126' must be between '1' and '125',"},
        ArgumentCase{"ReadWriteWriteOut",
                     [](Client& c) { return c.ReadWriteMultipleRegisters(0, 125, 0, 122, someBytes); },
                     "modbus: quantity to write '122' must be between '1' and '121',"},
        ArgumentCase{"ReadWriteWrite0", [](Client& c) { return c.ReadWriteMultipleRegisters(0, 1, 0, 0, someBytes); },
                     "modbus: quantity to write '0' must be between '1' and '121',"},
        ArgumentCase{"ReadWriteEdges",
                     [](Client& c) { return c.ReadWriteMultipleRegisters(0, 125, 0, 121, someBytes); }, ""},
        ArgumentCase{"CoilState1", [](Client& c) { return c.WriteSingleCoil(0, 1); },
                     "modbus: state '1' must be either 0xFF00 (ON) or 0x0000 (OFF)"},
        ArgumentCase{"CoilStateFFFF", [](Client& c) { return c.WriteSingleCoil(0, 0xFFFF); },
                     "modbus: state '65535' must be either 0xFF00 (ON) or 0x0000 (OFF)"},
        ArgumentCase{"CoilOn", [](Client& c) { return c.WriteSingleCoil(0, 0xFF00); }, ""},
        ArgumentCase{"CoilOff", [](Client& c) { return c.WriteSingleCoil(0, 0x0000); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------- requests, replies, results

struct ExchangeCase {
    const char* name;
    Call call;
    Bytes request;  // slave id to the end of the data; the CRC is checked separately
    // True when the call must go through Send_K1, whose frame the test expects to be the RTU frame
    // preceded by 0xFF 0xFF.
    bool k1;
    Bytes reply;   // slave id to the end of the data; sent with a right CRC
    Bytes result;  // also what must come back beside an error
    // The exact error text expected; empty means the call must succeed.
    std::string error;
    // Whether exactly one DummyRead_K1 must follow the exchange; false means none at all.
    bool drained = false;
    int exceptionCode = -1;  // what the error carries for an exception reply; -1: not one
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

// One test per ExchangeCase, named after the case.
class Exchange : public ::testing::TestWithParam<ExchangeCase> {};

// Every case sends one request and gets back its scripted reply with a correct CRC. No case fails
// on CRC, so its error comes from checking the reply's contents.
TEST_P(Exchange, PacksTheRequestAndChecksTheReply) {
    const ExchangeCase& c = GetParam();
    // A fresh link and client per case, so sent, sentK1 and both drain counts start empty.
    ScriptedLink link;
    // Captures c by reference; the parameter outlives the single call made below.
    link.reply = [&](const Bytes&) { return Result<Bytes>{withCrc(c.reply), {}}; };
    client cl(link);

    // The only client call in the case; everything checked afterwards is what the link recorded
    // and what came back.
    Result<Bytes> r = c.call(cl);

    // ASSERT, so the indexing below never reads past sent. Each case, failing or not, must send
    // exactly once, so a failed reply check is never followed by a resend.
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sentK1[0], c.k1);
    Bytes expectedFrame = withCrc(c.request);
    // The CRC still covers only the RTU frame, not the prefix. For example, ReadHoldingK1 must
    // send FF FF 01 03 10 00 00 02 followed by the CRC of the six bytes after the prefix.
    if (c.k1) expectedFrame.insert(expectedFrame.begin(), {0xFF, 0xFF});
    EXPECT_EQ(link.sent[0], expectedFrame);
    EXPECT_EQ(r.error.text(), c.error);
    // The error must report a Modbus exception exactly when the case gives a code; OtherFunctionK1
    // shows that exception-like wording alone does not make one.
    EXPECT_EQ(r.error.isModbusException(), c.exceptionCode >= 0);
    if (c.exceptionCode >= 0) {
        EXPECT_EQ(r.error.modbusExceptionCode(), c.exceptionCode);
    }
    // Checked on failures too: some checks hand back part of the reply beside their error, others
    // nothing, and each case fixes which.
    EXPECT_EQ(r.value, c.result);
    EXPECT_EQ(link.drains, c.drained ? 1 : 0);
    // Each drain must have happened while holding this link's line; the streamed message says
    // which rule failed.
    EXPECT_EQ(link.drainsUnderHold, link.drains) << "drained without holding the line";
}

// The registers 1 and 2, high byte first, exactly as the request carries them.
const uint8_t twoRegisters[4] = {0x00, 0x01, 0x00, 0x02};
// Odd length, for the case showing that the byte count follows the data given rather than twice
// the quantity.
const uint8_t threeBytes[3] = {0xAA, 0xBB, 0xCC};
// Three registers of 0x00FF, the write half of the read-write cases.
const uint8_t sixBytes[6] = {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
// Ten coils packed eight to a byte: 0xCD holds the first eight and 0x01 the remaining two.
const uint8_t coils[2] = {0xCD, 0x01};

// In ReadHolding, address 4096 packs as 10 00 and quantity 2 as 00 02 after 01 03; the reply's
// count 04 precedes four bytes, returned as the result. On a count mismatch, holding-register
// reads return the count byte and data beside the error, while input, discrete and read-write
// reads return nothing. A single-register value mismatch and a write-multiple quantity mismatch
// return the echoed field; address and size mismatches return nothing. FIFO replies need four data
// bytes, a matching count and a FIFO count of at most 31. K1 drains after exceptions, foreign
// functions and wrong slaves, but not after empty data.
INSTANTIATE_TEST_SUITE_P(
    Client, Exchange,
    ::testing::Values(ExchangeCase{"ReadHolding",
                                   [](Client& c) { return c.ReadHoldingRegisters(4096, 2); },
                                   {0x01, 0x03, 0x10, 0x00, 0x00, 0x02},
                                   false,
                                   {0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02},
                                   {0x00, 0x01, 0x00, 0x02},
                                   ""},
                      ExchangeCase{"ReadHoldingK1",
                                   [](Client& c) { return c.ReadHoldingRegisters_K1(4096, 2); },
                                   {0x01, 0x03, 0x10, 0x00, 0x00, 0x02},
                                   true,
                                   {0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02},
                                   {0x00, 0x01, 0x00, 0x02},
                                   ""},
                      // A count mismatch: holding-register reads hand back the whole data.
                      ExchangeCase{"ReadHoldingCountMismatch",
                                   [](Client& c) { return c.ReadHoldingRegisters(4096, 2); },
                                   {0x01, 0x03, 0x10, 0x00, 0x00, 0x02},
                                   false,
                                   {0x01, 0x03, 0x05, 0x00, 0x01, 0x00, 0x02},
                                   {0x05, 0x00, 0x01, 0x00, 0x02},
                                   "modbus: response data size '4' does not match count '5'"},
                      ExchangeCase{"ReadHoldingK1CountMismatch",
                                   [](Client& c) { return c.ReadHoldingRegisters_K1(4096, 2); },
                                   {0x01, 0x03, 0x10, 0x00, 0x00, 0x02},
                                   true,
                                   {0x01, 0x03, 0x05, 0x00, 0x01, 0x00, 0x02},
                                   {0x05, 0x00, 0x01, 0x00, 0x02},
                                   "modbus: response data size '4' does not match count '5'"},
                      ExchangeCase{"ReadInputCountMismatch",
                                   [](Client& c) { return c.ReadInputRegisters(4096, 2); },
                                   {0x01, 0x04, 0x10, 0x00, 0x00, 0x02},
                                   false,
                                   {0x01, 0x04, 0x05, 0x00, 0x01, 0x00, 0x02},
                                   {},
                                   "modbus: response data size '4' does not match count '5'"},
                      ExchangeCase{"ReadInputK1CountMismatch",
                                   [](Client& c) { return c.ReadInputRegisters_K1(4096, 2); },
                                   {0x01, 0x04, 0x10, 0x00, 0x00, 0x02},
                                   true,
                                   {0x01, 0x04, 0x05, 0x00, 0x01, 0x00, 0x02},
                                   {},
                                   "modbus: response data size '4' does not match count '5'"},
                      // The count byte is not compared with the quantity asked for.
                      ExchangeCase{"ReadInputFewerThanAsked",
                                   [](Client& c) { return c.ReadInputRegisters(7, 3); },
                                   {0x01, 0x04, 0x00, 0x07, 0x00, 0x03},
                                   false,
                                   {0x01, 0x04, 0x02, 0x12, 0x34},
                                   {0x12, 0x34},
                                   ""},
                      ExchangeCase{"ReadCoils",
                                   [](Client& c) { return c.ReadCoils(0x13, 19); },
                                   {0x01, 0x01, 0x00, 0x13, 0x00, 0x13},
                                   false,
                                   {0x01, 0x01, 0x03, 0xCD, 0x6B, 0x05},
                                   {0xCD, 0x6B, 0x05},
                                   ""},
                      ExchangeCase{"ReadDiscreteInputsCountMismatch",
                                   [](Client& c) { return c.ReadDiscreteInputs(0xC4, 22); },
                                   {0x01, 0x02, 0x00, 0xC4, 0x00, 0x16},
                                   false,
                                   {0x01, 0x02, 0x03, 0xAC, 0xDB},
                                   {},
                                   "modbus: response data size '2' does not match count '3'"},
                      ExchangeCase{"WriteSingleCoil",
                                   [](Client& c) { return c.WriteSingleCoil(0xAC, 0xFF00); },
                                   {0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00},
                                   false,
                                   {0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00},
                                   {0xFF, 0x00},
                                   ""},
                      ExchangeCase{"WriteSingleRegisterOtherValue",
                                   [](Client& c) { return c.WriteSingleRegister(1, 3); },
                                   {0x01, 0x06, 0x00, 0x01, 0x00, 0x03},
                                   false,
                                   {0x01, 0x06, 0x00, 0x01, 0x00, 0x04},
                                   {0x00, 0x04},
                                   "modbus: response value '4' does not match request '3'"},
                      ExchangeCase{"WriteSingleRegisterOtherAddress",
                                   [](Client& c) { return c.WriteSingleRegister(1, 3); },
                                   {0x01, 0x06, 0x00, 0x01, 0x00, 0x03},
                                   false,
                                   {0x01, 0x06, 0x00, 0x02, 0x00, 0x04},
                                   {},
                                   "modbus: response address '2' does not match request '1'"},
                      ExchangeCase{"WriteSingleRegisterLongEcho",
                                   [](Client& c) { return c.WriteSingleRegister(1, 3); },
                                   {0x01, 0x06, 0x00, 0x01, 0x00, 0x03},
                                   false,
                                   {0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x00},
                                   {},
                                   "modbus: response data size '5' does not match expected '4'"},
                      ExchangeCase{"WriteRegisters",
                                   [](Client& c) { return c.WriteMultipleRegisters(4096, 2, twoRegisters); },
                                   {0x01, 0x10, 0x10, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02},
                                   false,
                                   {0x01, 0x10, 0x10, 0x00, 0x00, 0x02},
                                   {0x00, 0x02},
                                   ""},
                      ExchangeCase{"WriteRegistersK1",
                                   [](Client& c) { return c.WriteMultipleRegisters_K1(4096, 2, twoRegisters); },
                                   {0x01, 0x10, 0x10, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02},
                                   true,
                                   {0x01, 0x10, 0x10, 0x00, 0x00, 0x02},
                                   {0x00, 0x02},
                                   ""},
                      ExchangeCase{"WriteRegistersOtherQuantity",
                                   [](Client& c) { return c.WriteMultipleRegisters(4096, 2, twoRegisters); },
                                   {0x01, 0x10, 0x10, 0x00, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02},
                                   false,
                                   {0x01, 0x10, 0x10, 0x00, 0x00, 0x03},
                                   {0x00, 0x03},
                                   "modbus: response quantity '3' does not match request '2'"},
                      // The byte count is the length of the bytes given, whatever the quantity.
                      ExchangeCase{"WriteRegistersOddBytes",
                                   [](Client& c) { return c.WriteMultipleRegisters(1, 2, threeBytes); },
                                   {0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x03, 0xAA, 0xBB, 0xCC},
                                   false,
                                   {0x01, 0x10, 0x00, 0x01, 0x00, 0x02},
                                   {0x00, 0x02},
                                   ""},
                      ExchangeCase{"WriteCoils",
                                   [](Client& c) { return c.WriteMultipleCoils(0x13, 10, coils); },
                                   {0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01},
                                   false,
                                   {0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A},
                                   {0x00, 0x0A},
                                   ""},
                      ExchangeCase{"MaskWrite",
                                   [](Client& c) { return c.MaskWriteRegister(4, 0xF2, 0x25); },
                                   {0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25},
                                   false,
                                   {0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25},
                                   {0x00, 0xF2, 0x00, 0x25},
                                   ""},
                      ExchangeCase{"MaskWriteShort",
                                   [](Client& c) { return c.MaskWriteRegister(4, 0xF2, 0x25); },
                                   {0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25},
                                   false,
                                   {0x01, 0x16, 0x00, 0x04, 0x00, 0xF2},
                                   {},
                                   "modbus: response data size '4' does not match expected '6'"},
                      ExchangeCase{"MaskWriteOtherAddress",
                                   [](Client& c) { return c.MaskWriteRegister(4, 0xF2, 0x25); },
                                   {0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25},
                                   false,
                                   {0x01, 0x16, 0x00, 0x05, 0x00, 0xF2, 0x00, 0x25},
                                   {},
                                   "modbus: response address '5' does not match request '4'"},
                      ExchangeCase{"MaskWriteOtherAnd",
                                   [](Client& c) { return c.MaskWriteRegister(4, 0xF2, 0x25); },
                                   {0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25},
                                   false,
                                   {0x01, 0x16, 0x00, 0x04, 0x00, 0xF3, 0x00, 0x25},
                                   {},
                                   "modbus: response AND-mask '243' does not match request '242'"},
                      ExchangeCase{"MaskWriteOtherOr",
                                   [](Client& c) { return c.MaskWriteRegister(4, 0xF2, 0x25); },
                                   {0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x25},
                                   false,
                                   {0x01, 0x16, 0x00, 0x04, 0x00, 0xF2, 0x00, 0x26},
                                   {},
                                   "modbus: response OR-mask '38' does not match request '37'"},
                      ExchangeCase{"ReadWrite",
                                   [](Client& c) { return c.ReadWriteMultipleRegisters(3, 2, 14, 3, sixBytes); },
                                   {0x01, 0x17, 0x00, 0x03, 0x00, 0x02, 0x00, 0x0E, 0x00, 0x03, 0x06, 0x00, 0xFF, 0x00,
                                    0xFF, 0x00, 0xFF},
                                   false,
                                   {0x01, 0x17, 0x04, 0x00, 0xFE, 0x0A, 0xCD},
                                   {0x00, 0xFE, 0x0A, 0xCD},
                                   ""},
                      ExchangeCase{"ReadWriteCountMismatch",
                                   [](Client& c) { return c.ReadWriteMultipleRegisters(3, 2, 14, 3, sixBytes); },
                                   {0x01, 0x17, 0x00, 0x03, 0x00, 0x02, 0x00, 0x0E, 0x00, 0x03, 0x06, 0x00, 0xFF, 0x00,
                                    0xFF, 0x00, 0xFF},
                                   false,
                                   {0x01, 0x17, 0x06, 0x00, 0xFE, 0x0A, 0xCD},
                                   {},
                                   "modbus: response data size '4' does not match count '6'"},
                      ExchangeCase{"Fifo",
                                   [](Client& c) { return c.ReadFIFOQueue(0x04DE); },
                                   {0x01, 0x18, 0x04, 0xDE},
                                   false,
                                   {0x01, 0x18, 0x00, 0x06, 0x00, 0x02, 0x01, 0xB8, 0x12, 0x84},
                                   {0x01, 0xB8, 0x12, 0x84},
                                   ""},
                      ExchangeCase{"FifoShort",
                                   [](Client& c) { return c.ReadFIFOQueue(0x04DE); },
                                   {0x01, 0x18, 0x04, 0xDE},
                                   false,
                                   {0x01, 0x18, 0x00, 0x01, 0x00},
                                   {},
                                   "modbus: response data size '3' is less than expected '4'"},
                      ExchangeCase{"FifoCountMismatch",
                                   [](Client& c) { return c.ReadFIFOQueue(0x04DE); },
                                   {0x01, 0x18, 0x04, 0xDE},
                                   false,
                                   {0x01, 0x18, 0x00, 0x05, 0x00, 0x02, 0x01, 0xB8, 0x12, 0x84},
                                   {},
                                   "modbus: response data size '7' does not match count '5'"},
                      ExchangeCase{"FifoTooLong",
                                   [](Client& c) { return c.ReadFIFOQueue(0x04DE); },
                                   {0x01, 0x18, 0x04, 0xDE},
                                   false,
                                   {0x01, 0x18, 0x00, 0x02, 0x00, 0x20},
                                   {},
                                   "modbus: fifo count '32' is greater than expected '31'"},
                      // Exception replies: the standard path passes them up, the K1 path drains first.
                      ExchangeCase{"Exception",
                                   [](Client& c) { return c.ReadHoldingRegisters(4096, 2); },
                                   {0x01, 0x03, 0x10, 0x00, 0x00, 0x02},
                                   false,
                                   {0x01, 0x83, 0x02},
                                   {},
                                   "modbus: exception '2' (illegal data address), function '131'",
                                   false,
                                   2},
                      ExchangeCase{"ExceptionK1",
                                   [](Client& c) { return c.ReadHoldingRegisters_K1(4096, 2); },
                                   {0x01, 0x03, 0x10, 0x00, 0x00, 0x02},
                                   true,
                                   {0x01, 0x83, 0x02},
                                   {},
                                   "modbus: exception '2' (illegal data address), function '131'",
                                   true,
                                   2},
                      ExchangeCase{"ExceptionWithoutCodeK1",
                                   [](Client& c) { return c.WriteMultipleRegisters_K1(1, 2, twoRegisters); },
                                   {0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02},
                                   true,
                                   {0x01, 0x90},
                                   {},
                                   "modbus: exception '0' (unknown), function '144'",
                                   true,
                                   0},
                      // Worded like an exception, but no exception reply: nothing to act on by code.
                      ExchangeCase{"OtherFunctionK1",
                                   [](Client& c) { return c.ReadInputRegisters_K1(0, 1); },
                                   {0x01, 0x04, 0x00, 0x00, 0x00, 0x01},
                                   true,
                                   {0x01, 0x03, 0x02, 0x00, 0x07},
                                   {},
                                   "modbus: exception '2' (illegal data address), function '3'",
                                   true},
                      ExchangeCase{"WrongSlaveK1",
                                   [](Client& c) { return c.ReadHoldingRegisters_K1(0, 1); },
                                   {0x01, 0x03, 0x00, 0x00, 0x00, 0x01},
                                   true,
                                   {0x02, 0x03, 0x02, 0x00, 0x07},
                                   {},
                                   "modbus: response slave id '2' does not match request '1'",
                                   true},
                      // A well-formed reply without data: nothing left on the line, no drain.
                      ExchangeCase{"EmptyData",
                                   [](Client& c) { return c.ReadHoldingRegisters(0, 1); },
                                   {0x01, 0x03, 0x00, 0x00, 0x00, 0x01},
                                   false,
                                   {0x01, 0x03},
                                   {},
                                   "modbus: response data is empty"},
                      ExchangeCase{"EmptyDataK1",
                                   [](Client& c) { return c.ReadHoldingRegisters_K1(0, 1); },
                                   {0x01, 0x03, 0x00, 0x00, 0x00, 0x01},
                                   true,
                                   {0x01, 0x03},
                                   {},
                                   "modbus: response data is empty"}),
    [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------- the K1 drain

TEST(K1Drain, FollowsFailedExchangesAndBadCrcButNotEncodingErrors) {
    {  // the transport failed: drained, the link's error passed up unchanged
        // A fresh link whose every send fails with its own error text.
        ScriptedLink link;
        link.reply = [](const Bytes&) { return Result<Bytes>{Bytes{}, Error("serial: timeout")}; };
        client cl(link);
        EXPECT_EQ(cl.ReadHoldingRegisters_K1(0, 1).error.text(), "serial: timeout");
        // One drain for the one failed K1 exchange, and drainsUnderHold shows it ran inside the
        // hold.
        EXPECT_EQ(link.drains, 1);
        EXPECT_EQ(link.drainsUnderHold, 1);
        // the standard path never drains
        EXPECT_EQ(cl.ReadHoldingRegisters(0, 1).error.text(), "serial: timeout");
        // The same client and link are reused, so drains still at 1 shows the failed standard read
        // added none.
        EXPECT_EQ(link.drains, 1);
    }
    {  // a reply with a bad CRC
        ScriptedLink link;
        link.reply = [](const Bytes&) {
            Bytes r = withCrc({0x01, 0x03, 0x02, 0x00, 0x07});
            // Flipping every bit of the last CRC byte leaves the frame's contents intact but its
            // CRC wrong.
            r.back() ^= 0xFF;
            return Result<Bytes>{r, {}};
        };
        client cl(link);
        // The reply is a read reply to a write request, yet the expected error is the CRC one, so
        // the CRC is checked before the reply's function or contents.
        Result<Bytes> r = cl.WriteMultipleRegisters_K1(0, 1, std::span(twoRegisters, 2));
        // Only the prefix is compared, since the rest of the text carries CRC values; rfind at
        // position 0 returning 0 means the text starts with it.
        EXPECT_EQ(r.error.text().rfind("modbus: response crc '", 0), 0u) << r.error.text();
        // A reply that fails its CRC check still leads to one drain on the K1 path.
        EXPECT_EQ(link.drains, 1);
    }
    {  // a request too long to encode never reaches the line
        // The link keeps its default reply, which would fail the exchange if a frame were ever
        // sent.
        ScriptedLink link;
        client cl(link);
        const Bytes values(248, 0x55);  // 2 + 2 + 1 + 248 data bytes + 4 = 257
        // Quantity 1 passes the argument check, but the encoder refuses a data length of 257
        // against the 256 limit, so the failure comes from encoding rather than from the exchange.
        EXPECT_EQ(cl.WriteMultipleRegisters_K1(0, 1, values).error.text(),
                  "modbus: length of data '257' must not be bigger than '256'");
        EXPECT_TRUE(link.sent.empty());
        // Unlike a failed exchange, an encoding error leaves nothing on the line to drain.
        EXPECT_EQ(link.drains, 0);
    }
}

TEST(DataBlock, PacksValuesHighByteFirstAndSuffixWithItsLowLengthByte) {
    // Each 16-bit value becomes two bytes, high first: 0x1234 gives 12 34 and 0x00FF gives 00 FF.
    EXPECT_EQ(dataBlock({0x1234, 0x00FF}), (Bytes{0x12, 0x34, 0x00, 0xFF}));
    // 257 bytes, one more than a byte can count, so the length byte must wrap.
    const Bytes suffix(257, 0xAB);
    Bytes packed = dataBlockSuffix({0x0102}, suffix);
    // Two bytes for the single value, one length byte, then the whole suffix: 2 + 1 + 257 = 260.
    ASSERT_EQ(packed.size(), 2u + 1u + 257u);
    EXPECT_EQ(packed[2], 0x01);  // 257 & 0xFF
    // The suffix is appended whole, not cut to the length its byte states.
    EXPECT_EQ(packed.back(), 0xAB);
}

}  // namespace
}  // namespace gripperd::modbus
