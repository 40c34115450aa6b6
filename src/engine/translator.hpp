// The translator: the walk state that links one search to the next, and the matcher that decides
// which rows accept a caller's positional tag.
#ifndef MORVEX_ENGINE_TRANSLATOR_HPP
#define MORVEX_ENGINE_TRANSLATOR_HPP

#include <cstdint>

#include "../table/tag_table.hpp"

namespace morvex {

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
    std::int32_t m_lastIndex = 0;
    const char* m_input = nullptr;
};

}  // namespace morvex

#endif  // MORVEX_ENGINE_TRANSLATOR_HPP
