// The server's behaviours as a client meets them: wrong messages that a reader's
// checks must catch, connections closed at once, silence, and raw bytes.
#include <gtest/gtest.h>

#include <functional>

#include "eventually.h"
#include "state_reading.h"
#include "tcp_client.h"

namespace gripperd::robotsim::testing {
namespace {

using namespace std::chrono_literals;
using gripperd::testing::connectLoopback;
using gripperd::testing::eventually;
using gripperd::testing::readUntilClosed;

// Byte 4 is the message type, just after the four-byte length field at offset 0. `at` throws for
// messages of five bytes or fewer, so callers check `size() > 5` first.
uint8_t messageType(const std::string& message) { return static_cast<uint8_t>(message.at(4)); }

// One parameter of WrongMessages: the behaviour given to the server, and the checks run on the
// first message each client receives while it is set.
struct BehaviourCase {
    const char* name;
    BehaviourSetting setting;
    std::function<void(const std::string& message)> check;
};

// gtest prints parameters through this in test output and failures, so a case appears by its name
// instead of as raw struct bytes.
void PrintTo(const BehaviourCase& c, std::ostream* os) { *os << c.name; }

class WrongMessages : public ::testing::TestWithParam<BehaviourCase> {};

// The period is long: each client gets the one message sent right after accept.
TEST_P(WrongMessages, ComeToEveryClientUntilChanged) {
    auto server = startServer(1h);
    ASSERT_TRUE(server);
    server->setBehaviour(GetParam().setting);
    // Two clients show that the wrong form is not used up by the first connection: each client
    // accepted while the behaviour is set gets it.
    for (int client = 0; client < 2; ++client) {
        UniqueFd fd = connectLoopback(server->port());
        const std::optional<std::string> message = receiveOnce(fd.get(), 5s);
        ASSERT_TRUE(message && message->size() > 5) << "client " << client;
        GetParam().check(*message);
    }

    // Setting normal again must take effect for the next client. Its message is type 16, its
    // length field equals its real size, and sub-package 12 is present again.
    server->setBehaviour(Behaviour::normal);
    UniqueFd fd = connectLoopback(server->port());
    const std::optional<std::string> message = receiveOnce(fd.get(), 5s);
    ASSERT_TRUE(message && message->size() > 5);
    EXPECT_EQ(messageType(*message), 16);
    EXPECT_EQ(be32(*message, 0), message->size());
    EXPECT_TRUE(findSubPackage(*message, 12)) << "normal again: the tool mode is back";
}

// The last argument names each test after its case's name, so names must be unique and usable as
// gtest test names.
INSTANTIATE_TEST_SUITE_P(Cases, WrongMessages,
                         ::testing::Values(BehaviourCase{"OtherTypeByDefault20",
                                                         {.kind = Behaviour::otherType},
                                                         [](const std::string& m) {
                                                             // With no type given, otherType sends type 20. The
                                                             // length field still matches the size, so the type
                                                             // is the only thing wrong.
                                                             EXPECT_EQ(messageType(m), 20);
                                                             EXPECT_EQ(be32(m, 0), m.size());
                                                         }},
                                           BehaviourCase{"OtherTypeAsGiven",
                                                         {.kind = Behaviour::otherType, .messageType = 33},
                                                         [](const std::string& m) { EXPECT_EQ(messageType(m), 33); }},
                                           BehaviourCase{"LengthFieldTooLong",
                                                         {.kind = Behaviour::wrongLength, .lengthError = 3},
                                                         [](const std::string& m) {
                                                             // wrongLength keeps type 16 and only shifts the
                                                             // length field by lengthError. For example, a
                                                             // 100-byte message states 103 here, and 93 in the
                                                             // case with -7.
                                                             EXPECT_EQ(messageType(m), 16);
                                                             EXPECT_EQ(be32(m, 0), m.size() + 3);
                                                         }},
                                           BehaviourCase{
                                               "LengthFieldTooShort",
                                               {.kind = Behaviour::wrongLength, .lengthError = -7},
                                               [](const std::string& m) { EXPECT_EQ(be32(m, 0), m.size() - 7); }},
                                           BehaviourCase{"MissingToolMode",
                                                         {.kind = Behaviour::missingToolMode},
                                                         [](const std::string& m) {
                                                             // Only sub-package 12 is dropped: the length field
                                                             // matches the shortened message, and sub-packages 0,
                                                             // 2 and 11 are all still found.
                                                             EXPECT_EQ(be32(m, 0), m.size());
                                                             EXPECT_FALSE(findSubPackage(m, 12));
                                                             for (uint8_t type : {0, 2, 11})
                                                                 EXPECT_TRUE(findSubPackage(m, type)) << int{type};
                                                         }},
                                           BehaviourCase{"SubPackageShorterThanItsHeader",
                                                         {.kind = Behaviour::shortSubPackage, .shortLength = 3},
                                                         [](const std::string& m) {
                                                             // The first sub-package begins at offset 5, right
                                                             // after the message header. Its length field states
                                                             // 3, which is less than its own five header bytes
                                                             // (four length bytes and one type byte).
                                                             EXPECT_EQ(be32(m, 0), m.size());
                                                             EXPECT_EQ(be32(m, 5), 3u)
                                                                 << "the first sub-package's length field";
                                                             // Behind its five header bytes the usual sub-packages
                                                             // follow.
                                                             EXPECT_EQ(be32(m, 10), 47u);
                                                             // Offset 10 is 5 + 5: the normal sub-package 0
                                                             // starts right behind the short header. Its length
                                                             // field is at 10 and its type byte is at 14.
                                                             EXPECT_EQ(static_cast<uint8_t>(m.at(14)), 0);
                                                         }},
                                           BehaviourCase{"ToolCommunicationCutBeforeItsFields",
                                                         {.kind = Behaviour::shortFields, .cutLength = 14},
                                                         [](const std::string& m) {
                                                             // The cut leaves the message's length field
                                                             // consistent, so only the sub-package's own length
                                                             // (14) shows the damage.
                                                             EXPECT_EQ(be32(m, 0), m.size());
                                                             const auto cut = findSubPackage(m, 11);
                                                             ASSERT_TRUE(cut);
                                                             EXPECT_EQ(cut->length, 14);
                                                             // The tool mode follows the cut bytes at once.
                                                             const auto toolMode = findSubPackage(m, 12);
                                                             ASSERT_TRUE(toolMode);
                                                             // No padding fills the missing bytes of sub-package
                                                             // 11: the next sub-package starts exactly 14 bytes
                                                             // after it.
                                                             EXPECT_EQ(toolMode->offset, cut->offset + 14);
                                                             // In the layout test, BaudRate is the four bytes at
                                                             // offset 6 of sub-package 11, so bytes 6 to 9 lie
                                                             // inside the 14 kept and must still read 115200.
                                                             EXPECT_EQ(be32(m, cut->offset + 6), 115200u)
                                                                 << "what is left of it is still right";
                                                         }},
                                           BehaviourCase{"OversizedWithToolModeBeyondTheFirst4096Bytes",
                                                         {.kind = Behaviour::oversized, .oversizedBytes = 6000},
                                                         [](const std::string& m) {
                                                             // The message is grown to exactly oversizedBytes,
                                                             // and the length field states that size.
                                                             EXPECT_EQ(m.size(), 6000u);
                                                             EXPECT_EQ(be32(m, 0), 6000u);
                                                             for (uint8_t type : {0, 2, 11})
                                                                 EXPECT_TRUE(findSubPackage(m, type)) << int{type};
                                                             const auto toolMode = findSubPackage(m, 12);
                                                             ASSERT_TRUE(toolMode);
                                                             // Tool mode lies past byte 4096. A reader that only
                                                             // looks at the first 4096 bytes of a message would
                                                             // not find it.
                                                             EXPECT_GT(toolMode->offset, 4096u);
                                                         }},
                                           BehaviourCase{"ThreeMessagesJoinedInOneSend",
                                                         {.kind = Behaviour::joined, .joinedCount = 3},
                                                         [](const std::string& m) {
                                                             // The three messages arrive in one receive.
                                                             // splitMessages must cut them apart using their
                                                             // length fields, and each part must still carry tool
                                                             // mode.
                                                             const auto messages = splitMessages(m);
                                                             ASSERT_TRUE(messages) << m.size() << " bytes";
                                                             ASSERT_EQ(messages->size(), 3u);
                                                             for (const std::string& one : *messages)
                                                                 EXPECT_TRUE(findSubPackage(one, 12));
                                                         }}),
                         [](const ::testing::TestParamInfo<BehaviourCase>& info) { return info.param.name; });

// Mixed: the wrong form on every second send of a client, normal messages between,
// counted per client from its first send right after accept.
TEST(Behaviours, MixedSendsAlternateWithNormalMessages) {
    // A 20 ms period gives six sends in about a tenth of a second, well inside the 5 s allowed for
    // each receive.
    auto server = startServer(20ms);
    ASSERT_TRUE(server);
    server->setBehaviour(BehaviourSetting{.kind = Behaviour::otherType, .messageType = 20, .mixed = true});
    UniqueFd fd = connectLoopback(server->port());
    std::vector<uint8_t> types;
    while (types.size() < 6) {
        const std::optional<std::string> chunk = receiveOnce(fd.get(), 5s);
        ASSERT_TRUE(chunk && chunk->size() > 5) << "after " << types.size() << " messages";
        // Sends that met a slow reader may have come together; each says its length.
        for (size_t at = 0; at + 5 <= chunk->size(); at += be32(*chunk, at)) {
            // A length field below 5 would stop `at` from advancing (at 0 it would loop forever),
            // so the test fails here instead.
            ASSERT_GE(be32(*chunk, at), 5u);
            types.push_back(static_cast<uint8_t>(chunk->at(at + 4)));
        }
    }
    // Counting from the send right after accept, sends 0, 2 and 4 are normal (type 16) and sends
    // 1, 3 and 5 carry the wrong type 20. The check covers every message read, even if more than
    // six arrived.
    for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(types[i], i % 2 == 0 ? 16 : 20) << "send " << i;
}

TEST(Behaviours, CloseEndsConnectedAndNewClientsAtOnce) {
    auto server = startServer(20ms);
    ASSERT_TRUE(server);
    UniqueFd before = connectLoopback(server->port());
    // A message received first shows the connection was open and served before the behaviour
    // changes.
    ASSERT_TRUE(receiveOnce(before.get(), 5s));
    server->setBehaviour(Behaviour::closeConnection);
    std::string ignored;
    // readUntilClosed returns true when the server closes the socket within 5 s. The streamed text
    // is only printed on failure.
    EXPECT_TRUE(readUntilClosed(before.get(), ignored, 5s)) << "a connected client stays open";

    UniqueFd after = connectLoopback(server->port());
    std::string bytes;
    EXPECT_TRUE(readUntilClosed(after.get(), bytes, 5s)) << "a new client stays open";
    // A new client is accepted and then closed without a single byte. Two accepted connections,
    // rather than one, show the server does not refuse it.
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(server->counters().connectionsAccepted, 2u);

    server->setBehaviour(Behaviour::normal);
    UniqueFd again = connectLoopback(server->port());
    // After normal is set again, a new connection gets a full message, so closeConnection does not
    // stop the listener.
    EXPECT_TRUE(receiveOnce(again.get(), 5s).value_or("").size() > 5);
}

TEST(Behaviours, SilenceSendsNothingButRawBytes) {
    auto server = startServer(20ms);
    ASSERT_TRUE(server);
    server->setBehaviour(Behaviour::silence);
    UniqueFd a = connectLoopback(server->port());
    UniqueFd b = connectLoopback(server->port());
    // eventually retries until both silent connections are counted, since the server may register
    // them after connect returns.
    ASSERT_TRUE(eventually([&] { return server->clientCount() == 2; })) << "silent clients are kept";
    // Fifteen periods of nothing.
    EXPECT_EQ(receiveOnce(a.get(), 300ms), std::nullopt);

    // The bytes include 0x00, so the string is built with an explicit length of 4. Built from the
    // literal alone, it would end at the first zero byte.
    const std::string raw("\x00\x01\x02\xfa", 4);
    server->rawMessage(std::vector<uint8_t>(raw.begin(), raw.end()));
    // Raw bytes reach every connected client even while silence is set, and they arrive exactly as
    // given, with no header added.
    EXPECT_EQ(receiveOnce(a.get(), 5s), raw);
    EXPECT_EQ(receiveOnce(b.get(), 5s), raw);
    EXPECT_EQ(receiveOnce(a.get(), 300ms), std::nullopt) << "raw bytes are sent once";

    server->setBehaviour(Behaviour::normal);
    const std::optional<std::string> message = receiveOnce(b.get(), 5s);
    ASSERT_TRUE(message && message->size() > 5);
    // Switching back to normal resumes periodic messages on a connection that was silent until
    // now.
    EXPECT_EQ(messageType(*message), 16);
}

}  // namespace
}  // namespace gripperd::robotsim::testing
