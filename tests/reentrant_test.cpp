// The reentrant functions of the shared library as a host calls them: the index walk against the
// shared-state walk, the reverse lookup over every row, row access and the version.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "morvex.h"
#include "walk_helpers.hpp"

namespace {

using Answers = morvex::test::IndexAnswers;

using morvex::test::addresses;
using morvex::test::indexWalk;
using morvex::test::sharedWalk;

// The same answers at the same addresses, and each one the compact tag of the row reported.
void expectSameWalk(const std::string& tag, int& checked) {
    const Answers reentrant = indexWalk(CMorvex_findFrom, tag.c_str());
    EXPECT_EQ(addresses(reentrant), sharedWalk(tag.c_str())) << tag;
    for (const auto& [compact, row] : reentrant) EXPECT_EQ(compact, CMorvex_rowCompact(row)) << tag;
    ++checked;
}

TEST(FindFrom, AgreesWithTheSharedWalkForEveryRowsOwnTag) {
    int checked = 0;
    for (std::int32_t i = 0; i < CMorvex_rowCount(); ++i)
        expectSameWalk(CMorvex_rowPositional(i), checked);
    EXPECT_EQ(checked, 1872);
}

TEST(FindFrom, AgreesWithTheSharedWalkForTheTableOfWalks) {
    const auto cases = morvex::test::loadWalks();
    ASSERT_GT(cases.size(), 100u);
    int checked = 0;
    for (const auto& c : cases) expectSameWalk(c.input, checked);
    for (const char* tag : {"", "N", "V", "PS", "NNFS1-----A-----"}) expectSameWalk(tag, checked);
    EXPECT_EQ(checked, static_cast<int>(cases.size()) + 5);
}

TEST(FindFrom, StartsAtTheGivenRowInclusive) {
    std::int32_t row = 0;
    EXPECT_STREQ(CMorvex_findFrom("Cn-P2----------", 729, &row), "CBP2");
    EXPECT_EQ(row, 729);
    EXPECT_EQ(CMorvex_findFrom("Cn-P2----------", 730, &row), nullptr);
    EXPECT_EQ(row, -1);
    EXPECT_EQ(CMorvex_findFrom("", 1871, &row), CMorvex_rowCompact(1871));
    EXPECT_EQ(row, 1871);
    EXPECT_STREQ(CMorvex_findFrom("NNFS1-----A----", 0, nullptr), "NFS1A");
}

TEST(FindFrom, LeavesTheSharedWalkAlone) {
    EXPECT_STREQ(CMorvex_toCompact("NNFS1-----A----"), "NFS1A");
    EXPECT_STREQ(CMorvex_findFrom("Cn-P2----------", 0, nullptr), "CBP2");
    EXPECT_STREQ(CMorvex_findPosFrom("ZSB", 0, nullptr), "Z#-------------");
    EXPECT_STREQ(CMorvex_toCompactNext(), "NFSXA");
}

struct BadCall {
    const char* tag;
    std::int32_t start;
};

TEST(FindFrom, BadArgumentsGiveNullAndMinusOne) {
    const BadCall calls[] = {
        {nullptr, 0},    {nullptr, -1}, {"", -1},       {"", 1872},          {"", INT32_MIN},
        {"", INT32_MAX}, {"CBP2", -1},  {"CBP2", 1872}, {"CBP2", INT32_MIN}, {"CBP2", INT32_MAX},
    };
    for (const auto& call : calls) {
        std::int32_t row = 12345;
        EXPECT_EQ(CMorvex_findFrom(call.tag, call.start, &row), nullptr) << call.start;
        EXPECT_EQ(row, -1) << call.start;
        row = 12345;
        EXPECT_EQ(CMorvex_findPosFrom(call.tag, call.start, &row), nullptr) << call.start;
        EXPECT_EQ(row, -1) << call.start;
        EXPECT_EQ(CMorvex_findFrom(call.tag, call.start, nullptr), nullptr);
        EXPECT_EQ(CMorvex_findPosFrom(call.tag, call.start, nullptr), nullptr);
    }
}

TEST(FindPosFrom, RoundTripsEveryRow) {
    int checked = 0;
    for (std::int32_t i = 0; i < CMorvex_rowCount(); ++i) {
        const char* compact = CMorvex_rowCompact(i);
        const Answers rows = indexWalk(CMorvex_findPosFrom, compact);
        const bool shared = std::string(compact) == "CBP2";
        ASSERT_EQ(rows.size(), shared ? 2u : 1u) << compact;
        const auto& own = shared && i == 729 ? rows[1] : rows[0];
        EXPECT_EQ(own.second, i) << compact;
        EXPECT_EQ(own.first, CMorvex_rowPositional(i)) << compact;
        ++checked;
    }
    EXPECT_EQ(checked, 1872);
}

TEST(FindPosFrom, Cbp2HasTwoRows) {
    std::int32_t row = -1;
    EXPECT_STREQ(CMorvex_findPosFrom("CBP2", 0, &row), "Cn-P2----------");
    EXPECT_EQ(row, 728);
    EXPECT_STREQ(CMorvex_findPosFrom("CBP2", row + 1, &row), "Cn--2----------");
    EXPECT_EQ(row, 729);
    EXPECT_EQ(CMorvex_findPosFrom("CBP2", row + 1, &row), nullptr);
    EXPECT_EQ(row, -1);
}

TEST(FindPosFrom, MatchesWholeTagsExactly) {
    // Neighbours of real compact tags: prefixes, extensions, case, and tags before the first and
    // after the last row.
    for (const char* tag : {"", "NFS1", "NFS1AX", "nfs1a", "NFS1a", "A", "A1F", "ZSC", "ZZZZ",
                            "NFS1A\x01", "NNFS1-----A----", "NFS1AAAAAAAAAAAA"}) {
        std::int32_t row = 0;
        EXPECT_EQ(CMorvex_findPosFrom(tag, 0, &row), nullptr) << tag;
        EXPECT_EQ(row, -1) << tag;
    }
    EXPECT_STREQ(CMorvex_findPosFrom("A1FP", 0, nullptr), CMorvex_rowPositional(0));
    EXPECT_STREQ(CMorvex_findPosFrom("ZSB", 0, nullptr), CMorvex_rowPositional(1871));
    // A start past the only row of a tag finds nothing, even though later rows compare greater.
    EXPECT_EQ(CMorvex_findPosFrom("A1FP", 1, nullptr), nullptr);
}

TEST(Rows, CountAndAccessInAndOutOfRange) {
    EXPECT_EQ(CMorvex_rowCount(), 1872);
    EXPECT_STREQ(CMorvex_rowPositional(0), CMorvex_findPosFrom("A1FP", 0, nullptr));
    EXPECT_STREQ(CMorvex_rowCompact(0), "A1FP");
    EXPECT_STREQ(CMorvex_rowCompact(728), "CBP2");
    EXPECT_STREQ(CMorvex_rowPositional(729), "Cn--2----------");
    EXPECT_STREQ(CMorvex_rowCompact(1871), "ZSB");
    for (std::int32_t row : {-1, 1872, 1873, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(CMorvex_rowPositional(row), nullptr) << row;
        EXPECT_EQ(CMorvex_rowCompact(row), nullptr) << row;
    }
    // The row accessors hand out the addresses the searches return.
    EXPECT_EQ(CMorvex_rowCompact(728), CMorvex_toCompact("Cn-P2----------"));
    EXPECT_EQ(CMorvex_rowPositional(729), CMorvex_findPosFrom("CBP2", 729, nullptr));
}

TEST(Version, IsTheBuildsVersionString) {
    EXPECT_STREQ(CMorvex_version(), MORVEX_VERSION_STRING);
    EXPECT_STREQ(CMorvex_version(), "2.0.0.1");
    EXPECT_EQ(CMorvex_version(), CMorvex_version());
}

}  // namespace
