// Properties that hold over every row of the table, and the matcher's character rules.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/translator.hpp"

namespace {

using morvex::internal::CMorvex;
using morvex::internal::inputLength;
using morvex::internal::kRowCount;
using morvex::internal::kTagTable;
using morvex::internal::matchChar;
using morvex::internal::matchRow;

TEST(Table, EveryRowAcceptsItsOwnTagAndItsWalkReachesIt) {
    int checked = 0;
    for (int i = 0; i < kRowCount; ++i) {
        const char* tag = kTagTable[i].positional;
        EXPECT_TRUE(matchRow(tag, inputLength(tag), kTagTable[i])) << tag;
        int row = CMorvex::findRow(tag, 0);
        while (row >= 0 && row < i) row = CMorvex::findRow(tag, row + 1);
        EXPECT_EQ(row, i) << tag;
        ++checked;
    }
    EXPECT_EQ(checked, 1872);
}

// Rows whose own positional tag is first accepted by an earlier row: a wildcard or group row
// stands before them. Every other row is the first answer for its own tag.
TEST(Table, RowsThatAreNotFirstForTheirOwnTag) {
    const std::set<std::string> expected = {
        "CGYP1", "CGYP4", "CGYP5", "CGZS2", "CGZS3", "CGZS6", "CGZS7", "JVP1", "JVP2", "JVS1",
        "JVS2", "JVX3", "NOMORPH1", "PAEYP4", "PDYS1", "PDZS2", "PDZS3", "PDZS6", "PDZS7",
        "PIFFD7", "PIFFP1", "PIFFP4", "PIFFP5", "PIFFS1", "PIFFS2", "PIFFS3", "PIFFS4", "PIFFS5",
        "PIFFS6", "PIFFS7", "PIFIP1", "PIFIP5", "PIFIS4", "PIFMP1", "PIFMP5", "PIFMS4", "PIFNP1",
        "PIFNP4", "PIFNP5", "PIFNS1", "PIFNS4", "PIFNS5", "PIFXP2", "PIFXP3", "PIFXP6", "PIFXP7",
        "PIFYP4", "PIFYS1", "PIFYS2", "PIFYS3", "PIFYS5", "PIFZS2", "PIFZS3", "PIFZS6", "PIFZS7",
        "PIKM1", "PIKM2", "PIKM3", "PIKM4", "PIKM6", "PIKM7", "PNFFD7", "PNFFP1", "PNFFP4",
        "PNFFS1", "PNFFS2", "PNFFS3", "PNFFS4", "PNFFS6", "PNFFS7", "PNFIP1", "PNFIS4", "PNFMP1",
        "PNFMS4", "PNFNP1", "PNFNP4", "PNFNS1", "PNFNS4", "PNFXP2", "PNFXP3", "PNFXP6", "PNFXP7",
        "PNFYP4", "PNFYS1", "PNFZS2", "PNFZS3", "PNFZS6", "PNFZS7", "PNKM1", "PNKM2", "PNKM3",
        "PNKM4", "PNKM6", "PNKM7", "PP3ZS3", "PPA2S1", "PQFYP4", "PQFYS1", "PQFZS2", "PQFZS3",
        "PQFZS6", "PQFZS7"};
    std::set<std::string> found;
    for (int i = 0; i < kRowCount; ++i) {
        if (CMorvex::findRow(kTagTable[i].positional, 0) != i) found.insert(kTagTable[i].compact);
    }
    EXPECT_EQ(found.size(), 102u);
    EXPECT_EQ(found, expected);
}

struct CharCase {
    int index;
    char input;
    char row;
    bool accepts;
};

TEST(Matcher, CharacterRules) {
    const CharCase cases[] = {
        {0, 'N', 'N', true},  {0, 'n', 'N', false}, {4, '5', '-', true},  {0, 'V', 'X', true},
        {1, '@', 'X', true},  {2, '-', 'X', true},  {3, 'X', 'S', false}, {3, '-', 'P', false},
        // Gender groups act at position 3 only.
        {2, 'M', 'Y', true},  {2, 'I', 'Y', true},  {2, 'N', 'Y', false}, {2, 'Y', 'Y', true},
        {2, 'N', 'Z', true},  {2, 'F', 'Z', false}, {2, 'F', 'T', true},  {2, 'N', 'T', false},
        {2, 'F', 'H', true},  {2, 'N', 'Q', true},  {2, 'M', 'Q', false}, {2, 'Y', 'M', false},
        {3, 'M', 'Y', false}, {5, 'M', 'Z', false}, {1, 'I', 'Y', false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchChar(c.index, c.input, c.row), c.accepts)
            << "index " << c.index << " input '" << c.input << "' row '" << c.row << "'";
    }
}

}  // namespace
