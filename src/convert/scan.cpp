#include "scan.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
// As the row scans: compiled with a target attribute and chosen at run time. Windows builds
// leave it out, where the compiler cannot promise the 32-byte stack alignment of its spills.
#define MORVEX_MARK_AVX2 1
#include <immintrin.h>
#endif

namespace morvex::internal {
namespace {

void markPlain(const char* begin, std::size_t words, std::uint64_t* any, std::uint64_t* newlines) {
    for (std::size_t word = 0; word < words; ++word) {
        const char* p = begin + word * 64;
        std::uint64_t separators = 0;
        std::uint64_t lineEnds = 0;
        for (unsigned bit = 0; bit < 64; ++bit) {
            const std::uint64_t isNewline = p[bit] == '\n' ? 1 : 0;
            const std::uint64_t isTab = p[bit] == '\t' ? 1 : 0;
            lineEnds |= isNewline << bit;
            separators |= (isNewline | isTab) << bit;
        }
        any[word] = separators;
        newlines[word] = lineEnds;
    }
}

#if defined(__SSE2__)
void markSse2(const char* begin, std::size_t words, std::uint64_t* any, std::uint64_t* newlines) {
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i newline = _mm_set1_epi8('\n');
    for (std::size_t word = 0; word < words; ++word) {
        const char* p = begin + word * 64;
        std::uint64_t separators = 0;
        std::uint64_t lineEnds = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
            const __m128i n = _mm_cmpeq_epi8(v, newline);
            const __m128i s = _mm_or_si128(n, _mm_cmpeq_epi8(v, tab));
            separators |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(s))}
                          << (16 * part);
            lineEnds |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(n))}
                        << (16 * part);
        }
        any[word] = separators;
        newlines[word] = lineEnds;
    }
}
#endif

#if defined(MORVEX_MARK_AVX2)
bool avx2Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

__attribute__((target("avx2"))) inline std::uint64_t maskOf(__m256i v) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(v))};
}

// Two 32-byte halves per word: half the loads, compares and masks of the SSE2 pass.
__attribute__((target("avx2"))) void markAvx2(const char* begin, std::size_t words,
                                              std::uint64_t* any, std::uint64_t* newlines) {
    const __m256i tab = _mm256_set1_epi8('\t');
    const __m256i newline = _mm256_set1_epi8('\n');
    for (std::size_t word = 0; word < words; ++word) {
        const char* p = begin + word * 64;
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const __m256i lowNewlines = _mm256_cmpeq_epi8(low, newline);
        const __m256i highNewlines = _mm256_cmpeq_epi8(high, newline);
        const __m256i lowAny = _mm256_or_si256(lowNewlines, _mm256_cmpeq_epi8(low, tab));
        const __m256i highAny = _mm256_or_si256(highNewlines, _mm256_cmpeq_epi8(high, tab));
        any[word] = maskOf(lowAny) | maskOf(highAny) << 32;
        newlines[word] = maskOf(lowNewlines) | maskOf(highNewlines) << 32;
    }
}
#endif

struct PassList {
    MarkPass at[3] = {};
    std::size_t count = 0;

    PassList() {
        at[count++] = {"plain", markPlain};
#if defined(__SSE2__)
        at[count++] = {"sse2", markSse2};
#endif
#if defined(MORVEX_MARK_AVX2)
        if (avx2Supported()) at[count++] = {"avx2", markAvx2};
#endif
    }
};

}  // namespace

std::span<const MarkPass> markPasses() {
    static const PassList list;
    return {list.at, list.count};
}

void SeparatorMap::build(const char* begin, const char* end) {
    static const auto mark = markPasses().back().mark;
    const auto size = static_cast<std::size_t>(end - begin);
    m_begin = begin;
    m_end = end;
    // The words of the bytes, and the one that holds the mark of `end`.
    const std::size_t marked = (size + 63) / 64;
    const std::size_t words = size / 64 + 1;
    // Two words more, read by a search that looks at three words at once.
    if (m_any.size() < words + 2) {
        m_any.resize(words + 2);
        m_newlines.resize(words + 2);
    }
    mark(begin, marked, m_any.data(), m_newlines.data());
    // The bytes past `end` in its word are not part of the input; `end` itself is marked.
    const std::uint64_t below = (std::uint64_t{1} << (size % 64)) - 1;
    const std::uint64_t keep = marked == words ? below : 0;
    m_any[words - 1] = (m_any[words - 1] & keep) | (below + 1);
    m_newlines[words - 1] = (m_newlines[words - 1] & keep) | (below + 1);
}

}  // namespace morvex::internal
