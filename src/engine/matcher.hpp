// The matcher: whether a row accepts a caller's positional tag. The row's positional field is the
// pattern and the caller's tag is taken literally; see tag_row.hpp for what the row characters
// mean. Defined inline, so that every scan compiles it into its own loop.
#ifndef MORVEX_ENGINE_MATCHER_HPP
#define MORVEX_ENGINE_MATCHER_HPP

#include "../table/tag_row.hpp"

namespace morvex::internal {

// Index of the gender position, the one position where row letters stand for groups of genders.
inline constexpr int kGenderIndex = 2;

// Gender groups: at the gender position a row letter also accepts each of its member letters.
struct GenderGroup {
    char letter;
    const char* members;
};

inline constexpr GenderGroup kGenderGroups[] = {
    {'Y', "MI"}, {'Z', "MIN"}, {'T', "IF"}, {'H', "FN"}, {'Q', "FN"},
};

// Characters of `input` before its NUL, counted no further than one past a positional tag:
// any longer input is accepted by no row, so its true length never matters.
inline int inputLength(const char* input) {
    int length = 0;
    while (length <= kPositionalLength && input[length] != '\0') ++length;
    return length;
}

inline bool inGroup(char inputChar, char rowChar, char groupLetter, const char* members) {
    if (rowChar != groupLetter) return false;
    for (const char* member = members; *member != '\0'; ++member) {
        if (*member == inputChar) return true;
    }
    return false;
}

inline bool matchWildcard(int index, char inputChar, char rowChar) {
    if (rowChar == 'X') return true;
    if (index != kGenderIndex) return false;
    for (const GenderGroup& group : kGenderGroups) {
        if (inGroup(inputChar, rowChar, group.letter, group.members)) return true;
    }
    return false;
}

inline bool matchChar(int index, char inputChar, char rowChar) {
    return inputChar == rowChar || rowChar == '-' || matchWildcard(index, inputChar, rowChar);
}

// True when the row accepts the first `length` characters of `input`.
inline bool matchRow(const char* input, int length, const TagRow& row) {
    for (int k = 0; k < length; ++k) {
        if (!matchChar(k, input[k], row.positional[k])) return false;
    }
    return true;
}

}  // namespace morvex::internal

#endif  // MORVEX_ENGINE_MATCHER_HPP
