// The command line of the morvex command, read against the option table. The values and
// combinations of the options that set something in the converter are judged by the converter
// itself, asked while the command line is read, so that a usage error comes before any input.
#ifndef MORVEX_CLI_OPTIONS_HPP
#define MORVEX_CLI_OPTIONS_HPP

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "morvex_convert.h"
#include "option_table.hpp"

namespace morvex::cli {

// One thing the command line sets in the converter, in the order given.
struct Setting {
    const OptionEntry* entry;  // the option that sets it
    std::string given;         // the option's value as given; empty for a flag
    Target target;
    int id;              // MORVEX_OPTION_* or MORVEX_TEXT_*
    std::int64_t value;  // for Target::Option
};

struct Options {
    std::vector<Setting> settings;
    // What the settings make of the two the messages need.
    int unknown = MORVEX_UNKNOWN_MARK;
    bool reverse = false;
    // The command's own options.
    bool quiet = false;
    bool stats = false;
    bool list = false;
    bool help = false;
    bool version = false;
    bool explain = false;
    int language = -1;  // MORVEX_LANGUAGE_*; -1: not given
    std::uint64_t maxErrors = 20;
    std::string unknownList;  // empty: none
    std::vector<std::string> files;
};

// Fills `options` from the arguments. Returns an empty string, or the message of a usage error.
std::string parseOptions(int argc, char** argv, Options& options);

// Gives the settings to the converter, in order. Returns MORVEX_OK or the first error, with
// `failed` (when not NULL) set to the setting refused.
int applySettings(CMorvexConverter* converter, std::span<const Setting> settings,
                  const Setting** failed);

// The message for a setting the converter refused with `result`.
std::string settingError(const Setting& setting, int result);

}  // namespace morvex::cli

#endif  // MORVEX_CLI_OPTIONS_HPP
