// What identifies a tag in the sets of distinct tags: a short tag (at most MORVEX_MAX_TAG_LENGTH
// bytes) by its bytes, a longer one, which can be megabytes long and is never translated, by its
// size, its first bytes and a hash of all of it.
#ifndef MORVEX_CONVERT_TAG_KEY_HPP
#define MORVEX_CONVERT_TAG_KEY_HPP

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "morvex.h"

namespace morvex::internal {

// Bytes of a tag that events and the unknown tags show.
inline constexpr std::size_t kShownBytes = 64;

inline std::uint64_t load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Keeps the first `bytes` bytes (0 to 8) of a word loaded from memory.
inline std::uint64_t keepBytes(std::uint64_t word, std::size_t bytes) {
    if (bytes == 0) return 0;
    if (bytes >= 8) return word;
    if constexpr (std::endian::native == std::endian::little) {
        return word & (~std::uint64_t{0} >> (64 - 8 * bytes));
    } else {
        return word & (~std::uint64_t{0} << (64 - 8 * bytes));
    }
}

struct TagKey {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t size = 0;

    bool operator==(const TagKey&) const = default;

    std::uint64_t hash() const {
        std::uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15u) ^ size) * 0xC2B2AE3D27D4EB4Fu;
        return h ^ (h >> 29);
    }
};

// The bytes of each of a short tag's two words that belong to a tag of `size` bytes, as read
// on a little-endian processor.
struct KeyMasks {
    std::uint64_t first[17];
    std::uint64_t second[17];
};

constexpr KeyMasks keyMasks() {
    KeyMasks masks{};
    for (std::size_t size = 0; size <= 16; ++size) {
        const std::size_t low = size < 8 ? size : 8;
        const std::size_t high = size - low;
        masks.first[size] = low == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * low)) - 1;
        masks.second[size] = high == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * high)) - 1;
    }
    return masks;
}

inline constexpr KeyMasks kKeyMasks = keyMasks();

static_assert(kKeyMasks.first[0] == 0 && kKeyMasks.second[0] == 0);
static_assert(kKeyMasks.first[3] == 0xFFFFFF && kKeyMasks.second[3] == 0);
static_assert(kKeyMasks.first[8] == ~std::uint64_t{0} && kKeyMasks.second[8] == 0);
static_assert(kKeyMasks.first[15] == ~std::uint64_t{0} &&
              kKeyMasks.second[15] == 0x00FFFFFFFFFFFFFF);
static_assert(kKeyMasks.second[16] == ~std::uint64_t{0});

static_assert(MORVEX_MAX_TAG_LENGTH <= 16);

// The key of a tag of at most MORVEX_MAX_TAG_LENGTH bytes; reads 16 bytes from `tag`.
inline TagKey shortTagKey(const char* tag, std::size_t size) {
    if constexpr (std::endian::native == std::endian::little) {
        // Both words cut by a mask for the size, without a branch.
        return {load64(tag) & kKeyMasks.first[size], load64(tag + 8) & kKeyMasks.second[size],
                size};
    }
    return {keepBytes(load64(tag), size), size > 8 ? keepBytes(load64(tag + 8), size - 8) : 0,
            size};
}

// A tag taken a piece at a time: its first bytes, its size and a hash of all of it, with the
// hash before its last byte kept so that a CR that ends the line can be taken back out.
struct LongTag {
    static constexpr std::uint64_t kHashStart = 14695981039346656037u;

    char head[kShownBytes] = {};
    std::uint64_t size = 0;
    std::uint64_t hash = kHashStart;
    std::uint64_t hashBeforeLast = kHashStart;
    char last = 0;

    void clear() {
        size = 0;
        hash = hashBeforeLast = kHashStart;
        last = 0;
    }

    void append(const char* bytes, std::size_t count) {
        if (count == 0) return;
        if (size < kShownBytes) {
            const std::size_t n = std::min<std::size_t>(count, kShownBytes - size);
            std::memcpy(head + size, bytes, n);
        }
        std::uint64_t h = hash;
        for (std::size_t i = 0; i + 1 < count; ++i)
            h = (h ^ static_cast<unsigned char>(bytes[i])) * 1099511628211u;
        hashBeforeLast = h;
        hash = (h ^ static_cast<unsigned char>(bytes[count - 1])) * 1099511628211u;
        size += count;
        last = bytes[count - 1];
    }

    // Takes back the last byte (a CR that ends the line).
    void dropLast() {
        --size;
        hash = hashBeforeLast;
    }

    std::size_t shown() const {
        return static_cast<std::size_t>(std::min<std::uint64_t>(size, kShownBytes));
    }

    TagKey key() const { return {hash, load64(head), size}; }
};

static_assert(kShownBytes >= MORVEX_MAX_TAG_LENGTH + 1);

// The sets of tags are open-addressed tables of a power-of-two size: a tag's slot is found by
// probing from its hash to the next slot, and a slot of size 0 is free. `keyOf` gives the key
// held in a slot.

// The free slot where a probe for `key` ends.
template <typename Slot>
std::size_t freeSlot(const std::vector<Slot>& slots, const TagKey& key) {
    const std::size_t mask = slots.size() - 1;
    std::size_t index = static_cast<std::size_t>(key.hash()) & mask;
    while (slots[index].size != 0) index = (index + 1) & mask;
    return index;
}

// Doubles the table and puts each tag back where a probe finds it.
template <typename Slot, typename KeyOf>
void growSlots(std::vector<Slot>& slots, KeyOf keyOf) {
    std::vector<Slot> old(slots.size() * 2);
    old.swap(slots);
    for (const Slot& slot : old) {
        if (slot.size != 0) slots[freeSlot(slots, keyOf(slot))] = slot;
    }
}

}  // namespace morvex::internal

#endif  // MORVEX_CONVERT_TAG_KEY_HPP
