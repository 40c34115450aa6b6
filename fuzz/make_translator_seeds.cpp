// Writes the translator harness's seed corpus: for every row, a sequence of operations built from
// the row's own positional and compact tags and a prefix of the positional tag.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "morvex.h"

namespace {

// These values are written to the files as raw bytes, so renumbering them changes what every seed
// means.
enum Op : unsigned char {
    kSearch = 0,
    kNext = 1,
    kToPos = 2,
    kFind = 3,
    kFindPos = 4,
    kRewrite = 5
};

// Builds the byte string of one seed. Each method appends and returns the object, so calls chain;
// nothing separates the items, so operands must directly follow their operation in the right
// order.
class Sequence {
public:
    Sequence& op(Op code) {
        m_bytes.push_back(static_cast<char>(code));
        return *this;
    }
    // The length goes first in a single byte, so s may have at most 255 bytes. An empty string is
    // just a zero byte.
    Sequence& text(const std::string& s) {
        m_bytes.push_back(static_cast<char>(s.size()));
        m_bytes += s;
        return *this;
    }
    // Two bytes, low one first: 300 is 0x012c and becomes 2c 01. Only 0 to 65535 survives
    // unchanged.
    Sequence& start(int32_t k) {
        m_bytes.push_back(static_cast<char>(k & 0xff));
        m_bytes.push_back(static_cast<char>((k >> 8) & 0xff));
        return *this;
    }
    Sequence& bytes(unsigned char a, unsigned char b) {
        m_bytes.push_back(static_cast<char>(a));
        m_bytes.push_back(static_cast<char>(b));
        return *this;
    }
    const std::string& str() const { return m_bytes; }

private:
    std::string m_bytes;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_translator_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    const int32_t count = CMorvex_rowCount();
    for (int32_t i = 0; i < count; ++i) {
        const std::string positional = CMorvex_rowPositional(i);
        const std::string compact = CMorvex_rowCompact(i);
        // The + 1 lets the length run from 0 up to and including MORVEX_MAX_TAG_LENGTH.
        const auto prefixLength = static_cast<std::size_t>(i % (MORVEX_MAX_TAG_LENGTH + 1));
        const std::string prefix = positional.substr(0, prefixLength);
        Sequence s;
        s.op(kSearch).text(positional).op(kNext).op(kNext);
        // The same prefix is used twice, first without a start and then with row i as the start.
        s.op(kSearch).text(prefix).op(kNext).op(kFind).start(i).text(prefix).op(kNext);
        s.op(kFindPos).start(0).text(compact).op(kFindPos).start(i).text(compact);
        // No + 1 here, so the first byte stays below MORVEX_MAX_TAG_LENGTH; the second is the
        // tag's own first character.
        s.op(kRewrite).bytes(static_cast<unsigned char>(i % MORVEX_MAX_TAG_LENGTH),
                             static_cast<unsigned char>(positional[0]));
        s.op(kNext).op(kToPos).text(compact).op(kNext);
        char name[32];
        // Four digits is a minimum width: row 7 gives row-0007, and larger numbers simply get
        // longer, well within the buffer.
        std::snprintf(name, sizeof name, "row-%04d", static_cast<int>(i));
        std::ofstream out(dir / name, std::ios::binary);
        // Inserting a std::string goes by its length, so the zero bytes of kSearch and of small
        // starts are kept.
        out << s.str();
        if (!out) {
            std::fprintf(stderr, "make_translator_seeds: cannot write %s\n",
                         (dir / name).string().c_str());
            return 1;
        }
    }
    std::printf("make_translator_seeds: %d inputs in %s\n", static_cast<int>(count),
                dir.string().c_str());
    return 0;
}
