#include "tag_cache.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "morvex.h"
#include "tag_key.hpp"

namespace morvex::internal {
namespace {

// Powers of two; the table doubles when half full, and is emptied when it holds its most
// entries (half of its most slots), so probes stay short.
constexpr std::size_t kFirstSlots = std::size_t{1} << 11;
// Room past an answer, so that it can be read as 16-byte words (see OutputCursor).
constexpr std::size_t kTextPadding = 64;
// Bytes of answers kept; answers of every row for short prefix tags can run to kilobytes each.
constexpr std::size_t kMaxTextBytes = std::size_t{16} << 20;

}  // namespace

TagCache::TagCache(Question question, std::size_t maxEntries)
    : m_question(std::move(question)),
      m_maxEntries(maxEntries),
      m_slots(std::min(kFirstSlots, 2 * maxEntries)),
      m_mask(m_slots.size() - 1),
      m_texts(kTextPadding) {}

void TagCache::clear() {
    std::fill(m_slots.begin(), m_slots.end(), Slot{});
    m_textBytes = 0;
    m_used = 0;
}

void TagCache::grow() {
    growSlots(m_slots, [](const Slot& slot) { return TagKey{slot.key0, slot.key1, slot.size}; });
    m_mask = m_slots.size() - 1;
}

Answer TagCache::translate(const char* tag, std::size_t size) {
    if (size > MORVEX_MAX_TAG_LENGTH || std::memchr(tag, '\0', size) != nullptr) return {};
    // Whole tags only, unless a shorter one is asked for as a pattern; the reverse direction
    // always compares whole compact tags.
    if (!m_question.reverse && !m_question.prefix && size != MORVEX_MAX_TAG_LENGTH) return {};
    char text[MORVEX_MAX_TAG_LENGTH + 1] = {};
    std::memcpy(text, tag, size);
    const auto find = m_question.reverse ? CMorvex_findPosFrom : CMorvex_findFrom;
    std::int32_t row = -1;
    const char* answer = find(text, 0, &row);
    if (answer == nullptr) return {};
    m_scratch.clear();
    const auto add = [this](const char* bytes, std::size_t count) {
        m_scratch.insert(m_scratch.end(), bytes, bytes + count);
    };
    add(answer, std::strlen(answer));
    if (m_question.all) {
        const std::string& separator = m_question.separator;
        while ((answer = find(text, row + 1, &row)) != nullptr) {
            add(separator.data(), separator.size());
            add(answer, std::strlen(answer));
        }
    }
    const std::size_t textSize = m_scratch.size();
    m_scratch.resize(textSize + kTextPadding);
    return {true, false, m_scratch.data(), textSize};
}

Answer TagCache::add(const char* tag, std::size_t size, std::size_t index) {
    const TagKey key = shortTagKey(tag, size);
    Answer answer = translate(tag, size);
    answer.isNew = true;
    if (size == 0) return answer;
    if (m_used == m_maxEntries || m_textBytes + answer.size > kMaxTextBytes) {
        // Full: the cache starts again with this tag, unless its answer alone is too large.
        clear();
        if (answer.size > kMaxTextBytes) return answer;
        index = freeSlot(m_slots, key);
    }
    if (2 * (m_used + 1) > m_slots.size()) {
        grow();
        index = freeSlot(m_slots, key);
    }
    Slot& slot = m_slots[index];
    slot.key0 = key.a;
    slot.key1 = key.b;
    slot.size = static_cast<std::uint8_t>(size);
    slot.known = answer.known ? 1 : 0;
    slot.offset = static_cast<std::uint32_t>(m_textBytes);
    slot.textSize = static_cast<std::uint32_t>(answer.size);
    m_texts.resize(m_textBytes + answer.size + kTextPadding);
    if (answer.size > 0) std::memcpy(m_texts.data() + m_textBytes, answer.text, answer.size);
    m_textBytes += answer.size;
    ++m_used;
    return {answer.known, true, m_texts.data() + slot.offset, answer.size};
}

}  // namespace morvex::internal
