// Walks through the exported functions: every answer of a tag in order, from the table of walks in
// data/walks.tsv, plus the walks too long to list there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvex.h"
#include "table/tag_table.hpp"
#include "walk_helpers.hpp"

namespace {

using morvex::internal::kRowCount;
using morvex::internal::kTagTable;

// Copies the answers into strings, so comparisons made through this helper are by spelling. Where
// it matters which row answered, use sharedWalk itself and compare addresses, since two rows can
// carry the same text.
std::vector<std::string> walk(const char* tag) {
    return morvex::test::texts(morvex::test::sharedWalk(tag));
}

TEST(Walk, TableOfWalks) {
    const auto cases = morvex::test::loadWalks();
    // A table file that cannot be opened loads as an empty list, and the loop below would then
    // pass without checking anything.
    ASSERT_GT(cases.size(), 100u);
    for (const auto& c : cases) {
        EXPECT_EQ(walk(c.input.c_str()), c.answers) << "walks.tsv:" << c.line << " " << c.input;
    }
}

TEST(Walk, EmptyTagYieldsEveryRowInOrder) {
    const auto answers = morvex::test::sharedWalk("");
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kRowCount));
    // Both sides are const char*, so this compares addresses: answer i has to be row i's own
    // string, not just an equal text.
    for (int i = 0; i < kRowCount; ++i) EXPECT_EQ(answers[i], kTagTable[i].compact) << i;
}

TEST(Walk, OneLetterTagsWalkWholeFamiliesPlusWildcardRows) {
    const auto n = walk("N");
    // Fatal on a mismatch, because the fixed indexes below, up to 141, would otherwise read past
    // the end.
    ASSERT_EQ(n.size(), 142u);
    EXPECT_EQ(n[0], "ABBRN");
    EXPECT_EQ(n[1], "ABBRX");
    EXPECT_EQ(n[2], "NFD7A");
    EXPECT_EQ(n[139], "NNXXN");
    EXPECT_EQ(n[140], "NOMORPH");
    EXPECT_EQ(n[141], "NOMORPH1");

    const auto v = walk("V");
    ASSERT_EQ(v.size(), 88u);
    EXPECT_EQ(std::vector<std::string>(v.begin(), v.begin() + 5),
              (std::vector<std::string>{"ABBRV", "ABBRX", "NOMORPH", "NOMORPH1", "VCP1"}));
    EXPECT_EQ(v.back(), "VVSYN");

    EXPECT_EQ(walk("NN").size(), 138u);
    const auto ps = walk("PS");
    ASSERT_EQ(ps.size(), 128u);
    EXPECT_EQ(ps.front(), "PS1PFD7");
}

TEST(Walk, LengthIsBoundedAtFifteenCharacters) {
    EXPECT_EQ(walk("NNFS1-----A----"), (std::vector<std::string>{"NFS1A", "NFSXA", "NFXXA"}));
    EXPECT_TRUE(walk("NNFS1-----A-----").empty());
    EXPECT_TRUE(walk("NNFS1-----A----X").empty());
    // 15 + 9985 = 10000 characters that begin with a tag having three answers, so a search that
    // merely cut its input at fifteen would answer here.
    const std::string huge = "NNFS1-----A----" + std::string(10000 - 15, '-');
    EXPECT_TRUE(walk(huge.c_str()).empty());
}

}  // namespace
