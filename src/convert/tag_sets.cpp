/*
 * Keeps two bounded collections of tags: an open-addressed hash table that tells whether a tag is
 * new, and a list of unknown tags with an index from key to list position. The list stays in
 * arrival order. A separate ranking by count is sorted only when an entry is asked for, and each
 * counted occurrence marks it stale.
 */
#include "tag_sets.hpp"

#include <algorithm>
#include <cstring>

namespace morvex::internal {

DistinctSet::Result DistinctSet::add(const TagKey& key) {
    if (m_slots.empty()) m_slots.resize(4096);
    std::size_t mask = m_slots.size() - 1;
    // The mask replaces a modulo, which holds only for a power-of-two slot count: with 4096 slots,
    // hash 5000 starts at slot 904.
    std::size_t index = static_cast<std::size_t>(key.hash()) & mask;
    for (;; index = (index + 1) & mask) {
        const TagKey& slot = m_slots[index];
        if (slot.size == 0) break;
        if (slot == key) return Result::kSeen;
    }
    // Tested after the search, so a tag already stored still answers kSeen when the set is full.
    if (m_used == kMaxTags) {
        m_overflowed = true;
        return Result::kFull;
    }
    m_slots[index] = key;
    // Free slots end the search for an absent tag, so the table grows once over half full: with
    // 4096 slots, at the 2049th tag.
    if (++m_used * 2 > m_slots.size()) grow();
    return Result::kAdded;
}

void DistinctSet::grow() {
    growSlots(m_slots, [](const TagKey& key) { return key; });
}

void UnknownTags::add(const TagKey& key, const char* head, std::size_t shown, std::uint64_t input,
                      std::uint64_t line) {
    const auto found = m_index.find(key);
    if (found != m_index.end()) {
        ++m_entries[found->second].count;
        m_sorted = false;
        return;
    }
    // Kept tags have returned above, so the bound turns away only new ones.
    if (m_entries.size() >= m_bound) return;
    Entry entry{};
    entry.key = key;
    entry.shown = std::min(shown, kShownBytes);
    std::memcpy(entry.head, head, entry.shown);
    entry.size = key.size;
    entry.count = 1;
    entry.input = input;
    entry.line = line;
    m_index.emplace(key, m_entries.size());
    m_entries.push_back(entry);
    m_sorted = false;
}

const UnknownTags::Entry& UnknownTags::byFrequency(std::size_t index) const {
    if (!m_sorted || m_order.size() != m_entries.size()) {
        m_order.resize(m_entries.size());
        for (std::size_t i = 0; i < m_order.size(); ++i) m_order[i] = i;
        // Entries are kept in the order first seen, so the index breaks ties. (A comparator of
        // its own keeps every instantiation of the sort inside the library.)
        std::sort(m_order.begin(), m_order.end(), [this](std::size_t a, std::size_t b) {
            const std::uint64_t countA = m_entries[a].count;
            const std::uint64_t countB = m_entries[b].count;
            return countA != countB ? countA > countB : a < b;
        });
        m_sorted = true;
    }
    return m_entries[m_order[index]];
}

}  // namespace morvex::internal
