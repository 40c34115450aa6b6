// A row of the tag table pairs a positional tag with the compact tag it translates to.
//
// Both fields are 16 bytes. `positional` holds the 15 characters of the positional tag and its NUL;
// `compact` holds the compact tag (1 to 8 characters) followed by NULs to the end of the field.
//
// The positional field is a pattern, the caller's tag is taken literally:
//   - a row "-" or "X" accepts any character at its position;
//   - at position 3 (gender) the row letters Y, Z, T, H and Q also accept a group of genders
//     (Y: M I, Z: M I N, T: I F, H: F N, Q: F N);
//   - every other row character accepts only itself.
// A scan takes the rows in index order and the first accepting row wins; later accepting rows are
// the further answers of a walk.
#ifndef MORVEX_TABLE_TAG_ROW_HPP
#define MORVEX_TABLE_TAG_ROW_HPP

#include "morvex.h"

namespace morvex::internal {

inline constexpr int kPositionalLength = MORVEX_MAX_TAG_LENGTH;
inline constexpr int kFieldWidth = kPositionalLength + 1;
inline constexpr int kMaxCompactLength = 8;

struct TagRow {
    char positional[kFieldWidth];
    char compact[kFieldWidth];
};

static_assert(sizeof(TagRow) == 2 * kFieldWidth);

}  // namespace morvex::internal

#endif  // MORVEX_TABLE_TAG_ROW_HPP
