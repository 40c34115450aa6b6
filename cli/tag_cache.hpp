// The answers already found, one per distinct tag: a corpus holds a few thousand distinct tags
// among millions of tokens, so each is translated once.
//
// Only a tag of at most 15 bytes can be accepted by a row, so only such tags are kept. The number
// of entries is capped: when junk fills the cache it is emptied and starts again, so memory stays
// bounded whatever the input holds.
#ifndef MORVEX_CLI_TAG_CACHE_HPP
#define MORVEX_CLI_TAG_CACHE_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvex::cli {

inline constexpr std::size_t kMaxTagBytes = 15;

// How a tag is answered: the text of a known tag, or no text for an unknown one.
struct Answer {
    bool known = false;
    const char* text = nullptr;  // valid until the next lookup
    std::size_t size = 0;
};

class TagCache {
public:
    // `all`: join every answer with `separator`; `reverse`: compact tag in, positional out.
    TagCache(bool all, bool reverse, std::string separator);

    // `tag` holds `size` bytes (at most kMaxTagBytes) and may be read up to 16 bytes from its
    // start: the caller's buffer keeps that much room past its data.
    Answer lookup(const char* tag, std::size_t size);

    // Distinct tags seen; exact unless the cache was ever emptied (see overflowed()).
    std::uint64_t distinct() const { return m_distinct; }
    bool overflowed() const { return m_overflowed; }

    // Translates without the cache.
    Answer translate(const char* tag, std::size_t size);

private:
    struct Slot {
        std::uint64_t key0 = 0;
        std::uint64_t key1 = 0;
        std::uint32_t offset = 0;  // of the answer in m_texts
        std::uint32_t textSize = 0;
        std::uint8_t size = 0;     // tag bytes; 0 marks a free slot (the empty tag is not kept)
        std::uint8_t known = 0;
    };

    void clear();

    bool m_all;
    bool m_reverse;
    std::string m_separator;
    std::vector<Slot> m_slots;
    std::string m_texts;
    std::string m_scratch;
    std::size_t m_used = 0;
    std::uint64_t m_distinct = 0;
    bool m_overflowed = false;
};

}  // namespace morvex::cli

#endif  // MORVEX_CLI_TAG_CACHE_HPP
