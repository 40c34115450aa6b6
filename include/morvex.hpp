// morvex for C++20: the reentrant C functions of morvex.h and its names of positions and values
// behind std::string_view, std::optional and ranges. Everything here forwards to those functions
// and answers what they answer; nothing allocates, throws or keeps state, so every function may be
// called from any number of threads.
//
//     for (std::string_view c : morvex::compactTags("NNFS1-----A----"))
//         std::cout << c << '\n';                 // NFS1A, NFSXA, NFXXA
//
// A tag goes in as a std::string_view of any length and needs no NUL: a view of up to 15
// characters is copied into a small buffer on the stack for the C call; a longer view has no row,
// and none of its characters are read. No row holds a NUL byte, so a view holding one has no row
// either (it is not cut short at the NUL, as a C string would be).
// Every std::string_view handed back points into the library's read-only table (the same address
// as the C functions give) and stays valid while the library is loaded.
#ifndef MORVEX_HPP
#define MORVEX_HPP

#if !(__cplusplus >= 202002L || (defined(_MSVC_LANG) && _MSVC_LANG >= 202002L))
#error "morvex.hpp needs C++20; C and older C++ can use morvex.h"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <ranges>
#include <string_view>

#include "morvex.h"

namespace morvex {

// The longest tag that any row can accept or equal.
inline constexpr std::size_t kMaxTagLength = MORVEX_MAX_TAG_LENGTH;

// Which way a search translates.
enum class Direction {
    toCompact,     // positional tag in, compact tags out (CMorvex_findFrom)
    toPositional,  // compact tag in, positional tags out (CMorvex_findPosFrom)
};

namespace detail {

// A view of at most kMaxTagLength characters as a NUL-terminated copy; a longer view is marked
// as having no row and is not read, and so is a view holding a NUL, which no row holds.
class TagBuffer {
public:
    TagBuffer() noexcept = default;
    explicit TagBuffer(std::string_view tag) noexcept
        : m_fits(tag.size() <= kMaxTagLength && tag.find('\0') == std::string_view::npos) {
        if (m_fits && !tag.empty()) std::memcpy(m_text, tag.data(), tag.size());
    }

    bool fits() const noexcept { return m_fits; }
    const char* c_str() const noexcept { return m_text; }

private:
    char m_text[kMaxTagLength + 1] = {};
    bool m_fits = false;
};

template <Direction D>
const char* findFrom(const char* tag, std::int32_t start, std::int32_t* row) noexcept {
    if constexpr (D == Direction::toCompact) {
        return CMorvex_findFrom(tag, start, row);
    } else {
        return CMorvex_findPosFrom(tag, start, row);
    }
}

inline std::optional<std::string_view> viewOf(const char* text) noexcept {
    if (text == nullptr) return std::nullopt;
    return std::string_view(text);
}

}  // namespace detail

// Steps through the answers of one search in table order. It carries its own copy of the tag, so
// it stays usable after the range that made it is gone. The end iterator must not be dereferenced;
// incrementing it leaves it at the end.
template <Direction D>
class TagIterator {
public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::forward_iterator_tag;
    // operator* returns a value, not a reference, which the older iterator categories exclude.
    using iterator_category = std::input_iterator_tag;

    // An end iterator.
    TagIterator() noexcept = default;

    // The first answer for `tag`, or the end.
    explicit TagIterator(std::string_view tag) noexcept : m_tag(tag) {
        if (m_tag.fits()) seek(0);
    }

    std::string_view operator*() const noexcept { return m_answer; }

    // Index of the table row of the current answer; -1 at the end.
    std::int32_t row() const noexcept { return m_row; }

    TagIterator& operator++() noexcept {
        if (m_row >= 0) seek(m_row + 1);
        return *this;
    }
    TagIterator operator++(int) noexcept {
        TagIterator before = *this;
        ++*this;
        return before;
    }

    // Iterators of the same search are equal when they stand on the same row.
    friend bool operator==(const TagIterator& a, const TagIterator& b) noexcept {
        return a.m_row == b.m_row;
    }
    friend bool operator==(const TagIterator& it, std::default_sentinel_t) noexcept {
        return it.m_row < 0;
    }

private:
    void seek(std::int32_t start) noexcept {
        const char* answer = detail::findFrom<D>(m_tag.c_str(), start, &m_row);
        m_answer = answer == nullptr ? std::string_view() : std::string_view(answer);
    }

