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

#include <cstdint>

namespace morvex {

inline constexpr int kFieldWidth = 16;
inline constexpr int kPositionalLength = 15;
inline constexpr int kMaxCompactLength = 8;

struct TagRow {
    char positional[kFieldWidth];
    char compact[kFieldWidth];
};

static_assert(sizeof(TagRow) == 2 * kFieldWidth);

}  // namespace morvex

#endif  // MORVEX_TABLE_TAG_ROW_HPP
