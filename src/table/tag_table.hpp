// The whole tag table: every row of every family group, in table order (ascending compact tag).
#ifndef MORVEX_TABLE_TAG_TABLE_HPP
#define MORVEX_TABLE_TAG_TABLE_HPP

#include <array>
#include <cstdint>

#include "tag_row.hpp"

namespace morvex {

inline constexpr std::int32_t kRowCount = 1872;

// Lives in read-only memory; a returned compact tag points into it.
extern const std::array<TagRow, kRowCount> kTagTable;

// The first characters of every row's positional tag, one column per position, so that a scan can
// compare one input character with many rows at once. Row `i` is `at[k][i]`. The columns run on
// past the last row, padded with NULs, far enough that a 32-byte load from any row stays inside.
inline constexpr int kScreenPositions = 5;
inline constexpr int kScreenColumnLength = (kRowCount + 32 + 31) / 32 * 32;

struct ScreenColumns {
    alignas(32) unsigned char at[kScreenPositions][kScreenColumnLength];
};

static_assert(kScreenColumnLength >= kRowCount - 1 + 32);

extern const ScreenColumns kScreenColumns;

}  // namespace morvex

#endif  // MORVEX_TABLE_TAG_TABLE_HPP
