/*
 * Decodes the short binary replies: an action's single 16-byte packet, a check's stream of 16-byte
 * packets, and a 4-byte acknowledgement. Each decoder first checks the length and the flags byte
 * at offset 0, and returns protocolError for anything else. It then builds a Decoded with rows for
 * people and a JSON object written through JsonWriter. The 32-bit word in bytes 4-7 is assembled
 * differently for actions and checks, and the bit tables name its bits and workpiece.
 */
#include "packet_decoder.h"

#include <algorithm>

#include "bit_names.h"
#include "krelioTypes/constants.h"
#include "util/hex.h"

namespace gripperd::ctl {

using namespace krelioTypes;

namespace {

// The cast keeps bytes of 0x80 and above from sign-extending when shifted. There is no bounds
// check, so callers check the length first.
uint8_t byteAt(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

std::string serialWordText(uint32_t word, std::span<const NamedBits> table) {
    return fmt::format("0x{:08X}  {}  workpiece {}", word, describeBits(word, table), workpieceOf(word));
}

// Writes three keys, for example "commandWord", "commandWordBits" and "workpiece".
void writeSerialWord(hmi::JsonWriter& w, std::string_view key, uint32_t word, std::span<const NamedBits> table) {
    w.key(key);
    w.unsignedInteger(word);
    w.key(std::string(key) + "Bits");
    writeNames(w, namesOf(word, table));
    w.key("workpiece");
    w.unsignedInteger(workpieceOf(word));
}

std::string hexDump(std::string_view bytes) { return toHex(bytes, " "); }

// What the last packet of a check says, as the result and its exit status.
struct CheckEnd {
    const char* result;
    const char* meaning;
    Outcome outcome;
};

// The flag bits are tested in order of precedence: read failed beats met, and met beats timed out,
// so flags with both met and timed-out bits read as "met". No known bit means "not met".
CheckEnd checkEndOf(uint8_t flags) {
    if (flags & krelioTypes::FBK_READ_FAILED) {
        return {"read failed", "the daemon could not read the status word, or did not run the check", Outcome::Failed};
    }
    if (flags & krelioTypes::FBK_CONDITION_MET) return {"met", "the condition holds", Outcome::Success};
    if (flags & krelioTypes::FBK_TIMEOUT) return {"timed out", "not met within the time-out", Outcome::Failed};
    return {"not met", "not met at the one look", Outcome::Failed};
}

}  // namespace

// Little-endian: bytes 4-7 of 00 00 02 00 give 0x00020000.
uint32_t commandWordOfActionPacket(std::string_view p) {
    return uint32_t{byteAt(p, 4)} | uint32_t{byteAt(p, 5)} << 8 | uint32_t{byteAt(p, 6)} << 16 |
           uint32_t{byteAt(p, 7)} << 24;
}

// Bytes 4-7 of 12 34 56 78 give 0x56781234, because bytes 6 and 7 form the high half and bytes 4
// and 5 the low half.
uint32_t statusWordOfCheckPacket(std::string_view p) {
    return uint32_t{byteAt(p, 6)} << 24 | uint32_t{byteAt(p, 7)} << 16 | uint32_t{byteAt(p, 4)} << 8 |
           uint32_t{byteAt(p, 5)};
}

// A refusal packet has exactly 16 bytes, the refused flag at offset 0 and zeros in the other
// fifteen.
bool isRefusalPacket(std::string_view p) {
    return p.size() == kPacketSize && byteAt(p, 0) == FBK_FLAG_REFUSED &&
           std::all_of(p.begin() + 1, p.end(), [](char c) { return c == 0; });
}

Decoded decodeActionPacket(std::string_view bytes) {
    // The length check comes before the word is read from bytes 4-7.
    if (bytes.size() != kPacketSize) {
        return protocolError(
            fmt::format("an action answers with one 16-byte packet, not {} bytes: {}", bytes.size(), hexDump(bytes)));
    }
    const uint8_t flags = byteAt(bytes, 0);
    const uint32_t word = commandWordOfActionPacket(bytes);
    Decoded d;
    hmi::JsonWriter w;
    w.beginObject();
    w.key("reply");
    w.string("action");
    // Only the three known flag values are decoded; any other value discards the JSON begun so far
    // and reports a protocol error.
    if (flags == FBK_FLAG_ACTION_OK) {
        d.outcome = Outcome::Success;
        d.text = row("result", "ok (flags 0x01)") + row("command word", serialWordText(word, serialCommandBits()));
    } else if (flags == FBK_FLAG_ACTION_FAILED) {
        d.outcome = Outcome::Failed;
        d.text = row("result", "failed (flags 0x81): the daemon could not read or write the command word");
    } else if (flags == FBK_FLAG_REFUSED) {
        d.outcome = Outcome::Failed;
        d.text = row("result", "refused (flags 0x80): the daemon did not run the command");
    } else {
        return protocolError(fmt::format("unknown flags 0x{:02X} in a feedback packet: {}", flags, hexDump(bytes)));
    }
    w.key("ok");
    w.raw(d.outcome == Outcome::Success ? "true" : "false");
    w.key("result");
    w.string(flags == FBK_FLAG_ACTION_OK ? "ok" : flags == FBK_FLAG_ACTION_FAILED ? "failed" : "refused");
    w.key("flags");
    w.unsignedInteger(flags);
    // The command word is written only for an ok packet.
    if (flags == FBK_FLAG_ACTION_OK) writeSerialWord(w, "commandWord", word, serialCommandBits());
    w.endObject();
    d.json = jsonText(w);
    return d;
}

std::string describeKeepAlive(std::string_view packet) {
    return row("waiting", "status word " + serialWordText(statusWordOfCheckPacket(packet), serialStatusBits()));
}

Decoded decodeCheckPackets(std::string_view bytes, bool lastHasStatus) {
    // The stream must be non-empty and a whole number of packets.
    if (bytes.empty() || bytes.size() % kPacketSize != 0) {
        return protocolError(
            fmt::format("a check answers with 16-byte packets, not {} bytes: {}", bytes.size(), hexDump(bytes)));
    }
    size_t last = 0;
    while (last < bytes.size() && byteAt(bytes, last) == 0) last += kPacketSize;
    // Every packet had zero flags, so the stream stopped before its last packet.
    if (last == bytes.size()) return protocolError("the check's reply ended before its last packet");
    // A first-generation check that could not read follows its own last packet
    // with the dispatcher's refusal; nothing else may follow a last packet.
    for (size_t extra = last + kPacketSize; extra < bytes.size(); extra += kPacketSize) {
        if (!isRefusalPacket(bytes.substr(extra, kPacketSize))) {
            return protocolError("packets after the check's last packet: " + hexDump(bytes.substr(extra)));
        }
    }

    Decoded d;
    hmi::JsonWriter w;
    w.beginObject();
    w.key("reply");
    w.string("check");
    std::vector<uint32_t> keepAlives;
    for (size_t at = 0; at < last; at += kPacketSize) {
        d.progress.push_back(describeKeepAlive(bytes.substr(at, kPacketSize)));
        keepAlives.push_back(statusWordOfCheckPacket(bytes.substr(at, kPacketSize)));
    }
    const std::string_view final = bytes.substr(last, kPacketSize);
    const uint8_t flags = byteAt(final, 0);
    // Any flag bit that checkFlagBits does not name is treated as a protocol error.
    if (unnamedBits(flags, checkFlagBits()) != 0) {
        return protocolError(fmt::format("unknown flags 0x{:02X} in a check's packet: {}", flags, hexDump(final)));
    }
    const CheckEnd end = checkEndOf(flags);
    d.outcome = end.outcome;
    d.text = row("result", fmt::format("{} (flags 0x{:02X} {}): {}", end.result, flags,
                                       describeBits(flags, checkFlagBits()), end.meaning));
    // The status word is shown only when the caller says the last packet carries one and the read
    // did not fail.
    const bool showStatus = lastHasStatus && !(flags & krelioTypes::FBK_READ_FAILED);
    const uint32_t status = statusWordOfCheckPacket(final);
    if (showStatus) d.text += row("status word", serialWordText(status, serialStatusBits()));

    w.key("ok");
    w.raw(d.outcome == Outcome::Success ? "true" : "false");
    w.key("result");
    w.string(end.result);
    w.key("flags");
    w.unsignedInteger(flags);
    w.key("flagNames");
    writeNames(w, namesOf(flags, checkFlagBits()));
    if (showStatus) writeSerialWord(w, "statusWord", status, serialStatusBits());
    // The keep-alive words are listed in arrival order; the array is empty when the last packet
    // came first.
    w.key("keepAlives");
    w.beginArray();
    for (uint32_t word : keepAlives) {
        w.beginObject();
        writeSerialWord(w, "statusWord", word, serialStatusBits());
        w.endObject();
    }
    w.endArray();
    w.endObject();
    d.json = jsonText(w);
    return d;
}

Decoded decodeAck(std::string_view bytes) {
    // The size is tested first, so the byte reads that follow stay in range. Bytes 1-3 must be
    // zero and byte 0 must be the ok or the failed flag.
    const bool wellFormed = bytes.size() == kAckSize && byteAt(bytes, 1) == 0 && byteAt(bytes, 2) == 0 &&
                            byteAt(bytes, 3) == 0 &&
                            (byteAt(bytes, 0) == FBK_FLAG_ACTION_OK || byteAt(bytes, 0) == FBK_FLAG_ACTION_FAILED);
    if (!wellFormed) return protocolError("not a 4-byte acknowledgement: " + hexDump(bytes));
    const bool stored = byteAt(bytes, 0) == FBK_FLAG_ACTION_OK;
    Decoded d;
    d.outcome = stored ? Outcome::Success : Outcome::Failed;
    d.text = row("result", stored ? "stored (01 00 00 00): the IO-Link thread sends the block in its next cycle"
                                  : "not stored (81 00 00 00): the IO-Link store could not be had");
    hmi::JsonWriter w;
    w.beginObject();
    w.key("reply");
    w.string("ack");
    w.key("ok");
    w.raw(stored ? "true" : "false");
    w.key("result");
    w.string(stored ? "stored" : "not stored");
    w.key("flags");
    w.unsignedInteger(byteAt(bytes, 0));
    w.endObject();
    d.json = jsonText(w);
    return d;
}

}  // namespace gripperd::ctl
