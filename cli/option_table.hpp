// The options of the morvex command, stated once in options.txt: make_options.py writes from it
// the table below (option_ids.inc, option_table.inc), --help, the man page's OPTIONS and the bash
// completion. What an option sets in the converter is data here; the converter judges the values
// and their combinations.
#ifndef MORVEX_CLI_OPTION_TABLE_HPP
#define MORVEX_CLI_OPTION_TABLE_HPP

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace morvex::cli {

enum class OptionId {
#include "option_ids.inc"
};

// What an option's value is.
enum class ValueKind {
    Flag,    // none
    Number,  // a decimal number
    Text,    // any text
    Key,     // a text that is not empty
    File,    // a file name, not empty
    Choice,  // one of the option's choices
};

// A value of a choice and the number it stands for in the converter.
struct Choice {
    const char* name;
    std::int64_t value;
};

// What a setting goes through: CMorvexConverter_setOption or CMorvexConverter_setText.
enum class Target { Option, Text };

// The value of a setting that is the option's own value (for a choice, the number it stands for).
inline constexpr std::int64_t kGiven = INT64_MIN;

// One thing an option sets in the converter: MORVEX_OPTION_* `id` to `value`, or MORVEX_TEXT_*
// `id` to the option's text.
struct ConverterSetting {
    Target target;
    int id;
    std::int64_t value;
};

struct OptionEntry {
    OptionId id;
    const char* name;      // long name, without "--"
    char shortName;        // 0: none
    const char* argument;  // name of its value in the help ("N", "FILE"); nullptr: no value
    ValueKind kind;
    const char* phrase;  // for a number: what it is called in messages ("a column number")
    std::span<const Choice> choices;
    std::span<const ConverterSetting> sets;  // empty: an option of the command's own

    bool takesValue() const { return argument != nullptr; }
};

// Every option, in --help order.
std::span<const OptionEntry> optionTable();

// The text printed by --help.
std::string_view usageText();

// The option as messages name it, with the value given when it takes one: "--field 3",
// "--separator \"\\t\"" (texts quoted and escaped), "--unknown=keep".
std::string optionShown(const OptionEntry& entry, std::string_view value);

}  // namespace morvex::cli

#endif  // MORVEX_CLI_OPTION_TABLE_HPP
