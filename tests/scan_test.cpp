// Every scan (portable, SSE2, AVX2 where the processor runs it, and findRow, which picks one)
// against the plain scan that runs matchRow on each row in turn: over every row's tag, its
// prefixes and its single-character mutations, from every start row for a few short tags and
// from the rows a walk resumes at for all the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/row_scan.hpp"
#include "engine/translator.hpp"

namespace {

using morvex::internal::CMorvex;
using morvex::internal::inputLength;
using morvex::internal::kRowCount;
using morvex::internal::kTagTable;
using morvex::internal::matchRow;
namespace scan = morvex::internal::scan;

std::int32_t viaFindRow(const char* input, int /*length*/, std::int32_t start) {
    return CMorvex::findRow(input, start);
}

// Every scan this processor runs, and findRow, which picks one of them.
std::vector<scan::Path> paths() {
    std::vector<scan::Path> found = {{"findRow", viaFindRow}};
    found.insert(found.end(), scan::paths().begin(), scan::paths().end());
    return found;
}

// Every row that accepts the input, in table order, by matchRow alone.
std::vector<std::int32_t> acceptingRows(const std::string& input) {
    std::vector<std::int32_t> rows;
    const int length = inputLength(input.c_str());
    for (std::int32_t r = 0; r < kRowCount; ++r) {
        if (matchRow(input.c_str(), length, kTagTable[r])) rows.push_back(r);
    }
    return rows;
}

std::int32_t firstFrom(const std::vector<std::int32_t>& rows, std::int32_t start) {
    const auto it = std::lower_bound(rows.begin(), rows.end(), start);
    return it == rows.end() ? -1 : *it;
}

class Checker {
public:
    // Compares every path with the plain scan from `start`; the scans also take kRowCount.
    void check(const std::string& input, const std::vector<std::int32_t>& rows,
               std::int32_t start) {
        const int length = inputLength(input.c_str());
        const std::int32_t expected = firstFrom(rows, start);
        for (const scan::Path& path : m_paths) {
            if (start == kRowCount && path.find == viaFindRow) continue;
            const std::int32_t got = path.find(input.c_str(), length, start);
            ++checked;
            if (got != expected && ++m_failures <= 20) {
                ADD_FAILURE() << path.name << " on \"" << input << "\" from row " << start << ": "
                              << got << ", the plain scan finds " << expected;
            }
        }
    }

    // A whole walk, each step from the row after the last answer, and the last row alone.
    void walk(const std::string& input) {
        const auto rows = acceptingRows(input);
        check(input, rows, 0);
        for (const std::int32_t row : rows) check(input, rows, row + 1);
        check(input, rows, kRowCount - 1);
    }

    long checked = 0;

private:
    std::vector<scan::Path> m_paths = paths();
    int m_failures = 0;
};

// The vector scans are compiled in for every x86 build, and every x86-64 processor runs SSE2: on
// such a build the list must hold it, or the comparisons below would test the portable scan alone.
// findRow uses the widest scan listed.
TEST(Scan, TheListHoldsTheScansThisBuildAndProcessorRun) {
    const auto listed = scan::paths();
    ASSERT_FALSE(listed.empty());
    EXPECT_STREQ(listed.front().name, "portable");
    EXPECT_EQ(scan::chosen(), listed.back().find);
    std::vector<std::string> names;
    for (const scan::Path& p : listed) names.emplace_back(p.name);
#if defined(MORVEX_SCAN_SSE2) && defined(__x86_64__)
    EXPECT_NE(std::find(names.begin(), names.end(), "sse2"), names.end());
#endif
    std::string joined;
    for (const std::string& name : names) joined += " " + name;
    RecordProperty("paths", joined);
}

TEST(Scan, EveryStartRowForShortTags) {
    Checker checker;
    const std::string tags[] = {"", "N", "P", "A", "X", "Z", "NN", "PS", "Xx", "X@", "Cn", "Q",
                                "NNFS1-----A----", "Cn-P2----------", "X@------------1"};
    for (const std::string& tag : tags) {
        const auto rows = acceptingRows(tag);
        for (std::int32_t start = 0; start <= kRowCount; ++start) checker.check(tag, rows, start);
    }
    EXPECT_GT(checker.checked, 0);
}

TEST(Scan, RowTagsPrefixesAndMutations) {
    // On the first positions, screened or gender: letters that are row letters somewhere, the two
    // characters that accept anything, the group letters and their members, the second letters of
    // the wildcard rows, a letter no row holds, and bytes above 127, which a signed comparison
    // would mistake. Further on, where matchRow alone decides, a few of each kind.
    const std::string screened = "ANPVCDJRTXYZHQMIFS-x@1W\x80\xff";
    const std::string further = "-XMW\x80";
    constexpr std::size_t kFirstPositions = 5;
    std::set<std::string> inputs;
    for (std::int32_t r = 0; r < kRowCount; ++r) {
        const std::string tag = kTagTable[r].positional;
        for (std::size_t k = 0; k <= tag.size(); ++k) inputs.insert(tag.substr(0, k));
        for (std::size_t k = 0; k < tag.size(); ++k) {
            for (const char c : k < kFirstPositions ? screened : further) {
                std::string mutated = tag;
                mutated[k] = c;
                inputs.insert(mutated);
            }
        }
    }
    Checker checker;
    for (const std::string& input : inputs) checker.walk(input);
    EXPECT_GT(inputs.size(), 10000u);
    EXPECT_GT(checker.checked, 0);
}

}  // namespace
