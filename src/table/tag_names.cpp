// Look-ups in the names of the tagset, which are checked here at compile time.
#include "tag_names.hpp"

#include <cstddef>
#include <iterator>

#include "morvex.h"
#include "position_names.hpp"
#include "tag_row.hpp"

namespace morvex::internal {
namespace {

// The names are UTF-8 only if the compiler keeps the source's bytes: "č" is two bytes in UTF-8.
static_assert(sizeof("č") == 3, "string literals are not UTF-8: compile with a UTF-8 charset");
static_assert(std::size(kCategoryNames) == kPositionalLength);
static_assert(MORVEX_LANGUAGE_ENGLISH == 0 && MORVEX_LANGUAGE_CZECH == 1);

constexpr bool sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr bool named(const char* english, const char* czech) {
    return english != nullptr && czech != nullptr && *english != '\0' && *czech != '\0';
}

constexpr bool allNamed() {
    for (const CategoryName& c : kCategoryNames) {
        if (!named(c.english, c.czech)) return false;
    }
    for (const ValueName& v : kValueNames) {
        if (!named(v.english, v.czech)) return false;
    }
    return true;
}

// Values stand grouped by position, 1 to 15, each position with at least one value; a value is a
// printable character, listed once at its position.
constexpr bool valuesGroupedAndUnique() {
    int position = 1;
    for (std::size_t i = 0; i < std::size(kValueNames); ++i) {
        const ValueName& v = kValueNames[i];
        if (v.position != position && v.position != position + 1) return false;
        if (v.position == position + 1 && i == 0) return false;
        position = v.position;
        if (v.value < '!' || v.value > '~') return false;
        for (std::size_t j = 0; j < i; ++j) {
            const ValueName& before = kValueNames[j];
            if (before.position == v.position && before.value == v.value) return false;
        }
    }
    return position == kPositionalLength;
}

// Where the tagset has "-" at a position, it means the category does not apply.
constexpr bool dashNotApplicable() {
    int dashes = 0;
    for (const ValueName& v : kValueNames) {
        if (v.value != '-') continue;
        ++dashes;
        const bool unused = v.position == 13 || v.position == 14;
        const bool base = v.position == kPositionalLength;
        if (!unused && !base && !sameText(v.english, "not applicable")) return false;
    }
    return dashes == kPositionalLength - 2;
}

static_assert(allNamed(), "a position or value without a name");
static_assert(valuesGroupedAndUnique(), "values out of position order, repeated or not printable");
static_assert(dashNotApplicable(), "a \"-\" that does not mean \"not applicable\"");

const char* inLanguage(const char* english, const char* czech, std::int32_t language) {
    switch (language) {
    case MORVEX_LANGUAGE_ENGLISH: return english;
    case MORVEX_LANGUAGE_CZECH: return czech;
    default: return nullptr;
    }
}

}  // namespace

const char* categoryName(std::int32_t position, std::int32_t language) {
    if (position < 1 || position > kPositionalLength) return nullptr;
    const CategoryName& c = kCategoryNames[position - 1];
    return inLanguage(c.english, c.czech, language);
}

const char* valueMeaning(std::int32_t position, std::int32_t value, std::int32_t language) {
    if (value < 0 || value > 255) return nullptr;
    for (const ValueName& v : kValueNames) {
        if (v.position == position && static_cast<unsigned char>(v.value) == value) {
            return inLanguage(v.english, v.czech, language);
        }
    }
    return nullptr;
}

}  // namespace morvex::internal
