// Command-line options of the morvex command.
#ifndef MORVEX_CLI_OPTIONS_HPP
#define MORVEX_CLI_OPTIONS_HPP

#include <cstdint>
#include <string>
#include <vector>

namespace morvex::cli {

// Where the tag sits in a line.
enum class Layout {
    WholeLine,  // the line is the tag
    Field,      // one tab-separated column of a vertical corpus
    Conllu,     // the XPOS column of CoNLL-U token lines
};

// What an unknown tag becomes.
enum class UnknownPolicy { Keep, Empty, Mark, Error };

struct Options {
    Layout layout = Layout::WholeLine;
    int field = 0;  // 1-based column of the tag, for Field and Conllu
    bool all = false;
    bool reverse = false;
    bool stats = false;
    bool list = false;
    bool help = false;
    bool version = false;
    UnknownPolicy unknown = UnknownPolicy::Mark;
    std::string mark = "?";
    std::string separator = "|";
    std::uint64_t maxErrors = 20;
    std::vector<std::string> files;
};

// Fills `options` from the arguments. Returns an empty string, or the message of a usage error.
std::string parseOptions(int argc, const char* const* argv, Options& options);

// The text printed by --help.
const char* usageText();

}  // namespace morvex::cli

#endif  // MORVEX_CLI_OPTIONS_HPP
