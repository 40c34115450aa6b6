// The searches of the line code: the next tab or newline, the next newline. Both may read up to
// 15 bytes past `end` (the block keeps that room after its data) and never return past `end`.
#ifndef MORVEX_CONVERT_SCAN_HPP
#define MORVEX_CONVERT_SCAN_HPP

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvex::internal {

// Bytes a block keeps readable past its data, for the searches and for the cache's loads.
inline constexpr std::size_t kPadding = 16;

// The first tab or newline in [p, end), or `end`.
inline const char* findSeparator(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i newline = _mm_set1_epi8('\n');
    for (; p < end; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int hits =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, newline)));
        if (hits != 0) {
            const char* found = p + std::countr_zero(static_cast<unsigned>(hits));
            return found < end ? found : end;
        }
    }
    return end;
#else
    while (p < end && *p != '\t' && *p != '\n') ++p;
    return p;
#endif
}

// The first newline in [p, end), or `end`.
inline const char* findNewline(const char* p, const char* end) {
    const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    return found == nullptr ? end : static_cast<const char*>(found);
}

}  // namespace morvex::internal

#endif  // MORVEX_CONVERT_SCAN_HPP
