#include "options.hpp"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#include "message.hpp"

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

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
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
    if (!o.takesValue() && equals != std::string_view::npos)
        return std::string("option --") + o.name + " takes no value";
    return std::string("option --") + o.name + " needs a value";
}

std::string shortOptionError(int letter) {
    const OptionEntry* o = findLetter(letter);
    if (o != nullptr && o->takesValue())
        return std::string("option -") + o->shortName + " needs a value";
    const char text[] = {'-', static_cast<char>(letter), 0};
    return "unknown option " + quotedName(text);
}

// "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

struct ConverterDeleter {
    void operator()(CMorvexConverter* converter) const { CMorvexConverter_free(converter); }
};
using Converter = std::unique_ptr<CMorvexConverter, ConverterDeleter>;

// Whether a converter takes `value` for the integer option `id`.
bool takes(CMorvexConverter* converter, int id, std::int64_t value) {
    return CMorvexConverter_setOption(converter, id, value) == MORVEX_OK;
}

// The values the converter takes for the integer option `id`, from `low` to `high`, found by
// asking it (its ranges hold 0 or 1). False when it takes neither.
bool acceptedRange(int id, std::int64_t& low, std::int64_t& high) {
    const Converter converter(CMorvexConverter_create());
    if (!converter) return false;
    CMorvexConverter* c = converter.get();
    std::int64_t inside = 0;
    if (!takes(c, id, inside)) inside = 1;
    if (!takes(c, id, inside)) return false;
    // A bound by halving: `in` is taken, `out` is not.
    const auto bound = [c, id, inside](std::int64_t limit) {
        if (takes(c, id, limit)) return limit;
        std::int64_t in = inside;
        std::int64_t out = limit;
        for (std::int64_t middle; (middle = std::midpoint(in, out)) != in && middle != out;)
            (takes(c, id, middle) ? in : out) = middle;
        return in;
    };
    low = bound(std::numeric_limits<std::int64_t>::min());
    high = bound(std::numeric_limits<std::int64_t>::max());
    return true;
}

// "--field needs a column number from 1 to 1000000, not \"0\"".
std::string numberError(const OptionEntry& entry, std::string_view value) {
    std::string text = std::string("--") + entry.name + " needs " + entry.phrase + " from ";
    if (entry.sets.empty()) text += "0";  // the command's own numbers are counts
    for (const ConverterSetting& s : entry.sets) {
        std::int64_t low = 0;
        std::int64_t high = 0;
        if (s.target == Target::Option && s.value == kGiven && acceptedRange(s.id, low, high))
            text += std::to_string(low) + " to " + std::to_string(high);
    }
    return text + ", not " + quotedName(value);
}

// The settings `entry` makes with `given` (already read: a number, a choice's number).
void addSettings(const OptionEntry& entry, std::string_view given, std::int64_t value,
                 std::vector<Setting>& settings) {
    for (const ConverterSetting& s : entry.sets)
        settings.push_back(
            {&entry, std::string(given), s.target, s.id, s.value == kGiven ? value : s.value});
}

// A converter with the settings, started as its first feed starts it: MORVEX_OK or the error.
// Settings of MORVEX_OPTION_JOBS are left out: the threads would start for nothing.
int tryTogether(std::span<const Setting* const> settings) {
    const Converter converter(CMorvexConverter_create());
    if (!converter) return MORVEX_E_MEMORY;
    std::vector<Setting> kept;
    for (const Setting* s : settings)
        if (!(s->target == Target::Option && s->id == MORVEX_OPTION_JOBS)) kept.push_back(*s);
    if (const int result = applySettings(converter.get(), kept, nullptr); result != MORVEX_OK)
        return result;
    return CMorvexConverter_feed(converter.get(), "", 0);
}

// The settings of the options in `entries`, in the order given.
std::vector<const Setting*> settingsOf(const std::vector<Setting>& all,
                                       const std::vector<const OptionEntry*>& entries) {
    std::vector<const Setting*> chosen;
    for (const Setting& s : all)
        if (std::find(entries.begin(), entries.end(), s.entry) != entries.end())
            chosen.push_back(&s);
    return chosen;
}

