#include "row_scan.hpp"

#include <bit>
#include <iterator>

#include "../table/join_rows.hpp"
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

constexpr bool avoidsGender() {
    for (const int k : kScreened) {
        if (k == kGenderIndex || k >= kPositionalLength) return false;
    }
    return true;
}
static_assert(avoidsGender());

// The row characters of the screened positions, one column per position, so that a scan can
// compare one input character with many rows at once: row `i` of column `c` is `at[c][i]`. The
// columns run on past the last row, padded with NULs, far enough that a 32-byte load from any
// row stays inside.
constexpr int kColumnLength = (kRowCount + 32 + 31) / 32 * 32;
static_assert(kColumnLength >= kRowCount - 1 + 32);

struct Columns {
    alignas(32) unsigned char at[kScreenedCount][kColumnLength];
};

constexpr Columns columnsOf(const join::Table& table) {
    Columns columns{};
    for (int c = 0; c < kScreenedCount; ++c) {
        for (int i = 0; i < kRowCount; ++i) {
            columns.at[c][i] = static_cast<unsigned char>(table[i].positional[kScreened[c]]);
        }
    }
    return columns;
}

constexpr Columns kColumns = columnsOf(join::joinGroups());

bool acceptsAny(unsigned char rowChar) {
    return rowChar == '-' || rowChar == 'X';
}

// Runs matchRow on the rows of one step whose bits are set in `passed`, lowest first. The padding
// past the last row holds NULs, which no input character before the input's end equals, so it
// passes only when nothing is screened; the bound keeps it from reaching matchRow even then.
std::int32_t firstAccepted(const char* input, int length, std::int32_t base, std::uint32_t passed) {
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
            passes = rowChar == static_cast<unsigned char>(input[k]) || acceptsAny(rowChar);
        }
        if (passes && matchRow(input, length, kTagTable[row])) return row;
    }
    return -1;
}

// The vector scans: a screen steps over the columns until a step holds a row that passes, then
// matchRow decides on the rows of that step, and the screen resumes after it. The screen keeps its
// constants in registers because its loop calls nothing.
template <std::int32_t (*screen)(const char*, int, std::int32_t, std::uint32_t&), int step>
std::int32_t screened(const char* input, int length, std::int32_t start) {
    for (std::int32_t base = start; base < kRowCount; base += step) {
        std::uint32_t passed = 0;
        base = screen(input, length, base, passed);
        const std::int32_t row = firstAccepted(input, length, base, passed);
        if (row >= 0) return row;
    }
    return -1;
}

#if defined(MORVEX_SCAN_SSE2)

bool sse2Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
}

// Lanes of the rows whose character in `column` may accept the input's character: equal to it,
// '-', 'X', or any at all when the input ends before this position (`open` all ones).
__attribute__((target("sse2"))) __m128i passes(__m128i column, __m128i wanted, __m128i open) {
    const __m128i equal = _mm_cmpeq_epi8(column, wanted);
    const __m128i any = _mm_or_si128(_mm_cmpeq_epi8(column, _mm_set1_epi8('-')),
                                     _mm_cmpeq_epi8(column, _mm_set1_epi8('X')));
    return _mm_or_si128(open, _mm_or_si128(equal, any));
}

// From row `base`, 16 rows per step: returns the first row of the first step in which a row
// passes, with those rows as bits of `passed`, or a row at or past the end with `passed` 0.
__attribute__((target("sse2"))) std::int32_t screenSse2(const char* input, int length,
                                                        std::int32_t base, std::uint32_t& passed) {
    __m128i wanted[kScreenedCount];
    __m128i open[kScreenedCount];
    for (int c = 0; c < kScreenedCount; ++c) {
        const int k = kScreened[c];
        wanted[c] = _mm_set1_epi8(k < length ? input[k] : '\0');
        open[c] = _mm_set1_epi8(k < length ? 0 : -1);
    }
    for (; base < kRowCount; base += 16) {
        __m128i all = _mm_set1_epi8(-1);
        for (int c = 0; c < kScreenedCount; ++c) {
            const auto* at = reinterpret_cast<const __m128i*>(kColumns.at[c] + base);
            all = _mm_and_si128(all, passes(_mm_loadu_si128(at), wanted[c], open[c]));
        }
        passed = static_cast<std::uint32_t>(_mm_movemask_epi8(all));
        if (passed != 0) return base;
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

__attribute__((target("avx2"))) __m256i passes(__m256i column, __m256i wanted, __m256i open) {
    const __m256i equal = _mm256_cmpeq_epi8(column, wanted);
    const __m256i any = _mm256_or_si256(_mm256_cmpeq_epi8(column, _mm256_set1_epi8('-')),
                                        _mm256_cmpeq_epi8(column, _mm256_set1_epi8('X')));
    return _mm256_or_si256(open, _mm256_or_si256(equal, any));
}

// As screenSse2, 32 rows per step.
__attribute__((target("avx2"))) std::int32_t screenAvx2(const char* input, int length,
                                                        std::int32_t base, std::uint32_t& passed) {
    __m256i wanted[kScreenedCount];
    __m256i open[kScreenedCount];
    for (int c = 0; c < kScreenedCount; ++c) {
        const int k = kScreened[c];
        wanted[c] = _mm256_set1_epi8(k < length ? input[k] : '\0');
        open[c] = _mm256_set1_epi8(k < length ? 0 : -1);
    }
    for (; base < kRowCount; base += 32) {
        __m256i all = _mm256_set1_epi8(-1);
        for (int c = 0; c < kScreenedCount; ++c) {
            const auto* at = reinterpret_cast<const __m256i*>(kColumns.at[c] + base);
            all = _mm256_and_si256(all, passes(_mm256_loadu_si256(at), wanted[c], open[c]));
        }
        passed = static_cast<std::uint32_t>(_mm256_movemask_epi8(all));
        if (passed != 0) return base;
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
