#include "options.hpp"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "message.hpp"
#include "option_table.hpp"

namespace morvex::cli {
namespace {

// getopt_long returns kLongBase + the row of the table for a long option, the letter for a
// short one. Codes above any byte tell the two apart in optopt after an error.
constexpr int kLongBase = 0x100;

const OptionEntry* findLetter(int letter) {
    for (const OptionEntry& o : optionTable())
        if (o.shortName != 0 && o.shortName == letter) return &o;
    return nullptr;
}

constexpr std::pair<std::string_view, int> kPolicies[] = {
    {"keep", MORVEX_UNKNOWN_KEEP},
    {"empty", MORVEX_UNKNOWN_EMPTY},
    {"mark", MORVEX_UNKNOWN_MARK},
    {"error", MORVEX_UNKNOWN_ERROR},
};

bool parseNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// The message for a long option that getopt_long refused, found again from the argument itself
// so that it does not depend on how the C library reports the fault.
std::string longOptionError(std::string_view argument) {
    const std::string_view body = argument.substr(2);
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    std::vector<const OptionEntry*> matches;
    for (const OptionEntry& o : optionTable()) {
        const std::string_view full = o.name;
        if (full == name) {
            matches.assign(1, &o);
            break;
        }
        if (full.starts_with(name)) matches.push_back(&o);
    }
    const std::string given = "--" + std::string(name);
    if (matches.empty() || name.empty()) return "unknown option " + quotedName(given);
    if (matches.size() > 1) {
        std::string text = "option " + quotedName(given) + " is ambiguous (";
        for (const OptionEntry* o : matches)
            text += std::string(o == matches.front() ? "--" : ", --") + o->name;
        return text + ")";
    }
    const OptionEntry& o = *matches.front();
    if (o.argument == nullptr && equals != std::string_view::npos)
        return std::string("option --") + o.name + " takes no value";
    return std::string("option --") + o.name + " needs a value";
}

std::string shortOptionError(int letter) {
    const OptionEntry* o = findLetter(letter);
    if (o != nullptr && o->argument != nullptr)
        return std::string("option -") + o->shortName + " needs a value";
    const char text[] = {'-', static_cast<char>(letter), 0};
    return "unknown option " + quotedName(text);
}

// Takes the value of one option. Returns the usage error, or an empty string.
std::string takeValue(OptionId id, std::string_view value, Options& o) {
    std::uint64_t n = 0;
    switch (id) {
        case OptionId::Field:
            if (!parseNumber(value, n) || n < 1 || n > 1000000)
                return "--field needs a column number from 1 to 1000000, not " + quotedName(value);
            o.layout = MORVEX_LAYOUT_FIELD;
            o.field = static_cast<int>(n);
            return {};
        case OptionId::MaxErrors:
            if (!parseNumber(value, o.maxErrors))
                return "--max-errors needs a number from 0, not " + quotedName(value);
            return {};
        case OptionId::Jobs:
            if (!parseNumber(value, n) || n > 256)
                return "--jobs needs a number from 0 to 256, not " + quotedName(value);
            o.jobs = static_cast<int>(n);
            return {};
        case OptionId::Unknown:
            for (const auto& [name, policy] : kPolicies) {
                if (value != name) continue;
                o.unknown = policy;
                return {};
            }
            return "--unknown takes keep, empty, mark or error, not " + quotedName(value);
        case OptionId::Mark:
        case OptionId::Separator: {
            const char* name = id == OptionId::Mark ? "--mark" : "--separator";
            // A newline in the output text would break the one-line-per-line rule.
            if (value.find('\n') != std::string_view::npos)
                return std::string(name) + " cannot hold a newline";
            (id == OptionId::Mark ? o.mark : o.separator) = value;
            return {};
        }
        case OptionId::Misc:
            if (value.empty()) return "--misc needs a KEY";
            if (value.find_first_of("\t\n|=") != std::string_view::npos)
                return "--misc KEY cannot hold a tab, a newline, \"|\" or \"=\"";
            o.misc = value;
            return {};
        case OptionId::UnknownKept:
            // The converter judges the range.
            if (!parseNumber(value, n))
                return "--unknown-kept needs a number from 0, not " + quotedName(value);
            o.unknownKept = static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX));
            return {};
        case OptionId::UnknownList:
            if (value.empty()) return "--unknown-list needs a FILE";
            o.unknownList = value;
            return {};
        default:
            return {};
    }
}

