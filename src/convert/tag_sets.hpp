// The converter's memory of tags across the whole run, kept on the caller's thread: the distinct
// tags seen, and the distinct unknown tags with how often and where they first occurred. Both are
// bounded; past the bound new tags are only counted.
#ifndef MORVEX_CONVERT_TAG_SETS_HPP
#define MORVEX_CONVERT_TAG_SETS_HPP

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "tag_key.hpp"

namespace morvex::internal {

class DistinctSet {
public:
    // Tags remembered: a corpus has a few thousand; junk may have millions.
    static constexpr std::size_t kMaxTags = std::size_t{1} << 20;

    enum class Result { kSeen, kAdded, kFull };

    Result add(const TagKey& key);
    std::uint64_t size() const { return m_used; }
    // Whether a tag was ever turned away: the size is then a lower bound.
    bool overflowed() const { return m_overflowed; }

private:
    void grow();

    std::vector<TagKey> m_slots;  // size 0 marks a free slot (the empty tag is never added)
    std::size_t m_used = 0;
    bool m_overflowed = false;
};

class UnknownTags {
public:
    struct Entry {
        TagKey key;
        char head[kShownBytes];
        std::size_t shown;
        std::uint64_t size;
        std::uint64_t count;
        std::uint64_t input;
        std::uint64_t line;
    };

    void setBound(std::uint64_t bound) { m_bound = bound; }

    // Counts one occurrence of an unknown tag.
    void add(const TagKey& key, const char* head, std::size_t shown, std::uint64_t input,
             std::uint64_t line);

    std::size_t kept() const { return m_entries.size(); }

    // The kept tag at `index`, most frequent first, equal counts in the order first seen.
    const Entry& byFrequency(std::size_t index) const;

private:
    struct KeyHash {
        std::size_t operator()(const TagKey& key) const {
            return static_cast<std::size_t>(key.hash());
        }
    };

    std::uint64_t m_bound = 100000;
    std::unordered_map<TagKey, std::size_t, KeyHash> m_index;
    std::deque<Entry> m_entries;
    mutable std::vector<std::size_t> m_order;
    mutable bool m_sorted = true;
};

}  // namespace morvex::internal

#endif  // MORVEX_CONVERT_TAG_SETS_HPP
