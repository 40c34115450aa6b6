// Joins the six family groups into one array in table order (ascending compact tag), at compile
// time. tag_table.cpp keeps the result as the table; a unit that needs the rows in another shape
// at compile time, as the scan's columns, joins them again from the same sources.
#ifndef MORVEX_TABLE_JOIN_ROWS_HPP
#define MORVEX_TABLE_JOIN_ROWS_HPP

#include <array>
#include <cstddef>

#include "adjective_rows.hpp"
#include "closed_rows.hpp"
#include "noun_rows.hpp"
#include "numeral_rows.hpp"
#include "pronoun_rows.hpp"
#include "tag_table.hpp"
#include "verb_rows.hpp"

namespace morvex::internal::join {

using Table = std::array<TagRow, kRowCount>;

constexpr int compareField(const char* a, const char* b) {
    for (int i = 0; i < kFieldWidth; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

constexpr bool compactBefore(const TagRow& a, const TagRow& b) {
    return compareField(a.compact, b.compact) < 0;
}

// Stable bottom-up merge sort: rows with equal keys keep the order of their group sources, which
// is how the two "CBP2" rows keep theirs.
template <typename Before>
constexpr Table stableSort(Table rows, Before before) {
    Table scratch{};
    for (std::size_t width = 1; width < rows.size(); width *= 2) {
        for (std::size_t lo = 0; lo < rows.size(); lo += 2 * width) {
            const std::size_t mid = lo + width < rows.size() ? lo + width : rows.size();
            const std::size_t hi = lo + 2 * width < rows.size() ? lo + 2 * width : rows.size();
            std::size_t i = lo;
            std::size_t j = mid;
            std::size_t out = lo;
            while (i < mid && j < hi)
                scratch[out++] = before(rows[j], rows[i]) ? rows[j++] : rows[i++];
            while (i < mid) scratch[out++] = rows[i++];
            while (j < hi) scratch[out++] = rows[j++];
        }
        rows = scratch;
    }
    return rows;
}

template <std::size_t N>
constexpr void append(Table& table, std::size_t& at, const TagRow (&group)[N]) {
    for (const TagRow& row : group) table[at++] = row;
}

inline constexpr std::size_t kGroupRows = std::size(kAdjectiveRows) + std::size(kClosedRows) +
                                          std::size(kNumeralRows) + std::size(kNounRows) +
                                          std::size(kPronounRows) + std::size(kVerbRows);
static_assert(kGroupRows == kRowCount);

constexpr Table joinGroups() {
    Table table{};
    std::size_t at = 0;
    append(table, at, kAdjectiveRows);
    append(table, at, kClosedRows);
    append(table, at, kNumeralRows);
    append(table, at, kNounRows);
    append(table, at, kPronounRows);
    append(table, at, kVerbRows);
    return stableSort(table, compactBefore);
}

}  // namespace morvex::internal::join

#endif  // MORVEX_TABLE_JOIN_ROWS_HPP
