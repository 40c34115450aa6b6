// The C++ header over the shared library: its ranges give what the C walks give, and a view is
// read no further than its own characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "morvex.h"
#include "morvex.hpp"
#include "walk_helpers.hpp"

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

using namespace std::string_view_literals;

using morvex::test::reverseWalk;
using morvex::test::sharedWalk;

// The addresses a range hands out, checking that each view is the whole C string there.
template <typename Range>
std::vector<const char*> addresses(const Range& range) {
    std::vector<const char*> out;
    for (std::string_view answer : range) {
        EXPECT_EQ(answer.size(), std::string_view(answer.data()).size());
        out.push_back(answer.data());
    }
    return out;
}

TEST(CppHeader, RangesGiveTheCWalksForEveryRow) {
    int checked = 0;
    for (std::int32_t i = 0; i < morvex::rowCount(); ++i) {
        const std::string_view positional = *morvex::rowPositional(i);
        const std::string_view compact = *morvex::rowCompact(i);
        const auto expected = sharedWalk(positional.data());
        EXPECT_EQ(addresses(morvex::compactTags(positional)), expected) << positional;
        ASSERT_TRUE(morvex::findCompact(positional).has_value()) << positional;
        EXPECT_EQ(morvex::findCompact(positional)->data(), expected.front()) << positional;

        EXPECT_EQ(addresses(morvex::positionalTags(compact)), reverseWalk(compact.data()));
        EXPECT_EQ(morvex::findPositional(compact)->data(), reverseWalk(compact.data()).front());
        ++checked;
    }
    EXPECT_EQ(checked, 1872);
}

TEST(CppHeader, NoAnswerIsAnEmptyRangeAndNoValue) {
    for (std::string_view tag : {"NN--1-----A----"sv, "nnfs1"sv, "NNFS1-----A-----"sv}) {
        EXPECT_TRUE(morvex::compactTags(tag).empty()) << tag;
        EXPECT_EQ(morvex::findCompact(tag), std::nullopt) << tag;
    }
    for (std::string_view tag : {""sv, "NFS1"sv, "nfs1a"sv}) {
        EXPECT_TRUE(morvex::positionalTags(tag).empty()) << tag;
        EXPECT_EQ(morvex::findPositional(tag), std::nullopt) << tag;
    }
    EXPECT_EQ(morvex::rowCompact(-1), std::nullopt);
    EXPECT_EQ(morvex::rowPositional(1872), std::nullopt);
    EXPECT_EQ(morvex::version(), "2.0.0.1");
}

TEST(CppHeader, ViewsInsideALargerBufferEndAtTheirOwnLength) {
    const std::string buffer = "xxNNFS1-----A----NNMS1-----A----CBP2ZSB";
    const std::string_view all(buffer);
    EXPECT_EQ(addresses(morvex::compactTags(all.substr(2, 15))), sharedWalk("NNFS1-----A----"));
    EXPECT_EQ(addresses(morvex::compactTags(all.substr(2, 2))), sharedWalk("NN"));
    EXPECT_EQ(addresses(morvex::compactTags(all.substr(2, 0))), sharedWalk(""));
    EXPECT_EQ(morvex::findCompact(all.substr(17, 5)), "NMS1A"sv);
    EXPECT_EQ(addresses(morvex::positionalTags(all.substr(32, 4))), reverseWalk("CBP2"));
    EXPECT_EQ(morvex::findPositional(all.substr(36, 3)), "Z#-------------"sv);
    EXPECT_EQ(morvex::findPositional(all.substr(32, 3)), std::nullopt);
}

// No row holds a NUL, so a view holding one has no answer, wherever the NUL stands; cut at the
// NUL, as a C string would be, each of these tags would find rows.
TEST(CppHeader, ViewsHoldingANulHaveNoAnswer) {
    const std::string_view positional[] = {"N\0XYZ"sv, "NNFS1\0----A----"sv, "\0"sv,
                                           "NNFS1-----A---\0"sv};
    for (std::string_view tag : positional) {
        EXPECT_EQ(morvex::findCompact(tag), std::nullopt) << tag.size();
        EXPECT_TRUE(morvex::compactTags(tag).empty()) << tag.size();
    }
    const std::string_view compact[] = {"NFS1A\0ZZ"sv, "CBP2\0"sv, "\0NFS1A"sv};
    for (std::string_view tag : compact) {
        EXPECT_EQ(morvex::findPositional(tag), std::nullopt) << tag.size();
        EXPECT_TRUE(morvex::positionalTags(tag).empty()) << tag.size();
    }
}

