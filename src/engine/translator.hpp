// The translator: the walk state that links one search to the next, and the matcher that decides
// which rows accept a caller's positional tag.
#ifndef MORVEX_ENGINE_TRANSLATOR_HPP
#define MORVEX_ENGINE_TRANSLATOR_HPP

#include <cstdint>

#include "../table/tag_table.hpp"

namespace morvex {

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

class CMorvex {
public:
    // Saves the caller's tag (the pointer only) and searches from row 0. Null input: null, and the
    // saved tag stays as it was.
    const char* toCompact(const char* positionalTag);

    // Searches for the saved tag from the row after the last one found.
    const char* toCompactNext();

    // Compact tag of the first row at or after `start` that accepts `input`, or null. Records the
    // row found in m_lastIndex; a failed search leaves it as it was.
    const char* findFrom(const char* input, std::int32_t start);

    // Index of the first row at or after `start` that accepts `input`, or -1. Keeps no state.
    static std::int32_t findRow(const char* input, std::int32_t start);

    // Index of the first row at or after `start` whose compact tag equals `compact`, or -1.
    // The compact tags stand in ascending byte order, so this is a binary search.
    static std::int32_t findCompactRow(const char* compact, std::int32_t start);

    // Characters of `input` before its NUL, counted no further than one past a positional tag:
    // any longer input is accepted by no row, so its true length never matters.
    static int inputLength(const char* input);

    // True when the row accepts the first `length` characters of `input`.
    static bool matchRow(const char* input, int length, const TagRow& row);
    static bool matchChar(int index, char inputChar, char rowChar);
    static bool matchWildcard(int index, char inputChar, char rowChar);
    static bool inGroup(char inputChar, char rowChar, char groupLetter, const char* members);

private:
    // The rows from `start` on, by the widest scan this processor runs.
    static std::int32_t scanFrom(const char* input, int length, std::int32_t start);

    std::int32_t m_lastIndex = 0;
    const char* m_input = nullptr;
};

// The steps of a walk are defined here, inline, so that the exported functions compile them into
// their own bodies: a walk pays little more than a call per answer.
inline const char* CMorvex::toCompactNext() {
    return findFrom(m_input, m_lastIndex + 1);
}

inline const char* CMorvex::findFrom(const char* input, std::int32_t start) {
    const std::int32_t index = findRow(input, start);
    if (index < 0) return nullptr;
    m_lastIndex = index;
    return kTagTable[index].compact;
}

inline std::int32_t CMorvex::findRow(const char* input, std::int32_t start) {
    if (input == nullptr || start < 0 || start >= kRowCount) return -1;
    const int length = inputLength(input);
    if (length > kPositionalLength) return -1;
    // A walk's next answer is most often the very next row: try it before setting up a scan.
    if (matchRow(input, length, kTagTable[start])) return start;
    return scanFrom(input, length, start + 1);
}

inline int CMorvex::inputLength(const char* input) {
    int length = 0;
    while (length <= kPositionalLength && input[length] != '\0') ++length;
    return length;
}

// The matcher is defined here, inline, so that every scan compiles it into its own loop.
inline bool CMorvex::matchRow(const char* input, int length, const TagRow& row) {
    for (int k = 0; k < length; ++k) {
        if (!matchChar(k, input[k], row.positional[k])) return false;
    }
    return true;
}

inline bool CMorvex::matchChar(int index, char inputChar, char rowChar) {
    return inputChar == rowChar || rowChar == '-' || matchWildcard(index, inputChar, rowChar);
}

inline bool CMorvex::matchWildcard(int index, char inputChar, char rowChar) {
    if (rowChar == 'X') return true;
    if (index != kGenderIndex) return false;
    for (const GenderGroup& group : kGenderGroups) {
        if (inGroup(inputChar, rowChar, group.letter, group.members)) return true;
    }
    return false;
}

inline bool CMorvex::inGroup(char inputChar, char rowChar, char groupLetter, const char* members) {
    if (rowChar != groupLetter) return false;
    for (const char* member = members; *member != '\0'; ++member) {
        if (*member == inputChar) return true;
    }
    return false;
}

}  // namespace morvex

#endif  // MORVEX_ENGINE_TRANSLATOR_HPP
