// The translator: the walk state that links one search to the next. Which rows accept a tag is
// the matcher's (matcher.hpp); the rows after the first try are scanned by row_scan.hpp.
#ifndef MORVEX_ENGINE_TRANSLATOR_HPP
#define MORVEX_ENGINE_TRANSLATOR_HPP

#include <cstdint>

#include "../table/tag_table.hpp"
#include "matcher.hpp"

namespace morvex::internal {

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
    const int length = internal::inputLength(input);
    if (length > kPositionalLength) return -1;
    // A walk's next answer is most often the very next row: try it before setting up a scan.
    if (internal::matchRow(input, length, kTagTable[start])) return start;
    return scanFrom(input, length, start + 1);
}

}  // namespace morvex::internal

#endif  // MORVEX_ENGINE_TRANSLATOR_HPP