TEST(CppHeader, WorksWithRangeAlgorithmsAndViews) {
    const auto tags = morvex::compactTags("NNFS1-----A----");
    static_assert(std::ranges::forward_range<decltype(tags)>);
    EXPECT_EQ(std::ranges::distance(tags), 3);
    EXPECT_EQ(tags.front(), "NFS1A");
    EXPECT_TRUE(std::ranges::equal(tags, std::vector<std::string_view>{"NFS1A", "NFSXA", "NFXXA"}));
    // Multi-pass: a second pass gives the same answers.
    EXPECT_TRUE(std::ranges::equal(tags, tags));

    // A borrowed range: the iterator found in a temporary range is still usable.
    auto it = std::ranges::find(morvex::compactTags("NNFS1-----A----"), "NFSXA"sv);
    ASSERT_NE(it, std::default_sentinel);
    EXPECT_EQ(morvex::rowCompact(it.row())->data(), (*it).data());
    EXPECT_EQ(*++it, "NFXXA");
    EXPECT_EQ(++it, std::default_sentinel);
    EXPECT_EQ(++it, std::default_sentinel);

#if !defined(__clang__) || __clang_major__ >= 15
    // clang 14 cannot instantiate the range adaptors of libstdc++ 12 over any range.
    std::vector<const char*> firstTwo;
    for (std::string_view c : morvex::compactTags("NN") | std::views::take(2))
        firstTwo.push_back(c.data());
    const auto nn = sharedWalk("NN");
    ASSERT_GE(nn.size(), 2u);
    EXPECT_EQ(firstTwo, std::vector<const char*>(nn.begin(), nn.begin() + 2));
#endif
    EXPECT_EQ(std::ranges::count_if(morvex::positionalTags("CBP2"),
                                    [](std::string_view p) { return p.starts_with("Cn"); }),
              2);
}

#if defined(__unix__)
// Two pages, the second unreadable: a tag placed against the end of the first page faults on any
// read past its last character.
class GuardPage : public testing::Test {
protected:
    void SetUp() override {
        m_page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* map =
            mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(map, MAP_FAILED);
        m_base = static_cast<char*>(map);
        ASSERT_EQ(mprotect(m_base + m_page, m_page, PROT_NONE), 0);
    }
    void TearDown() override {
        if (m_base != nullptr) munmap(m_base, 2 * m_page);
    }
    // A view of `tag` ending at the guard page, claiming `extra` more characters beyond it.
    std::string_view atEdge(std::string_view tag, std::size_t extra = 0) {
        char* at = m_base + m_page - tag.size();
        std::copy(tag.begin(), tag.end(), at);
        return {at, tag.size() + extra};
    }

    std::size_t m_page = 0;
    char* m_base = nullptr;
};

TEST_F(GuardPage, FifteenCharactersWithoutANulAreReadNoFurther) {
    EXPECT_EQ(addresses(morvex::compactTags(atEdge("NNFS1-----A----"))),
              sharedWalk("NNFS1-----A----"));
    EXPECT_EQ(morvex::findCompact(atEdge("NNFS1-----A----")), "NFS1A"sv);
    EXPECT_EQ(addresses(morvex::positionalTags(atEdge("CBP2"))), reverseWalk("CBP2"));
    EXPECT_EQ(morvex::findPositional(atEdge("ZSB")), "Z#-------------"sv);
}

TEST_F(GuardPage, LongViewsHaveNoRowAndAreNotRead) {
    // Sixteen readable characters, then a view that runs on into the unreadable page.
    for (std::size_t extra : {std::size_t{0}, std::size_t{1}, m_page}) {
        const std::string_view tag = atEdge("NNFS1-----A----A", extra);
        EXPECT_TRUE(morvex::compactTags(tag).empty());
        EXPECT_EQ(morvex::findCompact(tag), std::nullopt);
        EXPECT_TRUE(morvex::positionalTags(tag).empty());
        EXPECT_EQ(morvex::findPositional(tag), std::nullopt);
    }
    // Nothing readable at all: only the length may be looked at.
    const std::string_view unreadable(m_base + m_page, 1u << 20);
    EXPECT_TRUE(morvex::compactTags(unreadable).empty());
    EXPECT_EQ(morvex::findPositional(unreadable), std::nullopt);
}
#endif

// The names of positions and values answer what the C functions answer, with no value for NULL.
TEST(CppHeader, PositionAndValueNames) {
    EXPECT_EQ(morvex::positionName(5), "case"sv);
    EXPECT_EQ(morvex::positionName(5, morvex::Language::czech), "pád"sv);
    EXPECT_EQ(morvex::positionName(16), std::nullopt);
    EXPECT_EQ(morvex::valueMeaning(5, '1'), "nominative"sv);
    EXPECT_EQ(morvex::valueMeaning(3, 'Y', morvex::Language::czech),
              "mužský životný nebo neživotný"sv);
    EXPECT_EQ(morvex::valueMeaning(5, 'A'), std::nullopt);
    EXPECT_EQ(morvex::valueMeaning(5, '\xc8'), std::nullopt);
    EXPECT_EQ(morvex::valueMeaning(3, '-')->data(),
              CMorvex_valueMeaning(3, '-', MORVEX_LANGUAGE_ENGLISH));
}

}  // namespace
