// What the line code makes of a stretch of input: the output, the events in input order, the
// tags new to its cache and the counts. The converter settles a batch on the caller's thread.
#ifndef MORVEX_CONVERT_BATCH_HPP
#define MORVEX_CONVERT_BATCH_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tag_key.hpp"

namespace morvex::internal {

// Output not yet written. Part of it can be held back: under MORVEX_UNKNOWN_ERROR the line whose
// tag is not yet known, which is dropped if that tag stops the run.
class OutputBuffer {
public:
    static constexpr std::size_t kNone = ~std::size_t{0};

    std::size_t size() const { return m_size; }
    const char* data() const { return m_data.data(); }

    void append(const char* bytes, std::size_t count) {
        if (count == 0) return;
        if (count > m_data.size() - m_size) grow(count);
        std::memcpy(m_data.data() + m_size, bytes, count);
        m_size += count;
    }
    void append(const std::string& text) { append(text.data(), text.size()); }
    void append(char c) { append(&c, 1); }

    void truncate(std::size_t size) { m_size = size; }

    // Holds back everything from `at` on (the earliest hold wins) until release.
    void hold(std::size_t at) {
        if (at < m_hold) m_hold = at;
    }
    void release() { m_hold = kNone; }
    std::size_t held() const { return m_hold; }

    // Bytes that may be written: all but what is held back.
    std::size_t ready() const { return m_hold < m_size ? m_hold : m_size; }

    // Drops the first `count` ready bytes, once written.
    void consume(std::size_t count) {
        std::memmove(m_data.data(), m_data.data() + count, m_size - count);
        m_size -= count;
        if (m_hold != kNone) m_hold -= count;
    }

    void clear() {
        m_size = 0;
        m_hold = kNone;
    }

private:
    void grow(std::size_t count) {
        std::size_t capacity = m_data.size() < 4096 ? 4096 : m_data.size();
        while (capacity - m_size < count) capacity *= 2;
        m_data.resize(capacity);
    }

    std::vector<char> m_data;
    std::size_t m_size = 0;
    std::size_t m_hold = kNone;
};

struct Event {
    int type = 0;
    std::uint64_t line = 0;  // within the input, counted by the line code that raised it
    std::uint64_t size = 0;  // of the tag, or the number of the missing column
    TagKey key;
    std::uint32_t headOffset = 0;  // of the shown bytes in Batch::heads
    std::uint32_t shown = 0;
};

// A tag that was new to the cache of the line code that met it.
struct DistinctTag {
    TagKey key;
    bool unknown = false;
};

struct LineCounts {
    std::uint64_t lines = 0;
    std::uint64_t tokens = 0;
    std::uint64_t translated = 0;
    std::uint64_t unknown = 0;
    std::uint64_t withoutTag = 0;

    void add(const LineCounts& other) {
        lines += other.lines;
        tokens += other.tokens;
        translated += other.translated;
        unknown += other.unknown;
        withoutTag += other.withoutTag;
    }
};

struct Batch {
    OutputBuffer output;
    std::vector<Event> events;
    std::string heads;
    std::vector<DistinctTag> distinct;
    LineCounts counts;
    bool stopped = false;

    // Empties what the converter has settled; the output is emptied as it is written.
    void clearReports() {
        events.clear();
        heads.clear();
        distinct.clear();
        counts = {};
    }
};

}  // namespace morvex::internal

#endif  // MORVEX_CONVERT_BATCH_HPP
