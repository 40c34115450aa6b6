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

#if defined(__GNUC__)
#define MORVEX_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define MORVEX_ALWAYS_INLINE inline
#endif

namespace morvex::internal {

// Output not yet written. Part of it can be held back: under MORVEX_UNKNOWN_ERROR the line whose
// tag is not yet known, which is dropped if that tag stops the run.
class OutputBuffer {
public:
    static constexpr std::size_t kNone = ~std::size_t{0};
    // The longest piece copied as 16-byte words rather than by memcpy.
    static constexpr std::size_t kShortPiece = 256;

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

    // For OutputCursor: the bytes, their room, and the size written through it.
    char* bytes() {
        return m_data.data();
    }
    std::size_t capacity() const {
        return m_data.size();
    }
    void resize(std::size_t size) {
        m_size = size;
    }
    // Makes room for `count` more bytes.
    void reserve(std::size_t count) {
        if (m_data.size() - m_size < count) grow(count);
    }

    // Holds back everything from `at` on (the earliest hold wins) until release.
    void hold(std::size_t at) {
        if (at < m_hold) m_hold = at;
    }
    void release() {
        m_hold = kNone;
    }
    std::size_t held() const {
        return m_hold;
    }

    // Bytes that may be written: all but what is held back.
    std::size_t ready() const {
        return m_hold < m_size ? m_hold : m_size;
    }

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

// Writes into an OutputBuffer through pointers that the line code keeps in its locals: writes of
// bytes through char pointers may change any object in memory as far as the compiler knows, so
// members would be loaded again after every write.
class OutputCursor {
public:
    explicit OutputCursor(OutputBuffer& buffer) : m_buffer(buffer) { load(); }

    std::size_t size() const { return static_cast<std::size_t>(m_at - m_base); }

    // Appends from where 64 bytes can be read, however few are appended: a block of input (see
    // kPadding), the cache's answers. `kStep` bytes are copied at a time, 16 or a multiple.
    template <std::size_t kStep = 64>
    MORVEX_ALWAYS_INLINE void appendPadded(const char* bytes, std::size_t count) {
        static_assert(kStep % 16 == 0 && kStep > 0 && kStep <= 64);
        if (count <= OutputBuffer::kShortPiece &&
            static_cast<std::size_t>(m_limit - m_at) >= OutputBuffer::kShortPiece + 64) {
            copyShort<kStep>(bytes, count);
            return;
        }
        append(bytes, count);
    }
    // The same for two pieces, the second of them mostly one step (an answer after the bytes
    // before its tag), with one check of the room for both.
    template <std::size_t kStep = 64>
    MORVEX_ALWAYS_INLINE void appendPadded(const char* bytes, std::size_t count, const char* more,
                                           std::size_t moreCount) {
        if (count <= OutputBuffer::kShortPiece && moreCount <= kStep &&
            static_cast<std::size_t>(m_limit - m_at) >= OutputBuffer::kShortPiece + 128) {
            copyShort<kStep>(bytes, count);
            for (std::size_t i = 0; i < kStep; i += 16) std::memcpy(m_at + i, more + i, 16);
            m_at += moreCount;
            return;
        }
        appendPadded<kStep>(bytes, count);
        appendPadded<kStep>(more, moreCount);
    }
    MORVEX_ALWAYS_INLINE void append(const char* bytes, std::size_t count) {
        store();
        m_buffer.append(bytes, count);
        m_buffer.reserve(OutputBuffer::kShortPiece + 64);
        load();
    }
    void append(const std::string& text) { append(text.data(), text.size()); }
    void append(char c) { append(&c, 1); }

    void truncate(std::size_t size) { m_at = m_base + size; }
    void hold(std::size_t at) { m_buffer.hold(at); }
    void release() { m_buffer.release(); }
    std::size_t held() const { return m_buffer.held(); }

    // Gives the buffer its size back.
    void store() { m_buffer.resize(size()); }

private:
    // A piece of at most OutputBuffer::kShortPiece bytes, where room for it and 64 bytes more
    // is left.
    template <std::size_t kStep>
    MORVEX_ALWAYS_INLINE void copyShort(const char* bytes, std::size_t count) {
        // Most pieces are short: one step whatever their size, then a step at a time. The bytes
        // between two tags of a CoNLL-U corpus mostly take one more step of 64, those of a
        // vertical file none of 32, so the loop's end is foreseen.
        for (std::size_t i = 0; i < kStep; i += 16) std::memcpy(m_at + i, bytes + i, 16);
        for (std::size_t i = kStep; i < count; i += kStep) {
            for (std::size_t k = i; k < i + kStep; k += 16) std::memcpy(m_at + k, bytes + k, 16);
        }
        m_at += count;
    }

    void load() {
        m_base = m_buffer.bytes();
        m_at = m_base + m_buffer.size();
        m_limit = m_base + m_buffer.capacity();
    }

    OutputBuffer& m_buffer;
    char* m_base = nullptr;
    char* m_at = nullptr;
    char* m_limit = nullptr;
};

// Copies the bytes of the block from `pass` to `to`, which pass through unchanged, `kStep`
// bytes at a time.
template <std::size_t kStep = 64>
MORVEX_ALWAYS_INLINE void passTo(OutputCursor& out, const char*& pass, const char* to) {
    out.appendPadded<kStep>(pass, static_cast<std::size_t>(to - pass));
    pass = to;
}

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
    int failure = 0;  // with `stopped`: the error that ends the converter's work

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
