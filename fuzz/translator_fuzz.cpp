// Drives the C interface with a sequence of operations read from the input and checks every answer
// against a plain scan of the rows written here, apart from the library's matcher. A search from a
// row is also put to each of the engine's row scans this processor runs, not only to the one the
// library chose.
//
// Input: a series of operations, each an opcode byte followed by its operands.
//   (opcode & 0x7f) % 6
//     0  search   len, bytes          CMorvex_toCompact
//     1  next                         CMorvex_toCompactNext
//     2  toPos    len, bytes          CMorvex_toPos
//     3  find     lo, hi, len, bytes  CMorvex_findFrom from the row (int16) lo | hi << 8
//     4  findPos  lo, hi, len, bytes  CMorvex_findPosFrom from the same row
//     5  rewrite  at, byte            overwrites a byte of the walk's saved tag
// A len of 255 passes NULL for the tag. Bit 0x80 of the opcode of find and findPos passes a NULL
// row index. Operands cut short by the end of the input end the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/row_scan.hpp"
#include "morvex.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& tag, int32_t want, const void* got) {
    std::fprintf(stderr, "translator_fuzz: %s: tag \"", what);
    for (unsigned char c : tag) std::fprintf(stderr, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
    std::fprintf(stderr, "\": expected row %d, got %p\n", static_cast<int>(want), got);
    std::abort();
}

// The rows as the harness sees them, read once through the row accessors.
struct Rows {
    int32_t count = CMorvex_rowCount();
    const char* positional[2048] = {};
    const char* compact[2048] = {};

    Rows() {
        if (count != 1872) fail("row count", "", 1872, nullptr);
        for (int32_t i = 0; i < count; ++i) {
            positional[i] = CMorvex_rowPositional(i);
            compact[i] = CMorvex_rowCompact(i);
            if (positional[i] == nullptr || compact[i] == nullptr)
                fail("row access", "", i, nullptr);
        }
        if (CMorvex_rowPositional(count) != nullptr || CMorvex_rowCompact(-1) != nullptr)
            fail("row access outside the table", "", -1, nullptr);
    }
};

const Rows& rows() {
    static const Rows r;
    return r;
}

// Letters a gender-group row letter stands for, besides itself.
const char* genderGroup(char rowChar) {
    switch (rowChar) {
        case 'Y':
            return "MI";
        case 'Z':
            return "MIN";
        case 'T':
            return "IF";
        case 'H':
            return "FN";
        case 'Q':
            return "FN";
        default:
            return "";
    }
}

bool accepts(const char* pattern, const char* tag) {
    const std::size_t length = std::strlen(tag);
    if (length > MORVEX_MAX_TAG_LENGTH) return false;
    for (std::size_t k = 0; k < length; ++k) {
        const char r = pattern[k];
        const char c = tag[k];
        if (c == r || r == '-' || r == 'X') continue;
        if (k == 2) {
            const char* group = genderGroup(r);
            if (std::memchr(group, c, std::strlen(group)) != nullptr) continue;
        }
        return false;
    }
    return true;
}

int32_t firstAccepting(const char* tag, int32_t start) {
    if (tag == nullptr || start < 0) return -1;
    for (int32_t i = start; i < rows().count; ++i) {
        if (accepts(rows().positional[i], tag)) return i;
    }
    return -1;
}

void expectEveryScan(const std::string& tag, int32_t start, int32_t want) {
    const std::size_t length = std::strlen(tag.c_str());
    if (length > MORVEX_MAX_TAG_LENGTH || start < 0 || start > rows().count) return;
    for (const morvex::internal::scan::Path& path : morvex::internal::scan::paths()) {
        const int32_t got = path.find(tag.c_str(), static_cast<int>(length), start);
        if (got != want) {
            char what[64];
            std::snprintf(what, sizeof what, "%s scan found row %d from row %d", path.name,
                          static_cast<int>(got), static_cast<int>(start));
            fail(what, tag, want, nullptr);
        }
    }
}

int32_t firstCompact(const char* compact, int32_t start) {
    if (start < 0) return -1;
    for (int32_t i = start; i < rows().count; ++i) {
        if (std::strcmp(rows().compact[i], compact) == 0) return i;
    }
    return -1;
}

// What the library's walk should be doing: the saved tag (this buffer is the one the library points
// to) and the row of the last answer. A search that finds nothing and the end of a walk keep that
// row, so a saved tag rewritten in place is read again from the row after it.
struct Walk {
    std::unique_ptr<char[]> tag;
    std::size_t size = 0;
    int32_t last = 0;
};

Walk gWalk;

