#include "translator.hpp"

#include <algorithm>
#include <cstring>

namespace morvex {
namespace {

// Gender groups: at position 3 a row letter also accepts each of its member letters.
struct GenderGroup {
    char letter;
    const char* members;
};

constexpr GenderGroup kGenderGroups[] = {
    {'Y', "MI"}, {'Z', "MIN"}, {'T', "IF"}, {'H', "FN"}, {'Q', "FN"},
};

constexpr int kGenderIndex = 2;

}  // namespace

const char* CMorvex::toCompact(const char* positionalTag) {
    if (positionalTag == nullptr) return nullptr;
    m_input = positionalTag;
    return findFrom(m_input, 0);
}

const char* CMorvex::toCompactNext() {
    return findFrom(m_input, m_lastIndex + 1);
}

const char* CMorvex::findFrom(const char* input, std::int32_t start) {
    const std::int32_t index = findRow(input, start);
    if (index < 0) return nullptr;
    m_lastIndex = index;
    return kTagTable[index].compact;
}

std::int32_t CMorvex::findRow(const char* input, std::int32_t start) {
    if (input == nullptr || start < 0 || start >= kRowCount) return -1;
    const int length = inputLength(input);
    if (length > kPositionalLength) return -1;
    // Linear scan in table order; the first accepting row wins.
    for (std::int32_t i = start; i < kRowCount; ++i) {
        if (matchRow(input, length, kTagTable[i])) return i;
    }
    return -1;
}

std::int32_t CMorvex::findCompactRow(const char* compact, std::int32_t start) {
    if (compact == nullptr || start < 0 || start >= kRowCount) return -1;
    if (inputLength(compact) > kPositionalLength) return -1;
    const auto first = kTagTable.begin() + start;
    const auto row = std::lower_bound(first, kTagTable.end(), compact,
                                      [](const TagRow& r, const char* tag) {
                                          return std::strncmp(r.compact, tag, kFieldWidth) < 0;
                                      });
    if (row == kTagTable.end() || std::strncmp(row->compact, compact, kFieldWidth) != 0) return -1;
    return static_cast<std::int32_t>(row - kTagTable.begin());
}

int CMorvex::inputLength(const char* input) {
    return static_cast<int>(strnlen(input, kPositionalLength + 1));
}

bool CMorvex::matchRow(const char* input, int length, const TagRow& row) {
    for (int k = 0; k < length; ++k) {
        if (!matchChar(k, input[k], row.positional[k])) return false;
    }
    return true;
}

bool CMorvex::matchChar(int index, char inputChar, char rowChar) {
    return inputChar == rowChar || rowChar == '-' || matchWildcard(index, inputChar, rowChar);
}

bool CMorvex::matchWildcard(int index, char inputChar, char rowChar) {
    if (rowChar == 'X') return true;
    if (index != kGenderIndex) return false;
    for (const GenderGroup& group : kGenderGroups) {
        if (inGroup(inputChar, rowChar, group.letter, group.members)) return true;
    }
    return false;
}

bool CMorvex::inGroup(char inputChar, char rowChar, char groupLetter, const char* members) {
    return rowChar == groupLetter && std::strchr(members, inputChar) != nullptr;
}

}  // namespace morvex
