/*
 * Builds the daemon's binary replies and sends its JSON replies. The 16-byte feedback packet and
 * the 68-byte state record are value-initialised, so every byte not written stays zero. JSON
 * replies are written whole or not at all.
 */
#include "hmi/packets.h"

#include <type_traits>

#include "util/big_endian.h"
#include "util/print.h"

namespace gripperd::hmi {

FeedbackPacket makeFeedbackPacket(uint8_t fbkFlag, std::array<uint8_t, 4> data) {
    FeedbackPacket p{};
    p[0] = fbkFlag;
    // Only bytes 4..7 take data; bytes 1..3 and 8..15 keep the zeros from p{}.
    for (size_t i = 0; i < 4; ++i) p[4 + i] = data[i];
    return p;
}

FeedbackPacket refusalPacket() { return makeFeedbackPacket(0x80); }

StateRecord encodeStateRecord(const krelioTypes::IolDataStorageIntegersResponseStruct& r) {
    using Record = krelioTypes::IolDataStorageIntegersResponseStruct;
    // Each field takes 4 bytes, so the record must have exactly 17 fields (17 × 4 = 68).
    static_assert(krelioTypes::kFieldCount<Record> * 4 == std::tuple_size_v<StateRecord>);
    StateRecord out{};
    size_t at = 0;
    krelioTypes::forEachField<Record>([&](const auto& row) {
        static_assert(std::is_same_v<typename std::remove_cvref_t<decltype(row)>::Type, uint32_t>);
        putBe32(out, at, r.*row.member);
        at += 4;
    });
    return out;
}

void sendJsonReply(Connection& conn, const Result<std::string>& encoded) {
    if (!encoded.ok()) {
        printWords("Encoder error ", encoded.error.text());
        return;
    }
    // The copy gets its line feed here so that text and line feed go out in one write.
    std::string line = encoded.value;
    line.push_back('\n');
    if (Error err = conn.write(line)) printWords("Encoder error ", err.text());
}

}  // namespace gripperd::hmi
