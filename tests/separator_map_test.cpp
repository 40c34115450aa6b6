// The passes that mark tabs and newlines (plain, SSE2, AVX2 where the processor runs it) against
// the bytes themselves, and the map's cursor (moved any of three ways) and newline searches
// against a plain walk, at every length and offset of a few words of input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "convert/scan.hpp"

namespace {

using morvex::internal::kPadding;
using morvex::internal::markPasses;
using morvex::internal::SeparatorMap;

// Tabs and newlines among their neighbours in value (CR, 0x0b) and bytes above 127 whose low
// bits are a tab's or a newline's, which a signed or masked compare would take for one.
std::string mixedBytes(std::size_t size) {
    const std::string alphabet = std::string("\t\n\r\x0b ab-1\x89\x8a\xff", 12);
    std::mt19937 random(20261225);
    std::string bytes(size, 'x');
    for (char& c : bytes) c = alphabet[random() % alphabet.size()];
    return bytes;
}

TEST(SeparatorMap, EveryPassMarksExactlyTheTabsAndNewlines) {
    const std::string bytes = mixedBytes(64 * 9);
    ASSERT_GE(markPasses().size(), 1u);
    EXPECT_STREQ(markPasses().front().name, "plain");
#if defined(__x86_64__)
    EXPECT_GE(markPasses().size(), 2u);  // every x86-64 processor runs SSE2
#endif
    int checked = 0;
    for (const auto& pass : markPasses()) {
        // Every start within a word, so that unaligned loads are met at every offset.
        for (std::size_t start = 0; start < 64; ++start) {
            const std::size_t words = 8;
            std::vector<std::uint64_t> any(words), newlines(words);
            pass.mark(bytes.data() + start, words, any.data(), newlines.data());
            for (std::size_t i = 0; i < 64 * words; ++i) {
                const char c = bytes[start + i];
                const bool isAny = (any[i / 64] >> (i % 64) & 1) != 0;
                const bool isNewline = (newlines[i / 64] >> (i % 64) & 1) != 0;
                ASSERT_EQ(isAny, c == '\t' || c == '\n') << pass.name << " at " << start + i;
                ASSERT_EQ(isNewline, c == '\n') << pass.name << " at " << start + i;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

// Newlines far apart: searches that run past two words.
std::string sparseBytes(std::size_t size) {
    std::string bytes(size, 'a');
    for (std::size_t at = 3; at < size; at += 37) bytes[at] = '\t';
    bytes[5] = '\n';
    if (size > 200) bytes[200] = '\n';
    return bytes;
}

TEST(SeparatorMap, CursorAndNewlineFollowTheBytesUpToTheEnd) {
    // The map reads whole words past the end: the padding holds separators it must not report.
    // Sizes of whole words and of words begun, each searched from every place.
    for (const std::string& input : {mixedBytes(300), sparseBytes(300)}) {
        const std::string bytes = input + std::string(kPadding, '\n');
        SeparatorMap map;
        int checked = 0;
        for (std::size_t size = 0; size <= 300; size += size % 64 == 63 ? 1 : 7) {
            const char* begin = bytes.data();
            const char* end = begin + size;
            // Marks of a longer stretch stay in the words past the end.
            map.build(begin, begin + 300);
            map.build(begin, end);
            const char* afterLast = begin;
            for (const char* at = begin; at < end; ++at)
                if (*at == '\n') afterLast = at + 1;
            for (std::size_t from = 0; from <= size; ++from) {
                const char* p = begin + from;
                const char* newline = p;
                while (newline < end && *newline != '\n') ++newline;
                ASSERT_EQ(map.newline(p), newline) << size << " from " << from;
                ASSERT_EQ(map.farNewline(p), newline) << size << " from " << from;
                ASSERT_EQ(map.afterLastNewline(p), p < afterLast ? afterLast : p)
                    << size << " from " << from;
                SeparatorMap::Cursor cursor(map);
                cursor.seek(p);
                for (const char* at = p;; ++at) {
                    while (at < end && *at != '\t' && *at != '\n') ++at;
                    ASSERT_EQ(cursor.next(), at) << size << " from " << from;
                    ++checked;
                    if (at == end) break;
                }
                ASSERT_EQ(cursor.next(), end) << "once at the end, the cursor stays there";
                // Moved by seekAhead, the cursor gives the same separators, up to the last
                // before the end.
                cursor.seekAhead(p);
                for (const char* at = p;; ++at) {
                    while (at < end && *at != '\t' && *at != '\n') ++at;
                    if (at == end) break;
                    ASSERT_EQ(cursor.nextWithin<true>(), at) << size << " from " << from;
                    ++checked;
                }
                // And so by seekNear, whose first stretch starts at any byte of a word.
                cursor.seekNear(p);
                for (const char* at = p;; ++at) {
                    while (at < end && *at != '\t' && *at != '\n') ++at;
                    if (at == end) break;
                    ASSERT_EQ((cursor.nextWithin<false, true>()), at) << size << " from " << from;
                    ++checked;
                }
            }
        }
        EXPECT_GT(checked, 0);
    }
}

}  // namespace
