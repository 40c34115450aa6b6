// The names of the tagset: what each of the 15 positions of a positional tag stands for (its
// category, "case") and what each value means there ("1" at position 5: "nominative"), in English
// and in Czech, as UTF-8. A value is one byte; the same byte means different things at different
// positions, and a byte that the tagset does not define at a position has no name there. Among the
// values, "-" says the category does not apply to the word, "X" any value of the category, and at
// position 3 the group letters (Y, Z, T, H, Q) a group of genders. The data is written by
// make_rows.py from positions.tsv (position_names.hpp).
#ifndef MORVEX_TABLE_TAG_NAMES_HPP
#define MORVEX_TABLE_TAG_NAMES_HPP

#include <cstdint>

namespace morvex::internal {

struct CategoryName {
    const char* english;
    const char* czech;
};

struct ValueName {
    int position;  // 1 to 15
    char value;
    const char* english;
    const char* czech;
};

// The category's name at position 1 to 15 in MORVEX_LANGUAGE_ENGLISH or MORVEX_LANGUAGE_CZECH,
// or nullptr for any other position or language.
const char* categoryName(std::int32_t position, std::int32_t language);

// The meaning of the byte `value` (0 to 255) at position 1 to 15, or nullptr when the tagset
// defines no such value there, or for a bad argument.
const char* valueMeaning(std::int32_t position, std::int32_t value, std::int32_t language);

}  // namespace morvex::internal

#endif  // MORVEX_TABLE_TAG_NAMES_HPP
