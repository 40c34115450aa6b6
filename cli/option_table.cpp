#include "option_table.hpp"

#include <array>
#include <string_view>

#include "morvex.h"

#define MORVEX_CLI_TEXT(x) #x
#define MORVEX_CLI_NUMBER(x) MORVEX_CLI_TEXT(x)
#define MORVEX_CLI_TAG_BYTES MORVEX_CLI_NUMBER(MORVEX_MAX_TAG_LENGTH)

namespace morvex::cli {
namespace {

constexpr std::array kOptions{
    OptionEntry{OptionId::Field, "field", 'f', "N", nullptr,
               "Where the tag is:\n"
               "  (default)              the whole line is the tag\n",
               "tab-separated input: column N (1-based) holds the tag and is replaced, every "
               "other byte is written unchanged; lines starting with \"<\" that hold no tab "
               "(structure lines) pass through"},
    OptionEntry{OptionId::Conllu, "conllu", 0, nullptr, nullptr, nullptr,
               "CoNLL-U: the XPOS column (5) of word lines (ID N) and of empty nodes (ID N.M); "
               "comments, blank lines and multiword tokens (ID N-M) pass through"},
    OptionEntry{OptionId::Insert, "insert", 0, nullptr, nullptr, nullptr,
               "with --field: the tag column stays and the answer goes into a new column right "
               "after it"},
    OptionEntry{OptionId::Misc, "misc", 0, "KEY", nullptr, nullptr,
               "with --conllu: the XPOS stays and the answer is added to the MISC column (10) "
               "as KEY=ANSWER; a word line without that column gets none"},
    OptionEntry{OptionId::All, "all", 'a', nullptr, nullptr,
               "\nWhat is written for a tag:\n"
               "  (default)              its first compact tag\n",
               "every answer the table gives, in table order, joined by the separator"},
    OptionEntry{OptionId::Separator, "separator", 0, "TEXT", nullptr, nullptr,
               "separator for --all (default \"|\")"},
    OptionEntry{OptionId::Reverse, "reverse", 'r', nullptr, nullptr, nullptr,
               "the other direction: compact tag in, positional tag out (with --all, every row "
               "that carries the compact tag)"},
    OptionEntry{OptionId::Prefix, "prefix", 0, nullptr, nullptr, nullptr,
               "a positional tag shorter than " MORVEX_CLI_TAG_BYTES
               " bytes is a pattern (NN is answered by the first row it begins); by default "
               "only a whole " MORVEX_CLI_TAG_BYTES "-byte tag is translated"},
    OptionEntry{OptionId::Unknown, "unknown", 0, "POLICY", "keep|empty|mark|error", nullptr,
               "a tag that no row accepts is kept as it is (keep), made empty (empty; \"_\" in "
               "CoNLL-U), replaced by the mark (mark, the default), or stops the command with "
               "status 1 before that line, after writing every line before it (error)"},
    OptionEntry{OptionId::Mark, "mark", 0, "TEXT", nullptr, nullptr,
               "the mark for unknown tags (default \"?\")"},
    OptionEntry{OptionId::Quiet, "quiet", 'q', nullptr, nullptr, "\nReporting:\n",
               "no message about tags or lines (unknown tags, a missing column); errors still "
               "show"},
    OptionEntry{OptionId::MaxErrors, "max-errors", 0, "N", nullptr, nullptr,
               "report at most N unknown tags (default 20), then one line telling how many "
               "more were not shown; 0: none of either"},
    OptionEntry{OptionId::Stats, "stats", 0, nullptr, nullptr, nullptr,
               "at the end, a summary on standard error: lines read, tokens (lines with a tag), "
               "tags translated and unknown with their share of the tokens, distinct tags, "
               "lines without a tag, and the ten most frequent unknown tags with their first "
               "FILE:LINE"},
    OptionEntry{OptionId::UnknownList, "unknown-list", 0, "FILE", nullptr, nullptr,
               "write every distinct unknown tag to FILE, most frequent first, one a line: "
               "count, tag (escaped as in messages, without quotes) and first FILE:LINE, "
               "tab-separated"},
    OptionEntry{OptionId::UnknownKept, "unknown-kept", 0, "N", nullptr, nullptr,
               "keep up to N distinct unknown tags for --unknown-list and --stats (default "
               "100000, at most 10000000); further ones are only counted, and the list says how "
               "many"},
    OptionEntry{OptionId::Jobs, "jobs", 'j', "N", nullptr, "\nOther:\n",
               "convert with N threads (default 1; 0: one for each core); the output is the "
               "same"},
    OptionEntry{OptionId::List, "list", 0, nullptr, nullptr, nullptr,
               "write the whole table: row index, positional tag, compact tag"},
    OptionEntry{OptionId::Help, "help", 'h', nullptr, nullptr, nullptr, "print this help and exit"},
    OptionEntry{OptionId::Version, "version", 'V', nullptr, nullptr, nullptr,
               "print the library version and exit"},
};

// Paragraphs before and after the options, wrapped like the help of each option.
constexpr const char* kIntroduction[] = {
    "Translates Czech positional morphological tags (NNFS1-----A----) into compact tags "
    "(NFS1A), line by line. Reads each FILE in turn, or standard input when there is none or "
    "for \"-\"; input compressed with gzip or xz is read decompressed. Writes standard "
    "output: exactly one output line for each input line, in order.",
};

constexpr const char* kNotes[] = {
    "Input is taken literally: a \"\\r\" before the newline is kept but is not part of the "
    "tag, a last line without newline stays without (unless another FILE follows), and a "
    "UTF-8 byte-order mark at the start of a file passes through. A tag holding a NUL byte or "
    "more than " MORVEX_CLI_TAG_BYTES
    " bytes is unknown. A line without the tag column "
    "passes through unchanged; the first such line is noted once on standard error.",
    "Exit status: 0 when every line was converted and written, however many tags were "
    "unknown; 1 when --unknown=error stopped the command; 2 for a usage error, a file that "
    "cannot be read (the other files are still converted) or a write error (2 wins over 1).",
};

constexpr std::size_t kHelpColumn = 25;
constexpr std::size_t kWidth = 80;

// The option as --help shows it: "-f, --field N", "    --unknown=POLICY".
std::string label(const OptionEntry& o) {
    std::string text = o.shortName != 0 ? std::string("-") + o.shortName + ", " : "    ";
    text += "--";
    text += o.name;
    if (o.argument != nullptr) {
        text += o.values != nullptr ? '=' : ' ';
        text += o.argument;
    }
    return text;
}

// Appends `help` wrapped at word boundaries within kWidth columns, every line but the first
// starting at `indent`, which is where the first goes on from.
void appendWrapped(std::string& out, std::string_view help, std::size_t indent) {
    std::size_t column = indent;
    bool first = true;
    while (!help.empty()) {
        const std::size_t space = help.find(' ');
        const std::string_view word = help.substr(0, space);
        help = space == std::string_view::npos ? std::string_view{} : help.substr(space + 1);
        if (!first && column + 1 + word.size() > kWidth) {
            out += '\n';
            out += std::string(indent, ' ');
            column = indent;
            first = true;
        }
        if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    out += '\n';
}

}  // namespace

std::span<const OptionEntry> optionTable() {
    return kOptions;
}

std::string usageText() {
    std::string text = "Usage: morvex [OPTIONS] [FILE...]\n";
    for (const char* paragraph : kIntroduction) appendWrapped(text, paragraph, 0);
    text += '\n';
    for (const OptionEntry& o : kOptions) {
        if (o.section != nullptr) text += o.section;
        const std::string shown = "  " + label(o);
        text += shown;
        if (shown.size() + 1 > kHelpColumn) {
            text += '\n';
            text += std::string(kHelpColumn, ' ');
        } else {
            text += std::string(kHelpColumn - shown.size(), ' ');
        }
        appendWrapped(text, o.help, kHelpColumn);
    }
    for (const char* paragraph : kNotes) {
        text += '\n';
        appendWrapped(text, paragraph, 0);
    }
    return text;
}

}  // namespace morvex::cli
