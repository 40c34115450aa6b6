#include "row_scan.hpp"

#include <array>
#include <bit>
#include <iterator>

#include "../table/tag_rows.hpp"
#include "../table/tag_table.hpp"
#include "matcher.hpp"

#if defined(MORVEX_SCAN_SSE2) || defined(MORVEX_SCAN_AVX2)
#  include <immintrin.h>
#endif

namespace morvex::internal::scan {
namespace {

// The positions screened: part of speech, detailed part of speech, number and case. Away from the
// gender position no row letter stands for a group: there matchChar accepts the row's own
// character, and '-' and 'X' accept any character. The screen relies on exactly that.
constexpr int kScreened[] = {0, 1, 3, 4};
constexpr int kScreenedCount = static_cast<int>(std::size(kScreened));
static_assert(kScreenedCount == 4, "the vector screens name their four columns one by one");
static_assert(kScreened[1] == 1, "the vector screens take the detailed part of speech first");

constexpr bool avoidsGender() {
    for (const int k : kScreened) {
        if (k == kGenderIndex || k >= kPositionalLength) return false;
    }
    return true;
}
static_assert(avoidsGender());

// The screened row characters, one column per position, so that a scan can compare one input
// character with many rows at once: row `i` of column `c` is `at[c][i]`. A row character that
// accepts any input character ('-' and 'X') is stored as 0, every other one as itself. A row then
// passes a column for the input character x when min(column ^ x, column) is 0: column ^ x is 0
// where the row holds x, and the column itself is 0 where it holds a wildcard; both are nonzero
// otherwise. That is two vector operations per column, and the same test for every position.
// `none` is all 0: a position past the end of the input reads it, so every row passes there.
// The columns run on past the last row to a whole number of 32-row steps; the padding holds 0xff,
// which lets through only an input of that byte, and the bound in firstAccepted stops the rows
// past the end from reaching matchRow.
constexpr int kColumnLength = (kRowCount + 31) / 32 * 32;
static_assert(kColumnLength % 32 == 0);

struct Columns {
    alignas(32) unsigned char at[kScreenedCount][kColumnLength];
    alignas(32) unsigned char none[kColumnLength];
};

constexpr unsigned char screenChar(char rowChar) {
    return rowChar == '-' || rowChar == 'X' ? 0 : static_cast<unsigned char>(rowChar);
}

constexpr Columns columnsOf(const std::array<TagRow, kRowCount>& table) {
    Columns columns{};
    for (int c = 0; c < kScreenedCount; ++c) {
        for (int i = 0; i < kColumnLength; ++i) {
            columns.at[c][i] = i < kRowCount ? screenChar(table[i].positional[kScreened[c]]) : 0xff;
        }
    }
    return columns;
}

constexpr Columns kColumns = columnsOf(kTagRows);

// Runs matchRow on the rows of one step whose bits are set in `passed`, lowest first. Only the
// vector scans call it, and a build for another processor has none.
[[maybe_unused]] std::int32_t firstAccepted(const char* input, int length, std::int32_t base,
                                            std::uint32_t passed) {
    for (; passed != 0; passed &= passed - 1) {
        const std::int32_t row = base + std::countr_zero(passed);
        if (row >= kRowCount) return -1;
        if (matchRow(input, length, kTagTable[row])) return row;
    }
    return -1;
}

// One row at a time, screened on the same columns; runs on any processor.
std::int32_t portable(const char* input, int length, std::int32_t start) {
    for (std::int32_t row = start; row < kRowCount; ++row) {
        bool passes = true;
        for (int c = 0; c < kScreenedCount && passes; ++c) {
            const int k = kScreened[c];
            if (k >= length) break;
            const unsigned char rowChar = kColumns.at[c][row];
            passes = rowChar == 0 || rowChar == static_cast<unsigned char>(input[k]);
        }
        if (passes && matchRow(input, length, kTagTable[row])) return row;
    }
    return -1;
}

// What a vector screen compares: per screened position the column it reads and the input
// character it compares with, or the column `none` where the input ends before the position.
struct Screen {
    const unsigned char* column[kScreenedCount];
    unsigned char wanted[kScreenedCount];

