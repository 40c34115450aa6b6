// The walk state kept between calls: what a search saves, what it leaves, and the addresses it
// hands back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/translator.hpp"
#include "morvex.h"

namespace {

using morvex::internal::CMorvex;
using morvex::internal::kRowCount;
using morvex::internal::kTagTable;

const char* str(const char* p) {
    return p == nullptr ? "(null)" : p;
}

TEST(WalkState, NextBeforeAnySearchIsNull) {
    CMorvex fresh;
    EXPECT_EQ(fresh.toCompactNext(), nullptr);
    EXPECT_EQ(fresh.toCompactNext(), nullptr);
}

TEST(WalkState, EndOfWalkStaysNull) {
    EXPECT_STREQ(str(CMorvex_toCompact("Z:")), "ZIP");
    EXPECT_EQ(CMorvex_toCompactNext(), nullptr);
    EXPECT_EQ(CMorvex_toCompactNext(), nullptr);
    EXPECT_EQ(CMorvex_toCompactNext(), nullptr);
}

TEST(WalkState, FailedSearchIsFollowedByNull) {
    EXPECT_STREQ(str(CMorvex_toCompact("NNFS1-----A----")), "NFS1A");
    EXPECT_EQ(CMorvex_toCompact("NNXS1-----A----"), nullptr);
    EXPECT_EQ(CMorvex_toCompactNext(), nullptr);
}

TEST(WalkState, FailedSearchKeepsLastIndex) {
    CMorvex t;
    const char* first = t.toCompact("NNFS1-----A----");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(t.findFrom("NNXS1-----A----", 0), nullptr);
    // The next search still starts after the row found before the failure.
    EXPECT_STREQ(str(t.toCompactNext()), "NFSXA");
}

TEST(WalkState, NewSearchRestartsFromRowZero) {
    EXPECT_STREQ(str(CMorvex_toCompact("NNFS1-----A----")), "NFS1A");
    EXPECT_STREQ(str(CMorvex_toCompactNext()), "NFSXA");
    EXPECT_STREQ(str(CMorvex_toCompact("NNFS1-----A----")), "NFS1A");
    EXPECT_STREQ(str(CMorvex_toCompact("")), "A1FP");
}

TEST(WalkState, ToPosAnswersAloneAndLeavesTheWalk) {
    EXPECT_STREQ(str(CMorvex_toCompact("NNFS1-----A----")), "NFS1A");
    EXPECT_STREQ(CMorvex_toPos("NFS1A"), "##Not Implemented");
    EXPECT_STREQ(CMorvex_toPos(nullptr), "##Not Implemented");
    EXPECT_EQ(CMorvex_toPos(nullptr), CMorvex_toPos("x"));
    EXPECT_STREQ(str(CMorvex_toCompactNext()), "NFSXA");
}

TEST(WalkState, NullInputStoresNothing) {
    EXPECT_STREQ(str(CMorvex_toCompact("NNFS1-----A----")), "NFS1A");
    EXPECT_EQ(CMorvex_toCompact(nullptr), nullptr);
    EXPECT_STREQ(str(CMorvex_toCompactNext()), "NFSXA");

    CMorvex fresh;
    EXPECT_EQ(fresh.toCompact(nullptr), nullptr);
    EXPECT_EQ(fresh.toCompactNext(), nullptr);
}

TEST(WalkState, NextSearchReadsTheCallersCurrentCharacters) {
    char tag[] = "NNFS1-----A----";
    EXPECT_STREQ(str(CMorvex_toCompact(tag)), "NFS1A");
    tag[10] = 'N';  // negation A -> N: the next row after NFS1A that accepts it is NFS1N
    EXPECT_STREQ(str(CMorvex_toCompactNext()), "NFS1N");
    std::strcpy(tag, "ZZ");
    EXPECT_EQ(CMorvex_toCompactNext(), nullptr);
}

TEST(WalkState, ResultsPointIntoTheTable) {
    const char* a = CMorvex_toCompact("NNFS1-----A----");
    const char* b = CMorvex_toCompact("NNFS1");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, kTagTable[1043 + 18].compact);

    const char* first = CMorvex_toCompact("Cn-P2----------");
    const char* second = CMorvex_toCompactNext();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first, "CBP2");
    EXPECT_STREQ(second, "CBP2");
    EXPECT_EQ(first, kTagTable[728].compact);
    EXPECT_EQ(second, kTagTable[729].compact);
}

TEST(WalkState, FindFromPastTheEndIsNull) {
    CMorvex t;
    EXPECT_EQ(t.findFrom("", kRowCount), nullptr);
    EXPECT_EQ(t.findFrom("", kRowCount - 1), kTagTable[kRowCount - 1].compact);
    EXPECT_EQ(t.findFrom("", -1), nullptr);
}

}  // namespace
