// The answers already found, one per distinct tag: a corpus holds a few thousand distinct tags
// among millions of tokens, so each is translated once.
//
// Only a tag of at most MORVEX_MAX_TAG_LENGTH bytes can be accepted by a row, so only such tags
// are kept. The number of entries is capped: when junk fills the cache it is emptied and starts
// again, so memory stays bounded whatever the input holds. Every answer it gives, also one it
// could not keep, lies where 64 bytes can be read from its start.
#ifndef MORVEX_CONVERT_TAG_CACHE_HPP
#define MORVEX_CONVERT_TAG_CACHE_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tag_key.hpp"

namespace morvex::internal {

// How a tag is answered: the text of a known tag, or no text for an unknown one.
struct Answer {
    bool known = false;
    bool isNew = false;          // the tag was not in the cache
    const char* text = nullptr;  // valid until the next lookup
    std::size_t size = 0;
};

// What the table is asked: the direction, whether a short tag is a pattern, every answer or the
// first.
struct Question {
    bool all = false;
    bool reverse = false;
    bool prefix = false;
    std::string separator = "|";
};

class TagCache {
public:
    // The most entries kept (a power of two, at least 2) before the cache is emptied.
    static constexpr std::size_t kMaxEntries = std::size_t{1} << 15;

    explicit TagCache(Question question, std::size_t maxEntries = kMaxEntries);

    // `tag` holds `size` bytes (at most MORVEX_MAX_TAG_LENGTH) and may be read up to 16 bytes
    // from its start: the caller's buffer keeps that much room past its data. The answer's
    // text has 64 bytes of room past its start (see OutputCursor::appendPadded).
    Answer lookup(const char* tag, std::size_t size) {
        const TagKey key = shortTagKey(tag, size);
        // The empty tag is translated every time: its key is that of a free slot.
        if (size == 0) return add(tag, size, 0);
        const Slot* const slots = m_slots.data();
        const std::size_t mask = m_mask;
        for (std::size_t index = static_cast<std::size_t>(key.hash()) & mask;;
             index = (index + 1) & mask) {
            // A hit first: a free slot (size 0) matches no tag here.
            const Slot& slot = slots[index];
            if (slot.key0 == key.a && slot.key1 == key.b && slot.size == size)
                return {slot.known != 0, false, m_texts.data() + slot.offset, slot.textSize};
            if (slot.size == 0) return add(tag, size, index);
        }
    }

private:
    struct Slot {
        std::uint64_t key0 = 0;
        std::uint64_t key1 = 0;
        std::uint32_t offset = 0;  // of the answer in m_texts
        std::uint32_t textSize = 0;
        std::uint8_t size = 0;  // tag bytes; 0 marks a free slot (the empty tag is not kept)
        std::uint8_t known = 0;
    };

    // Translates without the cache, into m_scratch.
    Answer translate(const char* tag, std::size_t size);
    // Translates a tag not in the cache and keeps it at the free slot `index`. The key is
    // made again there, so that the probe need not keep it.
    Answer add(const char* tag, std::size_t size, std::size_t index);
    void clear();
    void grow();

    Question m_question;
    const std::size_t m_maxEntries;
    std::vector<Slot> m_slots;  // starts small, so that a corpus's few thousand tags stay in cache
    std::size_t m_mask;         // m_slots.size() - 1
    std::vector<char> m_texts;  // the answers, with 64 bytes of room past the last
    std::size_t m_textBytes = 0;
    std::vector<char> m_scratch;  // the answer being made, with 64 bytes of room past it
    std::size_t m_used = 0;
};

}  // namespace morvex::internal

#endif  // MORVEX_CONVERT_TAG_CACHE_HPP
