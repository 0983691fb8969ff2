#pragma once
// A record's fields described once: one row per field with its key and its
// member, and the marks by which the record's uses tell a field apart. The rows
// of a record (FieldTable<Rec>, next to the record) drive its JSON reading and
// writing, its binary layout, its reset and the copies between records, so a new
// field is one row, not an edit in each of those places.
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace krelioTypes {

// How one use treats a field unlike the others. Every field is in the JSON text,
// under its key, in row order.
enum FieldUse : unsigned {
    kEveryUse = 0,
    // The reset after a device leaves it as it is: it is not the device's.
    kKeptByReset = 1u << 0,
    // A written output block does not set it, one read back does: the device
    // keeps its own.
    kSetByReadBackOnly = 1u << 1,
    // One of the state text's groups, in row order.
    kInStateText = 1u << 2,
};

template <class Rec, class T>
struct FieldRow {
    using Record = Rec;
    using Type = T;

    std::string_view key;
    T Rec::*member;
    unsigned uses = kEveryUse;

    constexpr bool has(FieldUse use) const { return (uses & use) != 0; }
};

template <class Rec, class T>
constexpr FieldRow<Rec, T> fieldRow(std::string_view key, T Rec::*member, unsigned uses = kEveryUse) {
    return {key, member, uses};
}

// The rows of a record: `static constexpr auto rows = std::tuple{fieldRow(...), ...};`
template <class Rec>
struct FieldTable;

template <class Rec>
inline constexpr size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(FieldTable<Rec>::rows)>>;

// Calls f(row) for each row of Rec, in order.
template <class Rec, class F>
constexpr void forEachField(F&& f) {
    std::apply([&](const auto&... row) { (f(row), ...); }, FieldTable<Rec>::rows);
}

// The position of the row with `key`, kFieldCount<Rec> when Rec has none.
template <class Rec>
constexpr size_t fieldIndex(std::string_view key) {
    size_t index = 0;
    size_t found = kFieldCount<Rec>;
    forEachField<Rec>([&](const auto& row) {
        if (found == kFieldCount<Rec> && row.key == key) found = index;
        ++index;
    });
    return found;
}

// How many rows of Rec have the mark `use`, and their keys in row order.
template <class Rec>
constexpr size_t fieldCountWith(FieldUse use) {
    size_t count = 0;
    forEachField<Rec>([&](const auto& row) { count += row.has(use) ? 1 : 0; });
    return count;
}

template <class Rec, FieldUse use>
constexpr auto fieldKeysWith() {
    std::array<std::string_view, fieldCountWith<Rec>(use)> keys{};
    size_t at = 0;
    forEachField<Rec>([&](const auto& row) {
        if (row.has(use)) keys[at++] = row.key;
    });
    return keys;
}

namespace detail {

template <class To, class From, size_t I, class Take>
constexpr void copyNamesake(const From& from, To& to, Take& take) {
    constexpr auto toRow = std::get<I>(FieldTable<To>::rows);
    constexpr size_t J = fieldIndex<From>(toRow.key);
    if constexpr (J < kFieldCount<From>) {
        constexpr auto fromRow = std::get<J>(FieldTable<From>::rows);
        using ToType = typename decltype(toRow)::Type;
        using FromType = typename decltype(fromRow)::Type;
        static_assert(std::is_same_v<ToType, FromType> || (std::is_unsigned_v<ToType> && std::is_unsigned_v<FromType> &&
                                                           sizeof(ToType) >= sizeof(FromType)),
                      "a field copied under its key must fit its namesake whole");
        if (take(toRow)) to.*toRow.member = from.*fromRow.member;
    }
}

}  // namespace detail

// Copies each field of `from` into the field of `to` with the same key, where
// `take(row of To)` agrees; fields of `to` without a namesake keep their values.
template <class To, class From, class Take>
constexpr void copyNamesakes(const From& from, To& to, Take take) {
    [&]<size_t... I>(std::index_sequence<I...>) { (detail::copyNamesake<To, From, I>(from, to, take), ...); }
    (std::make_index_sequence<kFieldCount<To>>{});
}

template <class To, class From>
constexpr void copyNamesakes(const From& from, To& to) {
    copyNamesakes(from, to, [](const auto&) { return true; });
}

}  // namespace krelioTypes
