#include "scan.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvex::internal {

void SeparatorMap::build(const char* begin, const char* end) {
    const auto size = static_cast<std::size_t>(end - begin);
    m_begin = begin;
    m_end = end;
    m_words = (size + 63) / 64;
    if (m_any.size() < m_words) {
        m_any.resize(m_words);
        m_newlines.resize(m_words);
    }
#if defined(__SSE2__)
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i newline = _mm_set1_epi8('\n');
    for (std::size_t word = 0; word < m_words; ++word) {
        const char* p = begin + word * 64;
        std::uint64_t tabs = 0;
        std::uint64_t newlines = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
            const auto t = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, tab)));
            const auto n =
                static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)));
            tabs |= std::uint64_t{t} << (16 * part);
            newlines |= std::uint64_t{n} << (16 * part);
        }
        m_any[word] = tabs | newlines;
        m_newlines[word] = newlines;
    }
#else
    for (std::size_t word = 0; word < m_words; ++word) {
        const char* p = begin + word * 64;
        std::uint64_t any = 0;
        std::uint64_t newlines = 0;
        for (unsigned bit = 0; bit < 64; ++bit) {
            const std::uint64_t isNewline = p[bit] == '\n' ? 1 : 0;
            const std::uint64_t isTab = p[bit] == '\t' ? 1 : 0;
            newlines |= isNewline << bit;
            any |= (isNewline | isTab) << bit;
        }
        m_any[word] = any;
        m_newlines[word] = newlines;
    }
#endif
    // The bytes past `end` in the last word are not part of the input.
    if (size % 64 != 0) {
        const std::uint64_t keep = ~std::uint64_t{0} >> (64 - size % 64);
        m_any[m_words - 1] &= keep;
        m_newlines[m_words - 1] &= keep;
    }
}

}  // namespace morvex::internal