// The message for options the converter refuses together (MORVEX_E_COMBINATION): the options
// without any one of which it would go, when there are several; else the fewest of them that it
// still refuses, or the one option it refuses with the others at their defaults and the option
// that it would go with.
std::string combinationError(const std::vector<Setting>& settings) {
    std::vector<const OptionEntry*> given;
    for (const Setting& s : settings)
        if (std::find(given.begin(), given.end(), s.entry) == given.end())
            given.push_back(s.entry);
    const auto refused = [&settings](const std::vector<const OptionEntry*>& entries) {
        return tryTogether(settingsOf(settings, entries)) == MORVEX_E_COMBINATION;
    };
    // Left out one at a time: a smaller set may be refused for another reason (a MISC key
    // without --conllu), which would hide the one the options given together have.
    std::vector<const OptionEntry*> culprits;
    for (const OptionEntry* entry : given) {
        std::vector<const OptionEntry*> others = given;
        others.erase(std::find(others.begin(), others.end(), entry));
        if (!refused(others)) culprits.push_back(entry);
    }
    if (culprits.size() == 1) {
        // The one option without which the set would go: named with the fewest others that it is
        // refused with while they alone are not (--mark "a\tb" with --field 2, not --insert,
        // which --field 2 --insert --mark gives on leaving out options in turn).
        const OptionEntry* culprit = culprits.front();
        std::vector<const OptionEntry*> others;
        for (const OptionEntry* entry : given)
            if (entry != culprit) others.push_back(entry);
        const auto refusedBy = [&](std::vector<const OptionEntry*> some) {
            if (refused(some)) return false;
            some.push_back(culprit);
            return refused(some);
        };
        if (refusedBy({})) {
            culprits = {culprit};
        } else {
            culprits.clear();
            for (std::size_t i = 0; i < others.size() && culprits.empty(); ++i)
                if (refusedBy({others[i]})) culprits = {others[i], culprit};
            for (std::size_t i = 0; i < others.size() && culprits.empty(); ++i)
                for (std::size_t j = i + 1; j < others.size() && culprits.empty(); ++j)
                    if (refusedBy({others[i], others[j]}))
                        culprits = {others[i], others[j], culprit};
        }
    }
    if (culprits.empty()) {
        culprits = given;
        for (std::size_t i = 0; i < culprits.size() && culprits.size() > 1;) {
            std::vector<const OptionEntry*> fewer = culprits;
            fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
            if (refused(fewer))
                culprits = std::move(fewer);
            else
                ++i;
        }
    }
    std::sort(culprits.begin(), culprits.end());  // in table order
    if (culprits.size() > 1) {
        std::vector<std::string> shown;
        for (const OptionEntry* entry : culprits)
            for (const Setting& s : settings)
                if (s.entry == entry) {
                    shown.push_back(optionShown(*entry, s.given));
                    break;
                }
        return listed(shown) + " cannot be combined";
    }
    const OptionEntry* alone = culprits.front();
    const std::vector<const Setting*> own = settingsOf(settings, culprits);
    for (const OptionEntry& helper : optionTable()) {
        if (&helper == alone || helper.sets.empty()) continue;
        std::vector<std::int64_t> values;                         // the helper's values worth a try
        if (helper.kind == ValueKind::Flag) values.push_back(0);  // its settings are fixed: one try
        for (const Choice& choice : helper.choices) values.push_back(choice.value);
        bool threads = false;
        for (const ConverterSetting& s : helper.sets) {
            threads = threads || (s.target == Target::Option && s.id == MORVEX_OPTION_JOBS);
            std::int64_t low = 0;
            std::int64_t high = 0;
            if (helper.kind == ValueKind::Number && s.value == kGiven &&
                acceptedRange(s.id, low, high))
                values.push_back(low);
        }
        if (threads) continue;
        for (const std::int64_t value : values) {
            std::vector<Setting> with;
            addSettings(helper, "", value, with);
            std::vector<const Setting*> together = own;
            for (const Setting& s : with) together.push_back(&s);
            if (tryTogether(together) == MORVEX_OK)
                return std::string("--") + alone->name + " needs --" + helper.name;
        }
    }
    return optionShown(*alone, own.front()->given) + ": " +
           CMorvexConverter_errorText(MORVEX_E_COMBINATION);
}

// The command's own flags.
bool* flagOf(OptionId id, Options& o) {
    switch (id) {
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
        case OptionId::Explain:
            return &o.explain;
        default:
            return nullptr;
    }
}

