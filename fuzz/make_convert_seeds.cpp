// Writes the converter harness's seed corpus: the table's own positional and compact tags, their
// prefixes and some junk, as whole lines, tab-separated columns and CoNLL-U word lines, each under
// a header that picks options and a chunking (see convert_fuzz.cpp), and a few long-line inputs.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "morvex.h"

namespace {

// Header byte 0.
constexpr uint8_t kField = 0x01, kConllu = 0x02, kAll = 0x04, kReverse = 0x08, kPrefix = 0x10,
                  kInsert = 0x20, kFailingWrite = 0x40, kLong = 0x80;
// Header byte 1.
constexpr uint8_t kKeep = 0, kEmpty = 1, kMark = 2, kError = 3;
// Stores n - 1 from bit 2 up, above the two bits that hold kKeep to kError. With n from 1 to 4 it
// stays below the bits of column: kError | jobs(4) is 3 | 12 = 15. Leaving jobs out equals
// jobs(1).
constexpr uint8_t jobs(int n) {
    return static_cast<uint8_t>((n - 1) << 2);
}
// Stores n - 1 in the high four bits, so n runs from 1 to 16: column(2) is 0x10 and column(16) is
// 0xf0.
constexpr uint8_t column(int n) {
    return static_cast<uint8_t>((n - 1) << 4);
}
// Header byte 2.
constexpr uint8_t kMiscKey = 1 << 6, kLongMark = 3 << 3, kCommaSeparator = 1;
// Header byte 5: inputs, chunk sizes, flushes.
constexpr uint8_t inputs(int n) {
    // Has only the low two bits to itself, since the chunk sizes start at bit 2, so n must be 1 to
    // 4.
    return static_cast<uint8_t>(n - 1);
}
// Each group has its own two bits, so one value of each can be combined: inputs(2) | kMixedChunks
// | kFlushSome is 1 + 12 + 32 = 45.
constexpr uint8_t kTinyChunks = 0, kMixedChunks = 3 << 2, kFlushSome = 2 << 4, kKeepOne = 2 << 6;
// Header bytes 6 and 7: the first line repeated to 16 KiB << octave, the rest to 8 KiB * units.
constexpr uint8_t lineOctave(int octave) {
    // Octave 5 stands for 16 KiB << 5 = 512 KiB, octave 8 for 4 MiB.
    return static_cast<uint8_t>(octave);
}
// Bit 7 is always set, which leaves seven bits for units, 127 at most. 32 units stand for 256 KiB.
constexpr uint8_t restUnits(int units) {
    return static_cast<uint8_t>(0x80 | units);
}
// Header byte 6 without long lines: a small block for the chunked runs.
constexpr uint8_t kSmallBlock = 1, kOtherSmallBlock = 200;

// Writes one file per add call and remembers whether any write failed, so main can add everything
// and check once at the end.
class Seeds {
public:
    explicit Seeds(std::filesystem::path dir) : m_dir(std::move(dir)) {}

