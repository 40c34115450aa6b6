// Writes the command harness's seed corpus: files of the table's own positional and compact tags,
// their prefixes and some junk, as whole lines, tab-separated fields and CoNLL-U token lines,
// each file under several option bytes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "morvex.h"

namespace {

// A failed open sets the stream's fail state, so both insertions then do nothing and the result is
// false.
bool write(const std::filesystem::path& path, unsigned char options, const std::string& file) {
    // Binary mode keeps the mix of "\n" and "\r\n" exactly as built on platforms that translate
    // line ends.
    std::ofstream out(path, std::ios::binary);
    out << static_cast<char>(options) << file;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_cli_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    std::filesystem::create_directories(dir);
    const int32_t count = CMorvex_rowCount();
    constexpr int32_t kRowsPerFile = 48;
    int files = 0;
    // The last group may be short: 100 rows give groups starting at 0, 48 and 96, the last with
    // four rows.
    for (int32_t first = 0; first < count; first += kRowsPerFile) {
        std::string positional;
        std::string compact;
        std::string fields;
        std::string conllu = "# sent_id = " + std::to_string(first) + "\n";
        for (int32_t i = first; i < first + kRowsPerFile && i < count; ++i) {
            const std::string pos = CMorvex_rowPositional(i);
            const std::string com = CMorvex_rowCompact(i);
            // Prefix lengths cycle through 0 to 15, so a full group has each length three times.
            // Length 0 yields an empty line.
            const std::string prefix = pos.substr(0, static_cast<std::size_t>(i % 16));
            positional += pos + "\n" + prefix + "\r\n";
            compact += com + "\n" + com.substr(0, com.size() - 1) + "\n";
            fields += "word\t" + pos + "\tlemma\n<s>\n";
            // Token ids restart at 1 in each file: row 50, in the group starting at 48, gets id 3.
            conllu += std::to_string(i - first + 1) + "\tword\tlemma\tX\t" + pos + "\t_\n";
        }
        // The last line has no newline, and its byte order mark stands in mid-file, not at the
        // start.
        positional += "NNFS1-----A-----\n\n\xEF\xBB\xBFN";
        conllu += "1-2\tab\t_\t_\t_\n\n";
        const std::string stem = "rows-" + std::to_string(first);
        const bool ok = write(dir / (stem + "-whole"), 0x20, positional) &&
                        write(dir / (stem + "-whole-all"), 0x04, positional) &&
                        write(dir / (stem + "-reverse"), 0x18, compact) &&
                        write(dir / (stem + "-field"), 0x61, fields) &&
                        write(dir / (stem + "-conllu"), 0xd2, conllu);
        if (!ok) {
            std::fprintf(stderr, "make_cli_seeds: cannot write in %s\n", dir.string().c_str());
            return 1;
        }
        // Must match the number of write calls above.
        files += 5;
    }
    std::printf("make_cli_seeds: %d inputs in %s\n", files, dir.string().c_str());
    return 0;
}