    Screen(const char* input, int length) {
        for (int c = 0; c < kScreenedCount; ++c) {
            const bool open = kScreened[c] >= length;
            column[c] = open ? kColumns.none : kColumns.at[c];
            wanted[c] = open ? 0 : static_cast<unsigned char>(input[kScreened[c]]);
        }
    }
};

// The vector scans: a screen steps over the columns until a step holds a row that passes, then
// matchRow decides on the rows of that step, and the screen resumes after it. The screen keeps its
// constants in registers because its loop calls nothing. Its steps start at multiples of the step
// in the columns, so that no load straddles two cache lines: the rows of the first step before
// `start` are masked off.
using ScreenFn = std::int32_t (*)(const Screen&, std::int32_t, std::uint32_t, std::uint32_t&);

template <ScreenFn screen, int step>
std::int32_t screened(const char* input, int length, std::int32_t start) {
    const Screen columns(input, length);
    std::int32_t base = start / step * step;
    std::uint32_t keep = ~0u << (start - base);
    for (; base < kRowCount; base += step) {
        std::uint32_t passed = 0;
        base = screen(columns, base, keep, passed);
        const std::int32_t row = firstAccepted(input, length, base, passed);
        if (row >= 0) return row;
        keep = ~0u;
    }
    return -1;
}

#if defined(MORVEX_SCAN_SSE2)

bool sse2Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}

// Lanes that are zero where a row passes one column: the row holds the input's character there,
// or a wildcard (0).
__attribute__((target("sse2"))) inline __m128i refused(const unsigned char* column,
                                                       std::int32_t base, __m128i wanted) {
    const __m128i rows = _mm_load_si128(reinterpret_cast<const __m128i*>(column + base));
    return _mm_min_epu8(_mm_xor_si128(rows, wanted), rows);
}

// From row `base`, 16 rows per step: returns the first row of the first step in which a row
// passes, with those rows as bits of `passed`, or a row at or past the end with `passed` 0. Of
// the first step, only the rows whose bits are set in `keep` count. The four columns are written
// out so that their pointers and characters stay in registers. The detailed part of speech comes
// first: no row holds a wildcard there, so it lets through the rows of the input's families
// alone, and a step without any of them is left after one column.
__attribute__((target("sse2"))) std::int32_t screenSse2(const Screen& screen, std::int32_t base,
                                                        std::uint32_t keep, std::uint32_t& passed) {
    const unsigned char* c0 = screen.column[0];
    const unsigned char* c1 = screen.column[1];
    const unsigned char* c2 = screen.column[2];
    const unsigned char* c3 = screen.column[3];
    const __m128i w0 = _mm_set1_epi8(static_cast<char>(screen.wanted[0]));
    const __m128i w1 = _mm_set1_epi8(static_cast<char>(screen.wanted[1]));
    const __m128i w2 = _mm_set1_epi8(static_cast<char>(screen.wanted[2]));
    const __m128i w3 = _mm_set1_epi8(static_cast<char>(screen.wanted[3]));
    const __m128i zero = _mm_setzero_si128();
    for (; base < kRowCount; base += 16) {
        const __m128i first = refused(c1, base, w1);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(first, zero)) == 0) {
            keep = ~0u;
            continue;
        }
        const __m128i any =
            _mm_or_si128(_mm_or_si128(refused(c0, base, w0), first),
                         _mm_or_si128(refused(c2, base, w2), refused(c3, base, w3)));
        passed = keep & static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)));
        if (passed != 0) return base;
        keep = ~0u;
    }
    return base;
}

std::int32_t sse2(const char* input, int length, std::int32_t start) {
    return screened<screenSse2, 16>(input, length, start);
}

#endif  // MORVEX_SCAN_SSE2

#if defined(MORVEX_SCAN_AVX2)

bool avx2Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

__attribute__((target("avx2"))) inline __m256i refused(const unsigned char* column,
                                                       std::int32_t base, __m256i wanted) {
    const __m256i rows = _mm256_load_si256(reinterpret_cast<const __m256i*>(column + base));
    return _mm256_min_epu8(_mm256_xor_si256(rows, wanted), rows);
}

// As screenSse2, 32 rows per step.
__attribute__((target("avx2"))) std::int32_t screenAvx2(const Screen& screen, std::int32_t base,
                                                        std::uint32_t keep, std::uint32_t& passed) {
    const unsigned char* c0 = screen.column[0];
    const unsigned char* c1 = screen.column[1];
    const unsigned char* c2 = screen.column[2];
    const unsigned char* c3 = screen.column[3];
    const __m256i w0 = _mm256_set1_epi8(static_cast<char>(screen.wanted[0]));
    const __m256i w1 = _mm256_set1_epi8(static_cast<char>(screen.wanted[1]));
    const __m256i w2 = _mm256_set1_epi8(static_cast<char>(screen.wanted[2]));
    const __m256i w3 = _mm256_set1_epi8(static_cast<char>(screen.wanted[3]));
    const __m256i zero = _mm256_setzero_si256();
    for (; base < kRowCount; base += 32) {
        const __m256i first = refused(c1, base, w1);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(first, zero)) == 0) {
            keep = ~0u;
            continue;
        }
        const __m256i any =
            _mm256_or_si256(_mm256_or_si256(refused(c0, base, w0), first),
                            _mm256_or_si256(refused(c2, base, w2), refused(c3, base, w3)));
        passed =
            keep & static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(any, zero)));
        if (passed != 0) return base;
        keep = ~0u;
    }
    return base;
}

std::int32_t avx2(const char* input, int length, std::int32_t start) {
    return screened<screenAvx2, 32>(input, length, start);
}

#endif  // MORVEX_SCAN_AVX2

struct PathList {
    Path at[3] = {};
    int count = 0;

    PathList() {
        at[count++] = {"portable", portable};
#if defined(MORVEX_SCAN_SSE2)
        if (sse2Supported()) at[count++] = {"sse2", sse2};
#endif
#if defined(MORVEX_SCAN_AVX2)
        if (avx2Supported()) at[count++] = {"avx2", avx2};
#endif
    }
};

}  // namespace

std::span<const Path> paths() {
    static const PathList list;
    return {list.at, static_cast<std::size_t>(list.count)};
}

Scan chosen() {
    static const Scan scan = paths().back().find;
    return scan;
}

}  // namespace morvex::internal::scan