    // The header bytes passed in are 0, 1, 2 and 5; bytes 3 and 4 are computed here. Bytes 6 and 7
    // default to zero for inputs that need neither a small block nor long lines.
    void add(const std::string& name, uint8_t h0, uint8_t h1, uint8_t h2, uint8_t h5,
             const std::string& body, uint8_t h6 = 0, uint8_t h7 = 0) {
        // Varies by position in the run: 11, 48, 85 and so on, modulo 256. As 37 is odd, 256 calls
        // in a row get different values. Adding a call in the middle shifts the value in every
        // later file.
        const uint8_t seed = static_cast<uint8_t>(m_count * 37 + 11);
        // Byte 4 is the complement of byte 3, so the first file has 0x0b and 0xf4. The cast is
        // needed because ~ works on int.
        const char header[] = {static_cast<char>(h0),    static_cast<char>(h1),
                               static_cast<char>(h2),    static_cast<char>(seed),
                               static_cast<char>(~seed), static_cast<char>(h5),
                               static_cast<char>(h6),    static_cast<char>(h7)};
        std::ofstream out(m_dir / name, std::ios::binary);
        // Written by length because the header can hold zero bytes, at which inserting it as a C
        // string would stop.
        out.write(header, sizeof header);
        out << body;
        // Once false it stays false, so a later good write can't hide an earlier failure.
        m_ok = m_ok && static_cast<bool>(out);
        ++m_count;
    }
    bool ok() const { return m_ok; }
    int count() const { return m_count; }

private:
    std::filesystem::path m_dir;
    int m_count = 0;
    bool m_ok = true;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_convert_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    Seeds seeds(dir);
    const int32_t count = CMorvex_rowCount();
    constexpr int32_t kRowsPerFile = 96;
    for (int32_t first = 0; first < count; first += kRowsPerFile) {
        std::string positional = "\xEF\xBB\xBF";
        std::string compact;
        std::string fields;
        std::string conllu = "# sent_id = " + std::to_string(first) + "\n";
        for (int32_t i = first; i < first + kRowsPerFile && i < count; ++i) {
            const std::string pos = CMorvex_rowPositional(i);
            const std::string com = CMorvex_rowCompact(i);
            const std::string prefix = pos.substr(0, static_cast<std::size_t>(i % 16));
            positional += pos + "\n" + prefix + "\r\n";
            compact += com + "\n" + com.substr(0, com.size() - 1) + "\n";
            // Every seventh row adds a line with a single field, too short to have a second
            // column. The parentheses are needed, as ?: binds less tightly than +.
            fields += "word\t" + pos + "\tlemma\n<s>\n" + (i % 7 == 0 ? "short\n" : "");
            // Every fifth row gets a decimal id, the CoNLL-U form for empty nodes: row 5 becomes
            // 6.1.
            const std::string id = std::to_string(i - first + 1) + (i % 5 == 0 ? ".1" : "");
            // The periods 5, 3 and 4 share no factor, so every mix of id form, MISC value and line
            // end occurs within 60 rows, and thus in each full group of 96.
            conllu += id + "\tword\tlemma\tX\t" + pos + "\t_\t0\troot\t_\t" +
                      (i % 3 == 0 ? "_" : "SpaceAfter=No") + (i % 4 == 0 ? "\r\n" : "\n");
        }
        positional += "NNFS1-----A-----\n_\n\nN";
        // Both lines have fewer than the ten CoNLL-U columns, and the blank line then ends the
        // sentence.
        conllu += "1-2\tab\t_\t_\t_\n3\tshort\n\n";
        const std::string stem = "rows-" + std::to_string(first);
        seeds.add(stem + "-whole-prefix", kPrefix, kMark | jobs(2), 0,
                  inputs(2) | kMixedChunks | kFlushSome, positional, kSmallBlock);
        seeds.add(stem + "-whole-all", kAll, kKeep, kCommaSeparator, inputs(1) | kTinyChunks,
                  positional);
        seeds.add(stem + "-reverse", kReverse | kAll, kEmpty | jobs(3), 0,
                  inputs(3) | kMixedChunks | kKeepOne, compact);
        // Column 2 is where the loop above puts the tag in fields; the two must change together.
        seeds.add(stem + "-field-insert", kField | kInsert, kEmpty | column(2) | jobs(4), 0,
                  inputs(1) | kMixedChunks | kFlushSome, fields, kOtherSmallBlock);
        seeds.add(stem + "-conllu", kConllu, kMark | jobs(2), kLongMark, inputs(2) | kMixedChunks,
                  conllu, kSmallBlock);
        // Same body as the seed before, but with a failing write, the MISC key and no jobs value,
        // which equals one job.
        seeds.add(stem + "-conllu-misc", kConllu | kFailingWrite, kMark, kMiscKey | kLongMark,
                  inputs(1) | kMixedChunks, conllu);
    }
    const std::string tag = CMorvex_rowPositional(0);
    const std::string word = "1\tw\tl\tX\t" + tag + "\t_\t0\troot\t_\t_\n";
    // The altered tag comes third, so there are good lines both before and after it.
    seeds.add("stop-at-unknown", 0, kError | jobs(4), 0, inputs(2) | kMixedChunks | kFlushSome,
              tag + "\n" + tag + "\nNNFS1-----A---X\n" + tag + "\n");
    // CoNLL-U Plus: columns named in the first line, MISC found by name, a declaration refused.
    seeds.add("conllu-plus", kConllu, kMark | jobs(2), 0, inputs(1) | kMixedChunks,
              "# global.columns = ID FORM XPOS MISC\n1\tw\t" + tag +
                  "\t_\n1-2\tab\t_\t_\n2\tw\tfoo\tCompact=x\n",
              kSmallBlock);
    // This declaration has no space after the # and no ID column, and the existing Compact entry
    // sits between two others.
    seeds.add("conllu-plus-misc", kConllu, kMark | jobs(3), kMiscKey, inputs(2) | kMixedChunks,
              "#global.columns = FORM XPOS MISC\nw\t" + tag + "\tA=1|Compact=old|B\n# c\nw\t" +
                  tag + "\t_\n");
    // The declaration names no XPOS, while the lines after it have the usual ten columns.
    seeds.add("conllu-plus-refused", kConllu, kMark | jobs(2), 0, inputs(2) | kFlushSome,
              "# global.columns = ID FORM\n" + word + word, kSmallBlock);
    // Long lines: the first line repeated past the converter's blocks, then many short lines.
    seeds.add("long-line-keep", kLong, kKeep | jobs(4), 0, inputs(1) | kMixedChunks,
              "A\n" + tag + "\n", lineOctave(8), restUnits(32));
    seeds.add("long-line-stop", kLong, kError | jobs(2), 0, inputs(1) | kMixedChunks,
              tag + "\x01X\n" + tag + "\n", lineOctave(5), restUnits(2));
    seeds.add("long-first-column", kLong | kField, kMark | column(2) | jobs(3), 0,
              inputs(2) | kMixedChunks | kFlushSome, "\x01w\x02\t" + tag + "\nw\t" + tag + "\n",
              lineOctave(5), restUnits(40));
    seeds.add("long-misc", kLong | kConllu, kMark | jobs(4), kMiscKey, inputs(1) | kMixedChunks,
              "1\tw\tl\tX\t" + tag + "\t_\t0\troot\t_\t\x01Foo=bar|\x02SpaceAfter=No\n" + word,
              lineOctave(6), restUnits(32));
    // Here the bulk is in the rest: the first line gets the smallest octave, 16 KiB, and the rest
    // the largest count that fits, 127 * 8 = 1016 KiB.
    seeds.add("long-distinct-unknown", kLong | kField, kMark | column(2) | jobs(2), 0,
              inputs(2) | kMixedChunks, "x\nw\tNNFS\x03\tl\nw\t" + tag + "\n", lineOctave(0),
              restUnits(127));
    // Asks for column 16, the highest the header can express, while the following word line has
    // only ten.
    seeds.add("long-many-columns", kLong | kField | kInsert, kEmpty | column(16), 0,
              inputs(1) | kMixedChunks, "\x01" + tag + "\t\x02x\n" + word, lineOctave(4),
              restUnits(1));
    // The first line is the declaration itself, so that is what grows, to 16 KiB << 3 = 128 KiB.
    seeds.add("long-declaration", kLong | kConllu, kMark | jobs(2), kMiscKey,
              inputs(1) | kMixedChunks, "# global.columns = ID FORM XPOS \x01X:Y \x02MISC\n" + word,
              lineOctave(3), restUnits(4));
    if (!seeds.ok()) {
        std::fprintf(stderr, "make_convert_seeds: cannot write in %s\n", dir.string().c_str());
        return 1;
    }
    std::printf("make_convert_seeds: %d inputs in %s\n", seeds.count(), dir.string().c_str());
    return 0;
}
