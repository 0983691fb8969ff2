/*
 * Parses the daemon's state text into its nine values and renders them as table rows and a JSON
 * object. parseStateText strips the trailing >END< and then reads one >number< group after
 * another. decodeStateText turns a malformed text into a protocol error and a bare >END< into a
 * failed outcome. Nine values become a success that lists each value under its field name from
 * kGroupNames.
 */
#include "state_text.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace gripperd::ctl {

namespace {

// The store's fields the daemon writes as groups, in their order.
constexpr auto kGroupNames = krelioTypes::fieldKeysWith<krelioTypes::IolDataStorageStruct, krelioTypes::kInStateText>();
static_assert(kStateTextFieldCount == 9, "the texts below say nine groups");

using Values = std::array<uint32_t, kStateTextFieldCount>;

}  // namespace

Result<std::optional<Values>> parseStateText(const std::string_view whole) {
    using R = Result<std::optional<Values>>;
    // Every rejection quotes the whole text, not just the part still unread.
    const auto bad = [&](std::string_view why) {
        return R{std::nullopt, Error(fmt::format("not a state text ({}): {}", why, whole))};
    };
    std::string_view text = whole;
    if (text.size() < kStateTextEnd.size() || text.substr(text.size() - kStateTextEnd.size()) != kStateTextEnd) {
        return bad("no >END< at its end");
    }
    text.remove_suffix(kStateTextEnd.size());
    std::vector<uint32_t> values;
    while (!text.empty()) {
        const size_t close = text.find('<');
        // Each group must start at '>' and have a '<' after it, so a missing '<' or stray text
        // between groups rejects the whole text.
        if (text[0] != '>' || close == std::string_view::npos) return bad("a group is not >number<");
        uint32_t v = 0;
        const char* first = text.data() + 1;
        const char* last = text.data() + close;
        const auto [end, ec] = std::from_chars(first, last, v);
        // from_chars must take at least one character and every character between the brackets, so
        // >< and >12a< fail, and so does >-1<, since v is unsigned. A number above 4294967295
        // fails with result_out_of_range.
        if (ec != std::errc() || end != last || first == last) return bad("a group is not >number<");
        values.push_back(v);
        // Moves past the '<' so that the next group's '>' is at the front.
        text.remove_prefix(close + 1);
    }
    // A text that is only >END< means no state: it is a success with no values, not an error.
    if (values.empty()) return R{std::nullopt, {}};
    if (values.size() != kStateTextFieldCount)
        return bad(fmt::format("{} group{}, not 9", values.size(), values.size() == 1 ? "" : "s"));
    Values out{};
    std::copy(values.begin(), values.end(), out.begin());
    return R{out, {}};
}

Decoded decodeStateText(std::string_view text) {
    auto parsed = parseStateText(text);
    if (!parsed.ok()) return protocolError(parsed.error.text());
    Decoded d;
    hmi::JsonWriter w;
    w.beginObject();
    w.key("reply");
    w.string("state text");
    w.key("ok");
    if (!parsed.value) {
        d.outcome = Outcome::Failed;
        d.text = row("result", "no state (>END< alone): the daemon could not copy the IO-Link store");
        w.raw("false");
    } else {
        d.outcome = Outcome::Success;
        w.raw("true");
        w.key("fields");
        w.beginObject();
        for (size_t i = 0; i < kStateTextFieldCount; ++i) {
            d.text += row(kGroupNames[i], std::to_string((*parsed.value)[i]), 19);
            w.key(kGroupNames[i]);
            w.unsignedInteger((*parsed.value)[i]);
        }
        w.endObject();
    }
    w.endObject();
    d.json = jsonText(w);
    return d;
}

}  // namespace gripperd::ctl
