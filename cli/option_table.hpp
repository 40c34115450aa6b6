// The options of the morvex command, stated once: the parser, --help, the man page and the bash
// completion all follow this table (tests/cli/docs_test.cpp checks the last two against it).
#ifndef MORVEX_CLI_OPTION_TABLE_HPP
#define MORVEX_CLI_OPTION_TABLE_HPP

#include <span>
#include <string>

namespace morvex::cli {

enum class OptionId {
    Field,
    Conllu,
    All,
    Separator,
    Reverse,
    Prefix,
    Unknown,
    Mark,
    Misc,
    Insert,
    MaxErrors,
    Quiet,
    Stats,
    UnknownList,
    UnknownKept,
    Jobs,
    List,
    Help,
    Version,
};

struct OptionEntry {
    OptionId id;
    const char* name;      // long name, without "--"
    char shortName;        // 0: none
    const char* argument;  // name of its value in the help ("N", "FILE"); nullptr: no value
    const char* values;    // the values it takes, separated by "|" ("keep|empty|..."); or
                           // nullptr: any text ("FILE" values complete as file names)
    const char* section;   // heading of the --help group it opens, or nullptr
    const char* help;      // one paragraph, wrapped by usageText()
};

// Every option, in --help order.
std::span<const OptionEntry> optionTable();

// The text printed by --help: the table wrapped to 80 columns between an introduction and the
// notes on input and exit status.
std::string usageText();

}  // namespace morvex::cli

#endif  // MORVEX_CLI_OPTION_TABLE_HPP
