// The table: the rows that make_rows.py writes in table order, checked at compile time.
#include "tag_table.hpp"

#include <cstddef>

#include "tag_rows.hpp"

namespace morvex::internal {
namespace {

using Table = std::array<TagRow, kRowCount>;

// Compares as strncmp does, by unsigned byte up to the first difference or shared NUL, so the
// order checked here is the one findCompactRow searches by. Stopping at the NUL also lets a short
// literal such as "CBP2" stand for a whole field.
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

// Bottom-up merge sort, for the uniqueness check below.
template <typename Before>
constexpr Table sorted(Table rows, Before before) {
    Table scratch{};
    // Each pass merges neighbouring sorted runs of `width` rows. For 1872 rows the widths go from
    // 1 to 1024, 11 passes, the last joining rows 0 to 1023 with 1024 to 1871.
    for (std::size_t width = 1; width < rows.size(); width *= 2) {
        for (std::size_t lo = 0; lo < rows.size(); lo += 2 * width) {
            // Both bounds are clamped to the row count: at width 128 and lo 1792, mid and hi are
            // both 1872, so the last run has no partner and is copied as it is.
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

constexpr bool positionalBefore(const TagRow& a, const TagRow& b) {
    return compareField(a.positional, b.positional) < 0;
}

constexpr bool fieldEquals(const char* field, const char* text) {
    return compareField(field, text) == 0;
}

constexpr bool positionalWellFormed(const TagRow& row) {
    for (int i = 0; i < kPositionalLength; ++i) {
        if (row.positional[i] == '\0') return false;
    }
    return row.positional[kPositionalLength] == '\0';
}

constexpr bool compactChar(char c) {
    return (c >= 'A' && c <= 'Z' && c != 'W') || (c >= '1' && c <= '7');
}

// The text must be 1 to 8 allowed characters and the rest of the field NUL: "VCP1" has length 4,
// so bytes 4 to 15 are checked.
constexpr bool compactWellFormed(const TagRow& row) {
    int length = 0;
    while (length < kFieldWidth && row.compact[length] != '\0') {
        if (!compactChar(row.compact[length])) return false;
        ++length;
    }
    if (length < 1 || length > kMaxCompactLength) return false;
    for (int i = length; i < kFieldWidth; ++i) {
        if (row.compact[i] != '\0') return false;
    }
    return true;
}

constexpr bool allWellFormed(const Table& table) {
    for (const TagRow& row : table) {
        if (!positionalWellFormed(row) || !compactWellFormed(row)) return false;
    }
    return true;
}

// Equal neighbours pass, since two rows share "CBP2"; a descending pair would break the binary
// search in findCompactRow.
constexpr bool compactNeverDecreases(const Table& table) {
    for (std::size_t i = 1; i < table.size(); ++i) {
        if (compactBefore(table[i], table[i - 1])) return false;
    }
    return true;
}

// "CBP2" is the one compact tag that two rows share; any other repeat is a fault in the data.
constexpr bool onlyCbp2Repeats(const Table& table) {
    // Comparing neighbours is enough only because compactNeverDecreases holds as well: in
    // ascending order equal tags stand side by side.
    for (std::size_t i = 1; i < table.size(); ++i) {
        const bool repeat = fieldEquals(table[i].compact, table[i - 1].compact);
        if (repeat && !fieldEquals(table[i].compact, "CBP2")) return false;
    }
    return true;
}

constexpr bool positionalUnique(const Table& table) {
    // Table order says nothing about positional tags, so a copy is sorted by them to bring
    // duplicates together.
    const Table byPositional = sorted(table, positionalBefore);
    for (std::size_t i = 1; i < byPositional.size(); ++i) {
        if (fieldEquals(byPositional[i].positional, byPositional[i - 1].positional)) return false;
    }
    return true;
}

}  // namespace

// The extern declaration in tag_table.hpp gives this array external linkage; without it a
// constexpr variable would be local to this unit.
constexpr Table kTagTable = kTagRows;

static_assert(allWellFormed(kTagTable), "a row has a malformed positional or compact field");
static_assert(compactNeverDecreases(kTagTable), "rows are out of compact-tag order");
static_assert(positionalUnique(kTagTable), "two rows share a positional tag");
static_assert(onlyCbp2Repeats(kTagTable), "a compact tag other than CBP2 repeats");
static_assert(fieldEquals(kTagTable[728].compact, "CBP2") &&
              fieldEquals(kTagTable[729].compact, "CBP2"));
// The order check cannot tell two equal compact tags apart, so their order is pinned here: a
// search for "CBP2" from row 0 meets the row with P at position 4 first.
static_assert(fieldEquals(kTagTable[728].positional, "Cn-P2----------"));
static_assert(fieldEquals(kTagTable[729].positional, "Cn--2----------"));
static_assert(fieldEquals(kTagTable[0].compact, "A1FP"));
static_assert(fieldEquals(kTagTable[kRowCount - 1].compact, "ZSB"));

}  // namespace morvex::internal
