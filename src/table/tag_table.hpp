// The whole tag table: every row of every family, in table order (ascending compact tag).
#ifndef MORVEX_TABLE_TAG_TABLE_HPP
#define MORVEX_TABLE_TAG_TABLE_HPP

#include <array>
#include <cstdint>

#include "tag_row.hpp"

namespace morvex::internal {

inline constexpr std::int32_t kRowCount = 1872;

// Lives in read-only memory; a returned compact tag points into it.
extern const std::array<TagRow, kRowCount> kTagTable;

}  // namespace morvex::internal

#endif  // MORVEX_TABLE_TAG_TABLE_HPP
