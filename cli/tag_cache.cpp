/*
 * Finds a tag's answer in an open-addressed hash table and, on a miss, searches the morvex rows
 * and stores the result, unknown tags included. Slots hold the tag's bytes as two words; answers
 * lie end to end in m_texts, reached by offset so that they stay reachable when it grows. Entries
 * are dropped only all together, so no probe chain is cut.
 */
#include "tag_cache.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "morvex.h"

namespace morvex::cli {
namespace {

// A power of two; the cache is emptied when it holds half as many entries, so probes stay short.
constexpr std::size_t kSlots = std::size_t{1} << 16;
// At most 32768 of the 65536 slots are filled, so a probe for an absent tag always meets a free
// slot and ends.
constexpr std::size_t kMaxEntries = kSlots / 2;
// Bytes of answers kept; --all answers of short prefix tags can run to kilobytes each.
constexpr std::size_t kMaxTextBytes = std::size_t{16} << 20;

std::uint64_t load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Keeps the first `bytes` bytes (0 to 8) of a word loaded from memory.
std::uint64_t keepBytes(std::uint64_t word, std::size_t bytes) {
    if (bytes == 0) return 0;
    if (bytes >= 8) return word;
    if constexpr (std::endian::native == std::endian::little) {
        // For 3 bytes the shift is 40, leaving the mask 0xFFFFFF: whatever the buffer holds past
        // the tag cannot alter the key.
        return word & (~std::uint64_t{0} >> (64 - 8 * bytes));
    } else {
        return word & (~std::uint64_t{0} << (64 - 8 * bytes));
    }
}

}  // namespace

TagCache::TagCache(bool all, bool reverse, std::string separator)
    : m_all(all), m_reverse(reverse), m_separator(std::move(separator)), m_slots(kSlots) {}

void TagCache::clear() {
    std::fill(m_slots.begin(), m_slots.end(), Slot{});
    m_texts.clear();
    m_used = 0;
    // From here a tag counted before can miss again, so lookup() stops adding to m_distinct.
    m_overflowed = true;
}

Answer TagCache::translate(const char* tag, std::size_t size) {
    // The search takes a C string: a tag with a NUL inside would be matched by the part before it.
    if (size > kMaxTagBytes || std::memchr(tag, '\0', size) != nullptr) return {};
    char text[kMaxTagBytes + 1] = {};
    std::memcpy(text, tag, size);
    const auto find = m_reverse ? CMorvex_findPosFrom : CMorvex_findFrom;
    std::int32_t row = -1;
    const char* answer = find(text, 0, &row);
    if (answer == nullptr) return {};
    m_scratch.assign(answer);
    if (m_all) {
        while ((answer = find(text, row + 1, &row)) != nullptr) {
            m_scratch += m_separator;
            m_scratch += answer;
        }
    }
    return {true, m_scratch.data(), m_scratch.size()};
}

Answer TagCache::lookup(const char* tag, std::size_t size) {
    const std::uint64_t key0 = keepBytes(load64(tag), size);
    const std::uint64_t key1 = size > 8 ? keepBytes(load64(tag + 8), size - 8) : 0;
    std::uint64_t hash = (key0 ^ (key1 * 0x9E3779B97F4A7C15u) ^ size) * 0xC2B2AE3D27D4EB4Fu;
    hash ^= hash >> 29;
    std::size_t index = static_cast<std::size_t>(hash) & (kSlots - 1);
    for (;;) {
        const Slot& slot = m_slots[index];
        if (slot.size == 0) break;
        if (slot.key0 == key0 && slot.key1 == key1 && slot.size == size)
            return {slot.known != 0, m_texts.data() + slot.offset, slot.textSize};
        index = (index + 1) & (kSlots - 1);
    }
    const Answer answer = translate(tag, size);
    if (size == 0) return answer;
    // A known answer still points into m_scratch, which clear() leaves alone; the tag that finds
    // the cache full is neither stored nor counted.
    if (m_used == kMaxEntries || m_texts.size() + answer.size > kMaxTextBytes) {
        clear();
        return answer;
    }
    Slot& slot = m_slots[index];
    slot.key0 = key0;
    slot.key1 = key1;
    slot.size = static_cast<std::uint8_t>(size);
    slot.known = answer.known ? 1 : 0;
    slot.offset = static_cast<std::uint32_t>(m_texts.size());
    slot.textSize = static_cast<std::uint32_t>(answer.size);
    m_texts.append(answer.text == nullptr ? "" : answer.text, answer.size);
    ++m_used;
    if (!m_overflowed) ++m_distinct;
    return {answer.known, m_texts.data() + slot.offset, answer.size};
}

}  // namespace morvex::cli
