// The names of positions and values, through the shared library, against the rows of the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "morvex.h"

namespace {

// Checks the C functions that name tag positions and their values, in English and in Czech. One
// test works from the table's rows to the names, so that no tag in use has a character without a
// meaning. The others work from the arguments: the positions 1 to 15, a list of chosen cases with
// wrong arguments among them, and the byte values 0 to 255 at each position. The tests share only
// constants, so they can run in any order.
constexpr std::int32_t kLanguages[] = {MORVEX_LANGUAGE_ENGLISH, MORVEX_LANGUAGE_CZECH};

// Every character of every row's positional tag has a meaning at its position, in both languages.
TEST(Names, EveryValueOfEveryRowHasAMeaning) {
    // Collects the distinct characters met at each position, for the checks after the loop.
    std::map<int, std::set<char>> seen;
    int checked = 0;
    for (std::int32_t row = 0; row < CMorvex_rowCount(); ++row) {
        const std::string tag = CMorvex_rowPositional(row);
        // Must stop the test on a mismatch, since the loop below indexes the tag up to 14.
        ASSERT_EQ(tag.size(), 15u);
        for (int position = 1; position <= 15; ++position) {
            // Positions count from 1 and the string from 0: in "NNFS1-----A----" position 5 is
            // index 4, the character '1'.
            const char value = tag[position - 1];
            seen[position].insert(value);
            for (const std::int32_t language : kLanguages) {
                const char* meaning =
                    CMorvex_valueMeaning(position, static_cast<unsigned char>(value), language);
                // The null check has to come first: EXPECT_STRNE takes a null pointer as different
                // from "" and would pass.
                ASSERT_NE(meaning, nullptr) << tag << " position " << position << " language "
                                            << language;
                EXPECT_STRNE(meaning, "") << tag << " position " << position;
                ++checked;
            }
        }
    }
    // An exact total, 56160, so that a table with no rows cannot pass by skipping the loop.
    EXPECT_EQ(checked, 1872 * 15 * 2);
    // The rows hold the wildcards and every gender group, so the loop above named them too.
    for (const char c : std::string("-XYZTHQ")) EXPECT_EQ(seen[3].count(c), 1u) << c;
    // Starts at 3 because '-' is no value of position 1, as the list in Cases expects.
    for (int position = 3; position <= 15; ++position) EXPECT_EQ(seen[position].count('-'), 1u);
}

TEST(Names, EveryPositionHasANameInBothLanguages) {
    for (int position = 1; position <= 15; ++position) {
        for (const std::int32_t language : kLanguages) {
            const char* name = CMorvex_positionName(position, language);
            ASSERT_NE(name, nullptr) << position;
            EXPECT_STRNE(name, "") << position;
        }
    }
}

// A case of value kName asks for the position's name.
constexpr int kName = 1000;

// One call and its answer. The value picks the function: kName lies above any byte, so it cannot
// be mistaken for a character.
struct NameCase {
    std::int32_t position;
    int value;
    std::int32_t language;
    const char* expected;  // nullptr: no name
};

TEST(Names, Cases) {
    // 'N' + 256 is 334, whose low byte is 'N' again: a lookup that cut the value to a byte would
    // answer "noun" instead of null.
    const NameCase cases[] = {
        {1, kName, MORVEX_LANGUAGE_ENGLISH, "part of speech"},
        {5, kName, MORVEX_LANGUAGE_CZECH, "pád"},
        {15, kName, MORVEX_LANGUAGE_ENGLISH, "variant"},
        {1, 'N', MORVEX_LANGUAGE_ENGLISH, "noun"},
        {1, 'N', MORVEX_LANGUAGE_CZECH, "podstatné jméno"},
        {2, '}', MORVEX_LANGUAGE_ENGLISH, "number written in Roman numerals"},
        {3, 'F', MORVEX_LANGUAGE_ENGLISH, "feminine"},
        {3, 'Y', MORVEX_LANGUAGE_ENGLISH, "masculine, animate or inanimate"},
        {3, 'X', MORVEX_LANGUAGE_ENGLISH, "any gender"},
        {3, '-', MORVEX_LANGUAGE_ENGLISH, "not applicable"},
        {3, '-', MORVEX_LANGUAGE_CZECH, "neurčuje se"},
        {5, '1', MORVEX_LANGUAGE_ENGLISH, "nominative"},
        {5, '1', MORVEX_LANGUAGE_CZECH, "nominativ (1. pád)"},
        {5, 'X', MORVEX_LANGUAGE_ENGLISH, "any case"},
        {11, 'N', MORVEX_LANGUAGE_ENGLISH, "negated"},
        // The same byte means something else at another position, or nothing.
        {4, 'N', MORVEX_LANGUAGE_ENGLISH, nullptr},
        {5, 'A', MORVEX_LANGUAGE_ENGLISH, nullptr},
        {5, '8', MORVEX_LANGUAGE_ENGLISH, nullptr},
        {1, '-', MORVEX_LANGUAGE_ENGLISH, nullptr},
        {3, 'f', MORVEX_LANGUAGE_ENGLISH, nullptr},
        {10, 'X', MORVEX_LANGUAGE_ENGLISH, nullptr},
        {13, 'X', MORVEX_LANGUAGE_ENGLISH, nullptr},
        {3, 0, MORVEX_LANGUAGE_ENGLISH, nullptr},
        {3, 0xc8, MORVEX_LANGUAGE_ENGLISH, nullptr},
        // Arguments out of range.
        {0, kName, MORVEX_LANGUAGE_ENGLISH, nullptr},
        {16, kName, MORVEX_LANGUAGE_ENGLISH, nullptr},
        {1, kName, 2, nullptr},
        {1, kName, -1, nullptr},
        {0, 'N', MORVEX_LANGUAGE_ENGLISH, nullptr},
        {16, '-', MORVEX_LANGUAGE_ENGLISH, nullptr},
        {1, 'N', 2, nullptr},
        {1, 'N' + 256, MORVEX_LANGUAGE_ENGLISH, nullptr},
        {3, -1, MORVEX_LANGUAGE_ENGLISH, nullptr},
    };
    for (const NameCase& c : cases) {
        const char* actual = c.value == kName
                                 ? CMorvex_positionName(c.position, c.language)
                                 : CMorvex_valueMeaning(c.position, c.value, c.language);
        // The value is printed as a number, so 'N' shows as 78 and kName as 1000.
        const std::string where = "position " + std::to_string(c.position) + " value " +
                                  std::to_string(c.value) + " language " +
                                  std::to_string(c.language);
        if (c.expected == nullptr) {
            // The message is evaluated only when the check fails, and then actual is not null and
            // can be printed.
            EXPECT_EQ(actual, nullptr) << where << ": " << actual;
        } else {
            ASSERT_NE(actual, nullptr) << where;
            EXPECT_STREQ(actual, c.expected) << where;
        }
    }
}

// No byte outside printable ASCII names a value anywhere, and the answers are static: the same
// address on every call.
TEST(Names, OnlyPrintableBytesHaveMeanings) {
    int named = 0;
    for (int position = 1; position <= 15; ++position) {
        for (int value = 0; value < 256; ++value) {
            const char* meaning = CMorvex_valueMeaning(position, value, MORVEX_LANGUAGE_ENGLISH);
            if (meaning == nullptr) continue;
            ++named;
            // The range starts at '!', so a space may not name a value either.
            EXPECT_TRUE(value >= '!' && value <= '~') << position << " " << value;
            // Compares the two pointers, not the text they point to.
            EXPECT_EQ(meaning, CMorvex_valueMeaning(position, value, MORVEX_LANGUAGE_ENGLISH));
            EXPECT_NE(CMorvex_valueMeaning(position, value, MORVEX_LANGUAGE_CZECH), nullptr);
        }
    }
    // Keeps the loop from passing with nothing named; more than 15 also means that some position
    // has at least two values.
    EXPECT_GT(named, 15);
}

}  // namespace
