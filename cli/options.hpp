// The command line of the morvex command, read against the option table.
#ifndef MORVEX_CLI_OPTIONS_HPP
#define MORVEX_CLI_OPTIONS_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "morvex_convert.h"

namespace morvex::cli {

struct Options {
    int layout = MORVEX_LAYOUT_LINE;
    int field = 0;  // 1-based tag column for MORVEX_LAYOUT_FIELD
    bool all = false;
    bool reverse = false;
    bool prefix = false;
    bool insert = false;
    bool quiet = false;
    bool stats = false;
    bool list = false;
    bool help = false;
    bool version = false;
    int unknown = MORVEX_UNKNOWN_MARK;
    std::string mark = "?";
    std::string separator = "|";
    std::string misc;  // empty: off
    std::uint64_t maxErrors = 20;
    int jobs = 1;
    std::string unknownList;  // empty: none
    std::int64_t unknownKept = -1;  // -1: the converter's default
    std::vector<std::string> files;
};

// Fills `options` from the arguments. Returns an empty string, or the message of a usage error.
std::string parseOptions(int argc, char** argv, Options& options);

}  // namespace morvex::cli

#endif  // MORVEX_CLI_OPTIONS_HPP
