// Where the tabs and newlines of a stretch of input are: one pass over it marks both in two
// bitmaps, and the line code then finds the next tab or newline, or the next newline, with a bit
// scan. The pass is a plain loop, SSE2 (in every build for a processor that has it) or AVX2 (on
// x86 outside Windows, as the row scans, chosen at run time where the processor has it).
#ifndef MORVEX_CONVERT_SCAN_HPP
#define MORVEX_CONVERT_SCAN_HPP

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace morvex::internal {

// Bytes a block keeps readable past its data: the pass reads whole 64-byte words, the cache and
// the output read a tag as 16-byte words.
inline constexpr std::size_t kPadding = 64;

// A pass that marks the tabs and newlines of `words` 64-byte words from `begin`, word w in bit
// b of any[w] (tab or newline) and newlines[w] for byte 64 * w + b. It reads whole words.
struct MarkPass {
    const char* name;
    void (*mark)(const char* begin, std::size_t words, std::uint64_t* any, std::uint64_t* newlines);
};

// The passes this build and processor run, the plain one first and the widest last; the map
// uses the last. Worked out on the first call.
std::span<const MarkPass> markPasses();

// The map marks `end` in both bitmaps too, as if a newline stood there: a search stops at the
// mark without a bound of its own to check.
class SeparatorMap {
public:
    // Marks the tabs and newlines of [begin, end); reads up to kPadding - 1 bytes past `end`.
    void build(const char* begin, const char* end);

    // The first newline at or after p (at most `end`), or `end`.
    const char* newline(const char* p) const { return first(m_newlines.data(), p); }

    // The same, for a p whose newline often lies past the next word (the columns after the tag
    // of a CoNLL-U line): the word to look in is chosen among three without a branch.
    const char* farNewline(const char* p) const {
        const std::uint64_t* const words = m_newlines.data();
        const auto at = static_cast<std::size_t>(p - m_begin);
        std::size_t word = at >> 6;
        const std::uint64_t bits = words[word] & (~std::uint64_t{0} << (at & 63));
        // All ones where no mark was found before.
        const std::uint64_t none = std::uint64_t{0} - static_cast<std::uint64_t>(bits == 0);
        const std::uint64_t next = words[word + 1] & none;
        const std::uint64_t neither =
            std::uint64_t{0} - static_cast<std::uint64_t>((bits | next) == 0);
        std::uint64_t chosen = bits | next | (words[word + 2] & neither);
        word += static_cast<std::size_t>((none & 1) + (neither & 1));
        while (chosen == 0) [[unlikely]] chosen = words[++word];
        return m_begin + (word << 6) + std::countr_zero(chosen);
    }

    // Past the last newline before `end`, if it is at or after p; else p. The lines from p up
    // to there are whole.
    const char* afterLastNewline(const char* p) const {
        const auto at = static_cast<std::size_t>(p - m_begin);
        const auto size = static_cast<std::size_t>(m_end - m_begin);
        std::size_t word = size >> 6;
        // The mark of `end` itself is no newline.
        std::uint64_t bits = m_newlines[word] & ((std::uint64_t{1} << (size & 63)) - 1);
        while (bits == 0) {
            if (word <= at >> 6) return p;
            bits = m_newlines[--word];
        }
        const std::size_t last =
            (word << 6) + 63 - static_cast<std::size_t>(std::countl_zero(bits));
        return last >= at ? m_begin + last + 1 : p;
    }

    // Walks the tabs and newlines from a place: walking the bits of one word costs a few
    // instructions, where a fresh search costs a chain of them. Kept in the caller's locals, so
    // that writes of output bytes do not make the compiler load it again.
    class Cursor {
    public:
        explicit Cursor(const SeparatorMap& map)
            : m_begin(map.m_begin), m_end(map.m_end), m_any(map.m_any.data()) {}

        // Moves to p, at most `end`.
        void seek(const char* p) {
            const auto at = static_cast<std::size_t>(p - m_begin);
            m_word = m_any + (at >> 6);
            m_base = m_begin + (at & ~std::size_t{63});
            m_bits = *m_word & (~std::uint64_t{0} << (at & 63));
        }

        // Moves to p, at most `end`, holding the marks of the 64 bytes from p, taken from the
        // two words they straddle. A line's first columns mostly lie within them, so that the
        // step on to further marks, a branch the processor cannot foresee, is rare. The cursor
        // then steps 64 bytes from p at a time: it is walked by nextWithin<true>.
        void seekAhead(const char* p) {
            const auto at = static_cast<std::size_t>(p - m_begin);
            const unsigned shift = static_cast<unsigned>(at & 63);
            m_word = m_any + (at >> 6);
            m_base = p;
            // Two shifts for the next word, so that none is by 64.
            m_bits = (m_word[0] >> shift) | ((m_word[1] << 1) << (63 - shift));
        }

        // Moves to p, holding the marks of the 57 to 64 bytes from p: the eight bytes of the
        // bitmap from the one that holds p's mark, read as one word. A short line's separators
        // mostly lie within them, so that the cursor, moved to each line's start, seldom steps
        // on. It is walked by nextWithin<false, true>.
        void seekNear(const char* p) {
            const auto at = static_cast<std::size_t>(p - m_begin);
            const unsigned shift = static_cast<unsigned>(at & 7);
            if constexpr (std::endian::native == std::endian::little) {
                std::uint64_t word;
                std::memcpy(&word, reinterpret_cast<const char*>(m_any) + (at >> 3), sizeof word);
                m_bits = word >> shift;
                m_base = p;
            } else {
                seekAhead(p);  // the same 64 marks from p, taken from the words they straddle
            }
        }

        // Past the bytes whose marks seekNear took.
        const char* nearLimit() const {
            if constexpr (std::endian::native == std::endian::little) {
                return m_base + (64 - (static_cast<std::size_t>(m_base - m_begin) & 7));
            } else {
                return m_base + 64;
            }
        }

        // The next tab or newline, for a caller that knows one comes before `end`; `kAhead`:
        // the cursor was moved by seekAhead; `kNear`: by seekNear.
        template <bool kAhead = false, bool kNear = false>
        const char* nextWithin() {
            while (m_bits == 0) {
                if constexpr (kNear) {
                    seekNear(nearLimit());
                } else if constexpr (kAhead) {
                    const auto shift = static_cast<std::size_t>(m_base - m_begin) & 63;
                    m_bits = *++m_word & (~std::uint64_t{0} << shift);
                    m_base += 64 - shift;
                } else {
                    m_bits = *++m_word;
                    m_base += 64;
                }
            }
            const char* found = m_base + std::countr_zero(m_bits);
            m_bits &= m_bits - 1;
            return found;
        }

        // The next tab or newline, or `end`; the cursor moves past it, but for `end`, which it
        // gives again.
        const char* next() {
            while (m_bits == 0) {
                m_bits = *++m_word;
                m_base += 64;
            }
            const char* found = m_base + std::countr_zero(m_bits);
            if (found != m_end) m_bits &= m_bits - 1;
            return found;
        }

    private:
        const char* m_begin;
        const char* m_end;
        const std::uint64_t* m_any;
        const std::uint64_t* m_word = nullptr;  // but after seekAhead
        const char* m_base = nullptr;           // of bit 0 of m_bits: the start of m_word
        std::uint64_t m_bits = 0;
    };

private:
    const char* first(const std::uint64_t* words, const char* p) const {
        const auto at = static_cast<std::size_t>(p - m_begin);
        std::size_t word = at >> 6;
        const std::uint64_t bits = words[word] & (~std::uint64_t{0} << (at & 63));
        // Most marks sought lie in p's word or the next (one word past the last is readable):
        // the word to look in is chosen without a branch that depends on where the mark falls.
        const std::uint64_t none = std::uint64_t{0} - static_cast<std::uint64_t>(bits == 0);
        std::uint64_t chosen = bits | (words[word + 1] & none);
        word += static_cast<std::size_t>(none & 1);
        while (chosen == 0) [[unlikely]] chosen = words[++word];
        return m_begin + (word << 6) + std::countr_zero(chosen);
    }

    const char* m_begin = nullptr;
    const char* m_end = nullptr;
    std::vector<std::uint64_t> m_any;  // tabs and newlines
    std::vector<std::uint64_t> m_newlines;
};

}  // namespace morvex::internal

#endif  // MORVEX_CONVERT_SCAN_HPP