    detail::TagBuffer m_tag;
    std::int32_t m_row = -1;
    std::string_view m_answer;
};

// Every answer of one search, in table order: a view that is cheap to copy and holds its first
// answer, found when it is made. Its iterators carry their own copy of the tag, so they may
// outlive it (it is a borrowed range).
template <Direction D>
class TagRange : public std::ranges::view_base {
public:
    TagRange() noexcept = default;
    explicit TagRange(std::string_view tag) noexcept : m_first(tag) {}

    TagIterator<D> begin() const noexcept { return m_first; }
    std::default_sentinel_t end() const noexcept { return std::default_sentinel; }

    // True when the search has no answer.
    bool empty() const noexcept { return m_first == std::default_sentinel; }
    // The first answer; the range must not be empty.
    std::string_view front() const noexcept { return *m_first; }

private:
    TagIterator<D> m_first;
};

using CompactTags = TagRange<Direction::toCompact>;
using PositionalTags = TagRange<Direction::toPositional>;

// The compact tag of the first row that accepts `positionalTag` (the first answer of
// CMorvex_toCompact), or no value.
inline std::optional<std::string_view> findCompact(std::string_view positionalTag) noexcept {
    const detail::TagBuffer tag(positionalTag);
    if (!tag.fits()) return std::nullopt;
    return detail::viewOf(CMorvex_findFrom(tag.c_str(), 0, nullptr));
}

// Every compact tag that accepts `positionalTag`, in the order of the CMorvex_toCompact walk.
inline CompactTags compactTags(std::string_view positionalTag) noexcept {
    return CompactTags(positionalTag);
}

// The positional tag of the first row whose compact tag equals `compactTag` exactly, or no value.
inline std::optional<std::string_view> findPositional(std::string_view compactTag) noexcept {
    const detail::TagBuffer tag(compactTag);
    if (!tag.fits()) return std::nullopt;
    return detail::viewOf(CMorvex_findPosFrom(tag.c_str(), 0, nullptr));
}

// The positional tags of every row whose compact tag equals `compactTag` exactly, in table order.
inline PositionalTags positionalTags(std::string_view compactTag) noexcept {
    return PositionalTags(compactTag);
}

// The number of rows in the table.
inline std::int32_t rowCount() noexcept {
    return CMorvex_rowCount();
}

// The positional tag of row `row`, or no value outside 0 .. rowCount() - 1.
inline std::optional<std::string_view> rowPositional(std::int32_t row) noexcept {
    return detail::viewOf(CMorvex_rowPositional(row));
}

// The compact tag of row `row`, or no value outside 0 .. rowCount() - 1.
inline std::optional<std::string_view> rowCompact(std::int32_t row) noexcept {
    return detail::viewOf(CMorvex_rowCompact(row));
}

// The languages of the names of positions and values.
enum class Language : std::int32_t {
    english = MORVEX_LANGUAGE_ENGLISH,
    czech = MORVEX_LANGUAGE_CZECH,
};

// The name of the category at `position` (1 to 15), "case" at 5, or no value for another
// position (CMorvex_positionName). UTF-8.
inline std::optional<std::string_view> positionName(
    std::int32_t position, Language language = Language::english) noexcept {
    return detail::viewOf(CMorvex_positionName(position, static_cast<std::int32_t>(language)));
}

// The meaning of `value` at `position` (1 to 15), "nominative" for '1' at 5, or no value where
// the tagset defines no such value (CMorvex_valueMeaning). UTF-8.
inline std::optional<std::string_view> valueMeaning(
    std::int32_t position, char value, Language language = Language::english) noexcept {
    return detail::viewOf(CMorvex_valueMeaning(position, static_cast<unsigned char>(value),
                                               static_cast<std::int32_t>(language)));
}

// The version of the loaded library, "2.0.0.1".
inline std::string_view version() noexcept {
    return CMorvex_version();
}

}  // namespace morvex

// The iterators copy the tag they search for, so they never refer back into the range.
template <morvex::Direction D>
inline constexpr bool std::ranges::enable_borrowed_range<morvex::TagRange<D>> = true;

static_assert(std::forward_iterator<morvex::TagIterator<morvex::Direction::toCompact>>);
static_assert(
    std::sentinel_for<std::default_sentinel_t, morvex::TagIterator<morvex::Direction::toCompact>>);
static_assert(std::ranges::forward_range<morvex::CompactTags>);
static_assert(std::ranges::forward_range<morvex::PositionalTags>);
static_assert(std::ranges::view<morvex::CompactTags>);
static_assert(std::ranges::borrowed_range<morvex::CompactTags>);
static_assert(std::same_as<std::ranges::range_value_t<morvex::CompactTags>, std::string_view>);

#endif  // MORVEX_HPP
