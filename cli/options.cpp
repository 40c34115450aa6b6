#include "options.hpp"

#include <charconv>
#include <string_view>

namespace morvex::cli {
namespace {

constexpr const char* kUsage =
    "Usage: morvex [OPTIONS] [FILE...]\n"
    "Translates Czech positional morphological tags (NNFS1-----A----) into compact tags (NFS1A),\n"
    "line by line. Reads each FILE in turn, or standard input when there is none or for \"-\",\n"
    "and writes standard output: exactly one output line for each input line, in order.\n"
    "\n"
    "Where the tag is:\n"
    "  (default)              the whole line is the tag\n"
    "  -f, --field N          tab-separated input; column N (1-based) holds the tag and is\n"
    "                         replaced, every other byte is written unchanged; lines starting\n"
    "                         with \"<\" (structure lines) and empty lines pass through\n"
    "      --conllu           CoNLL-U: the XPOS column (5) of token lines (first field an\n"
    "                         integer); comments, blank lines, multiword tokens (1-2) and\n"
    "                         empty nodes (1.1) pass through, and so does an XPOS of \"_\"\n"
    "\n"
    "What is written for a tag:\n"
    "  (default)              its first compact tag\n"
    "  -a, --all              every compact tag the table gives, in table order, joined by\n"
    "                         the separator\n"
    "      --separator TEXT   separator for --all (default \"|\")\n"
    "  -r, --reverse          the other direction: compact tag in, positional tag out (with\n"
    "                         --all, every row that carries the compact tag); works with\n"
    "                         --field and --conllu too\n"
    "      --unknown=POLICY   a tag that no row accepts is kept as it is (keep), made empty\n"
    "                         (empty; \"_\" in CoNLL-U), replaced by the mark (mark, the\n"
    "                         default), or stops the command with status 1 at that line after\n"
    "                         writing every line before it (error)\n"
    "      --mark TEXT        the mark for unknown tags (default \"?\")\n"
    "\n"
    "Reporting:\n"
    "      --max-errors N     report at most N unknown tags on standard error (default 20),\n"
    "                         then one line telling how many more were not shown\n"
    "      --stats            at the end, a summary on standard error: lines read, tags\n"
    "                         translated, tags unknown, distinct tags, lines without a tag,\n"
    "                         and the ten most frequent unknown tags with their first FILE:LINE\n"
    "\n"
    "Other:\n"
    "      --list             write the whole table: row index, positional tag, compact tag\n"
    "  -h, --help             print this help and exit\n"
    "  -V, --version          print the library version and exit\n"
    "\n"
    "Input is taken literally: a \"\\r\" before the newline is kept but is not part of the tag,\n"
    "a last line without newline stays without, and a UTF-8 byte-order mark at the start of a\n"
    "file passes through. A tag holding a NUL byte or more than 15 bytes is unknown. A line with\n"
    "fewer columns than the tag column, an empty tag and an empty line pass through unchanged and\n"
    "count as lines without a tag; they are not errors, but the first line too short for the\n"
    "column is noted once on standard error. The output of each FILE is what morvex writes for\n"
    "that FILE alone.\n"
    "\n"
    "Exit status: 0 when every tag was translated, 1 when some tag was unknown, 2 for a usage\n"
    "error, a file that cannot be read (the other files are still processed) or a write error\n"
    "(2 wins over 1).\n";

bool parseCount(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

bool takesValue(std::string_view name) {
    return name == "field" || name == "unknown" || name == "mark" || name == "separator" ||
           name == "max-errors";
}

// Applies one option that has a value. Returns the usage error, or an empty string.
std::string applyValue(std::string_view name, std::string_view value, Options& o) {
    if (name == "field") {
        std::uint64_t n = 0;
        if (!parseCount(value, n) || n < 1 || n > 1000000)
            return "--field needs a column number from 1, not \"" + std::string(value) + "\"";
        o.field = static_cast<int>(n);
    } else if (name == "unknown") {
        if (value == "keep") o.unknown = UnknownPolicy::Keep;
        else if (value == "empty") o.unknown = UnknownPolicy::Empty;
        else if (value == "mark") o.unknown = UnknownPolicy::Mark;
        else if (value == "error") o.unknown = UnknownPolicy::Error;
        else
            return "--unknown takes keep, empty, mark or error, not \"" + std::string(value) + "\"";
    } else if (name == "mark" || name == "separator") {
        // A newline in the output text would break the one-line-per-line rule.
        if (value.find('\n') != std::string_view::npos)
            return "--" + std::string(name) + " cannot hold a newline";
        (name == "mark" ? o.mark : o.separator) = std::string(value);
    } else {
        if (!parseCount(value, o.maxErrors))
            return "--max-errors needs a number from 0, not \"" + std::string(value) + "\"";
    }
    return {};
}

// Applies one option without a value. Returns false for an unknown name.
bool applyFlag(std::string_view name, Options& o) {
    if (name == "all") o.all = true;
    else if (name == "reverse") o.reverse = true;
    else if (name == "stats") o.stats = true;
    else if (name == "list") o.list = true;
    else if (name == "help") o.help = true;
    else if (name == "version") o.version = true;
    else if (name == "conllu") o.layout = Layout::Conllu;
    else return false;
    return true;
}

std::string_view longName(char shortName) {
    switch (shortName) {
        case 'a': return "all";
        case 'r': return "reverse";
        case 'h': return "help";
        case 'V': return "version";
        case 'f': return "field";
        default: return {};
    }
}

}  // namespace

const char* usageText() { return kUsage; }

std::string parseOptions(int argc, const char* const* argv, Options& o) {
    bool conllu = false;
    bool field = false;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnd || arg == "-" || arg.empty() || arg[0] != '-') {
            o.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        if (arg.substr(0, 2) == "--") {
            const std::string_view body = arg.substr(2);
            const std::size_t eq = body.find('=');
            const std::string_view name = body.substr(0, eq);
            if (takesValue(name)) {
                std::string_view value;
                if (eq != std::string_view::npos) {
                    value = body.substr(eq + 1);
                } else if (i + 1 < argc) {
                    value = argv[++i];
                } else {
                    return "option --" + std::string(name) + " needs a value";
                }
                if (std::string error = applyValue(name, value, o); !error.empty()) return error;
                field = field || name == "field";
            } else {
                if (!applyFlag(name, o)) return "unknown option \"" + std::string(arg) + "\"";
                if (eq != std::string_view::npos)
                    return "option --" + std::string(name) + " takes no value";
                conllu = conllu || name == "conllu";
            }
            continue;
        }
        // A cluster of short options, such as -ar or -f3.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const std::string_view name = longName(arg[k]);
            if (name.empty()) return "unknown option \"-" + std::string(1, arg[k]) + "\"";
            if (name != "field") {
                applyFlag(name, o);
                continue;
            }
            std::string_view value = arg.substr(k + 1);
            if (value.empty()) {
                if (i + 1 >= argc) return "option -f needs a value";
                value = argv[++i];
            }
            if (std::string error = applyValue(name, value, o); !error.empty()) return error;
            field = true;
            break;
        }
    }
    if (conllu && field) return "--field and --conllu cannot be combined";
    if (conllu) o.field = 5;
    else if (field) o.layout = Layout::Field;
    if (o.list && !o.files.empty()) return "--list reads no FILE";
    return {};
}

}  // namespace morvex::cli
