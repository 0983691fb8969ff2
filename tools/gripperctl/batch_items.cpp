/*
 * Checks one typed "mbCommands" sub-command and converts it for the request. The name is matched
 * case-blind against the read and write device words. A write's data is decoded from hex or
 * base64, checked to be one command word long, and re-encoded as base64.
 */
#include "batch_items.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "util/base64.h"

namespace gripperd::ctl {

namespace {

// The device words of the two ports, as the daemon's batch knows them.
constexpr std::string_view kReads[] = {"RIR_1", "RIR_2", "RHR_1", "RHR_2"};
constexpr std::string_view kWrites[] = {"WHR_1", "WHR_2"};
// A write replaces one device's command word: two registers.
constexpr size_t kWordBytes = 4;

// The cast to unsigned char keeps bytes above 127 from reaching isxdigit and toupper as negative
// values.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Hex when it is nothing but hex digits (a 4-byte base64 text always ends in
// "=="), else base64.
Result<std::string> dataBytes(std::string_view data) {
    std::string_view hex = data;
    // The prefix is stripped only when something follows it, so a bare "0x" is not all hex digits
    // and goes on to the base64 path.
    if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex.remove_prefix(2);
    if (!hex.empty() && std::all_of(hex.begin(), hex.end(), isHexDigit)) {
        if (hex.size() % 2 != 0) return fail<std::string>("odd number of hex digits");
        std::string bytes;
        for (size_t i = 0; i < hex.size(); i += 2) {
            // Every character was checked to be a hex digit, so stoi always parses these two-digit
            // pieces; "00020000" gives the bytes 00 02 00 00.
            bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        }
        return {bytes, {}};
    }
    auto decoded = decodeBase64(data);
    if (!decoded) return fail<std::string>("neither hex digits nor base64");
    return {std::string(decoded->begin(), decoded->end()), {}};
}

}  // namespace

Result<BatchItem> parseBatchItem(std::string_view word) {
    const size_t eq = word.find('=');
    // With no '=', substr(0, npos) is the whole word, so "rir_1" is looked up as "RIR_1".
    const std::string name = upper(word.substr(0, eq));
    const bool isRead = std::find(std::begin(kReads), std::end(kReads), name) != std::end(kReads);
    const bool isWrite = std::find(std::begin(kWrites), std::end(kWrites), name) != std::end(kWrites);
    if (!isRead && !isWrite) {
        return fail<BatchItem>(
            fmt::format("unknown batch sub-command \"{}\" (RIR_1 RIR_2 RHR_1 RHR_2 WHR_1=<data> "
                        "WHR_2=<data>)",
                        word.substr(0, eq)));
    }
    if (isRead) {
        if (eq != std::string_view::npos) return fail<BatchItem>(name + " reads and takes no data");
        return {{name, ""}, {}};
    }
    if (eq == std::string_view::npos) return fail<BatchItem>(name + " needs its data: " + name + "=00020000");
    auto bytes = dataBytes(word.substr(eq + 1));
    if (!bytes.ok()) return fail<BatchItem>(fmt::format("{}: data {}", name, bytes.error.text()));
    if (bytes.value.size() != kWordBytes) {
        return fail<BatchItem>(
            fmt::format("{} writes a command word of 4 bytes (8 hex digits), not {} bytes", name, bytes.value.size()));
    }
    // Example: "whr_1=0x00020000" becomes {"WHR_1", "AAIAAA=="}, the same item as typing the
    // base64 text AAIAAA== as the data.
    return {{name, encodeBase64(bytes.value)}, {}};
}

std::string encodeBase64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = 0;
        // n is the number of real bytes in this group, 1 to 3; the missing ones are filled with
        // zero bits.
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        for (size_t k = 0; k < 3; ++k) {
            group = group << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
        }
        // A group of n bytes yields n + 1 alphabet characters and then '=' up to four, so four
        // bytes give one full group and then two characters and "==", eight in all.
        for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
    return out;
}

}  // namespace gripperd::ctl