class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool byte(uint8_t& out) {
        if (m_at >= m_size) return false;
        out = m_data[m_at++];
        return true;
    }
    bool text(std::string& out) {
        uint8_t length = 0;
        if (!byte(length)) return false;
        if (length == 255) return false;
        if (m_size - m_at < length) return false;
        out.assign(reinterpret_cast<const char*>(m_data + m_at), length);
        m_at += length;
        return true;
    }
    bool start(int32_t& out) {
        uint8_t lo = 0;
        uint8_t hi = 0;
        if (!byte(lo) || !byte(hi)) return false;
        out = static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8));
        return true;
    }
    bool nullTag() const { return m_at < m_size && m_data[m_at] == 255; }
    void skip() { ++m_at; }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

void expectRow(const char* what, const std::string& tag, int32_t want, const char* got,
               const char* const* column) {
    const char* expected = want < 0 ? nullptr : column[want];
    if (got != expected) fail(what, tag, want, got);
}

void search(Reader& in) {
    if (in.nullTag()) {
        in.skip();
        // A NULL tag answers NULL and leaves the walk as it was.
        if (CMorvex_toCompact(nullptr) != nullptr) fail("search NULL", "", -1, nullptr);
        return;
    }
    std::string tag;
    if (!in.text(tag)) return;
    // The library keeps this pointer: the buffer lives until the next search replaces it.
    gWalk.size = tag.size() + 1;
    auto buffer = std::make_unique<char[]>(gWalk.size);
    std::memcpy(buffer.get(), tag.c_str(), gWalk.size);
    const char* got = CMorvex_toCompact(buffer.get());
    const int32_t want = firstAccepting(buffer.get(), 0);
    expectRow("search", tag, want, got, rows().compact);
    gWalk.tag = std::move(buffer);
    if (want >= 0) gWalk.last = want;
}

void next() {
    const char* got = CMorvex_toCompactNext();
    const int32_t want = firstAccepting(gWalk.tag.get(), gWalk.last + 1);
    expectRow("next", gWalk.tag.get(), want, got, rows().compact);
    if (want >= 0) gWalk.last = want;
}

void toPos(Reader& in) {
    std::string tag;
    const bool isNull = in.nullTag();
    if (isNull)
        in.skip();
    else if (!in.text(tag))
        return;
    const char* got = CMorvex_toPos(isNull ? nullptr : tag.c_str());
    if (got == nullptr || std::strcmp(got, "##Not Implemented") != 0) fail("toPos", tag, -1, got);
}

void find(Reader& in, bool reverse, bool withIndex) {
    int32_t start = 0;
    std::string tag;
    if (!in.start(start)) return;
    const bool isNull = in.nullTag();
    if (isNull)
        in.skip();
    else if (!in.text(tag))
        return;
    const char* arg = isNull ? nullptr : tag.c_str();
    int32_t index = -2;
    int32_t* indexOut = withIndex ? &index : nullptr;
    int32_t want = -1;
    const char* got = nullptr;
    if (reverse) {
        got = CMorvex_findPosFrom(arg, start, indexOut);
        want = isNull ? -1 : firstCompact(arg, start);
        expectRow("findPos", tag, want, got, rows().positional);
    } else {
        got = CMorvex_findFrom(arg, start, indexOut);
        want = firstAccepting(arg, start);
        expectRow("find", tag, want, got, rows().compact);
        if (!isNull) expectEveryScan(tag, start, want);
    }
    if (withIndex && index != want) fail(reverse ? "findPos index" : "find index", tag, want, got);
}

void rewrite(Reader& in) {
    uint8_t at = 0;
    uint8_t value = 0;
    if (!in.byte(at) || !in.byte(value)) return;
    // Stays inside the saved tag and keeps its final NUL: the library reads the new characters at
    // the next step of the walk.
    if (gWalk.size < 2) return;
    gWalk.tag[at % (gWalk.size - 1)] = static_cast<char>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Each input starts from the same state, whatever the inputs before it left: a walk over the
    // empty tag, which every row accepts, at row 0.
    gWalk.size = 1;
    gWalk.tag = std::make_unique<char[]>(1);
    gWalk.last = 0;
    if (CMorvex_toCompact(gWalk.tag.get()) != rows().compact[0]) fail("reset", "", 0, nullptr);

    Reader in(data, size);
    uint8_t op = 0;
    while (in.byte(op)) {
        const bool withIndex = (op & 0x80) == 0;
        switch ((op & 0x7f) % 6) {
            case 0:
                search(in);
                break;
            case 1:
                next();
                break;
            case 2:
                toPos(in);
                break;
            case 3:
                find(in, false, withIndex);
                break;
            case 4:
                find(in, true, withIndex);
                break;
            case 5:
                rewrite(in);
                break;
        }
    }
    return 0;
}