// Takes one option from the command line, its value judged (by the converter, `judge`, for the
// settings it makes). Returns the usage error, or an empty string.
std::string takeOption(const OptionEntry& entry, std::string_view value, Options& o,
                       CMorvexConverter* judge) {
    std::int64_t number = 0;
    switch (entry.kind) {
        case ValueKind::Flag:
            if (entry.sets.empty()) {
                if (bool* flag = flagOf(entry.id, o)) *flag = true;
                return {};
            }
            break;
        case ValueKind::Number:
            if (entry.sets.empty()) {
                if (!parseNumber(value, o.maxErrors)) return numberError(entry, value);
                return {};
            }
            if (!parseNumber(value, number)) return numberError(entry, value);
            break;
        case ValueKind::Key:
        case ValueKind::File:
            if (value.empty()) return std::string("--") + entry.name + " needs a " + entry.argument;
            if (entry.sets.empty()) {
                o.unknownList = value;
                return {};
            }
            break;
        case ValueKind::Text:
            break;
        case ValueKind::Choice: {
            const auto found = std::find_if(entry.choices.begin(), entry.choices.end(),
                                            [value](const Choice& c) { return value == c.name; });
            if (found == entry.choices.end()) {
                std::vector<std::string> names;
                for (const Choice& c : entry.choices) names.push_back(c.name);
                std::string text = listed(names);
                const std::size_t last = text.rfind(" and ");
                if (last != std::string::npos) text.replace(last, 5, " or ");
                return std::string("--") + entry.name + " takes " + text + ", not " +
                       quotedName(value);
            }
            if (entry.sets.empty()) {
                if (entry.id == OptionId::Language) o.language = static_cast<int>(found->value);
                return {};
            }
            number = found->value;
            break;
        }
    }
    const std::size_t first = o.settings.size();
    addSettings(entry, entry.kind == ValueKind::Flag ? "" : value, number, o.settings);
    const Setting* failed = nullptr;
    const int result = applySettings(judge, std::span(o.settings).subspan(first), &failed);
    if (result == MORVEX_E_VALUE && entry.kind == ValueKind::Number)
        return numberError(entry, value);
    if (result != MORVEX_OK) return settingError(*failed, result);
    return {};
}

// Two options that set one thing in the converter to different values: "--field and --conllu".
std::string conflict(const std::vector<Setting>& settings) {
    for (const Setting& a : settings)
        for (const Setting& b : settings)
            if (a.entry < b.entry && a.target == b.target && a.id == b.id && a.value != b.value &&
                a.target == Target::Option)
                return std::string("--") + a.entry->name + " and --" + b.entry->name +
                       " cannot be combined";
    return {};
}

}  // namespace

int applySettings(CMorvexConverter* converter, std::span<const Setting> settings,
                  const Setting** failed) {
    for (const Setting& s : settings) {
        const int result =
            s.target == Target::Option
                ? CMorvexConverter_setOption(converter, s.id, s.value)
                : CMorvexConverter_setText(converter, s.id, s.given.data(), s.given.size());
        if (result == MORVEX_OK) continue;
        if (failed != nullptr) *failed = &s;
        return result;
    }
    return MORVEX_OK;
}

std::string settingError(const Setting& setting, int result) {
    return optionShown(*setting.entry, setting.given) + ": " + CMorvexConverter_errorText(result);
}

std::string parseOptions(int argc, char** argv, Options& o) {
    const std::span<const OptionEntry> table = optionTable();
    std::vector<option> longOptions;
    std::string letters = ":";  // a missing value is told apart from an unknown option
    for (std::size_t row = 0; row < table.size(); ++row) {
        const OptionEntry& entry = table[row];
        const int hasArg = entry.takesValue() ? required_argument : no_argument;
        longOptions.push_back({entry.name, hasArg, nullptr, kLongBase + static_cast<int>(row)});
        if (entry.shortName != 0) {
            letters += entry.shortName;
            if (hasArg == required_argument) letters += ':';
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    const Converter judge(CMorvexConverter_create());
    if (!judge) return CMorvexConverter_errorText(MORVEX_E_MEMORY);
    opterr = 0;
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
        const std::string_view value = entry->takesValue() && optarg != nullptr ? optarg : "";
        if (std::string error = takeOption(*entry, value, o, judge.get()); !error.empty())
            return error;
    }
    for (int i = optind; i < argc; ++i) o.files.emplace_back(argv[i]);
    for (const Setting& s : o.settings) {
        if (s.target != Target::Option) continue;
        if (s.id == MORVEX_OPTION_UNKNOWN) o.unknown = static_cast<int>(s.value);
        if (s.id == MORVEX_OPTION_REVERSE) o.reverse = s.value != 0;
    }
    if (o.help || o.version) return {};
    if (std::string error = conflict(o.settings); !error.empty()) return error;
    if (o.language >= 0 && !o.explain) return "--language needs --explain";
    if (o.list || o.explain) {
        // Neither converts: no option of the converter goes with them, nor a report of it.
        const std::string mode = o.list ? "--list" : "--explain";
        if (o.list && o.explain) return "--list cannot be combined with --explain";
        if (!o.settings.empty())
            return mode + " cannot be combined with --" + o.settings.front().entry->name;
        if (o.explain && o.stats) return "--explain cannot be combined with --stats";
        if (o.explain && !o.unknownList.empty())
            return "--explain cannot be combined with --unknown-list";
        if (o.list && !o.files.empty()) return "--list reads no FILE";
        return {};
    }
    std::vector<const Setting*> all;
    for (const Setting& s : o.settings) all.push_back(&s);
    const int together = tryTogether(all);
    if (together == MORVEX_E_COMBINATION) return combinationError(o.settings);
    if (together != MORVEX_OK) return CMorvexConverter_errorText(together);
    return {};
}

}  // namespace morvex::cli