// The option without a value that `id` sets.
bool* flagOf(OptionId id, Options& o, bool& conllu) {
    switch (id) {
        case OptionId::Conllu:
            return &conllu;
        case OptionId::All:
            return &o.all;
        case OptionId::Reverse:
            return &o.reverse;
        case OptionId::Prefix:
            return &o.prefix;
        case OptionId::Insert:
            return &o.insert;
        case OptionId::Quiet:
            return &o.quiet;
        case OptionId::Stats:
            return &o.stats;
        case OptionId::List:
            return &o.list;
        case OptionId::Help:
            return &o.help;
        case OptionId::Version:
            return &o.version;
        default:
            return nullptr;
    }
}

// Options that cannot go together. Returns the usage error, or an empty string.
std::string checkCombination(const Options& o, bool conllu) {
    const bool field = o.field > 0;
    if (conllu && field) return "--field and --conllu cannot be combined";
    if (o.list && o.reverse) return "--list cannot be combined with --reverse";
    if (o.list && !o.files.empty()) return "--list reads no FILE";
    if (!o.misc.empty() && !conllu) return "--misc needs --conllu";
    if (o.insert && !field) return "--insert needs --field";
    if (conllu || field) {
        // A tab in what replaces a tag would add a column to the line.
        if (o.separator.find('\t') != std::string::npos)
            return "--separator cannot hold a tab with --field or --conllu";
        if (o.mark.find('\t') != std::string::npos)
            return "--mark cannot hold a tab with --field or --conllu";
    }
    return {};
}

}  // namespace

std::string parseOptions(int argc, char** argv, Options& o) {
    const std::span<const OptionEntry> table = optionTable();
    std::vector<option> longOptions;
    std::string letters = ":";  // a missing value is told apart from an unknown option
    for (std::size_t row = 0; row < table.size(); ++row) {
        const OptionEntry& entry = table[row];
        const int hasArg = entry.argument != nullptr ? required_argument : no_argument;
        longOptions.push_back({entry.name, hasArg, nullptr, kLongBase + static_cast<int>(row)});
        if (entry.shortName != 0) {
            letters += entry.shortName;
            if (hasArg == required_argument) letters += ':';
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    opterr = 0;
    bool conllu = false;
    for (;;) {
        const int code = getopt_long(argc, argv, letters.c_str(), longOptions.data(), nullptr);
        if (code == -1) break;
        if (code == '?' || code == ':') {
            const bool isLong = optopt == 0 || optopt >= kLongBase;
            if (isLong && optind > 0 && optind <= argc) {
                const std::string_view argument = argv[optind - 1];
                if (argument.starts_with("--")) return longOptionError(argument);
            }
            return shortOptionError(optopt);
        }
        const OptionEntry* entry = code >= kLongBase
                                       ? &table[static_cast<std::size_t>(code - kLongBase)]
                                       : findLetter(code);
        if (entry == nullptr) return shortOptionError(code);
        if (entry->argument != nullptr) {
            std::string error = takeValue(entry->id, optarg != nullptr ? optarg : "", o);
            if (!error.empty()) return error;
        } else {
            if (bool* flag = flagOf(entry->id, o, conllu)) *flag = true;
        }
    }
    for (int i = optind; i < argc; ++i) o.files.emplace_back(argv[i]);
    if (conllu) o.layout = MORVEX_LAYOUT_CONLLU;
    if (o.help || o.version) return {};
    return checkCombination(o, conllu);
}

}  // namespace morvex::cli
