// --help, the man page and the bash completion against the command's option table: each names
// every option of the table, with its short letter and its value, and no option the table lacks.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "option_table.hpp"

namespace {

using morvex::cli::OptionEntry;
using morvex::cli::optionTable;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// How the man page heads the entry of an option: "\fB\-f\fR, \fB\-\-field\fR \fIN\fR".
std::string manEntry(const OptionEntry& o) {
    std::string entry;
    if (o.shortName != 0) entry += std::string("\\fB\\-") + o.shortName + "\\fR, ";
    std::string name = o.name;
    for (std::size_t at = 0; (at = name.find('-', at)) != std::string::npos; at += 2)
        name.replace(at, 1, "\\-");
    entry += "\\fB\\-\\-" + name + "\\fR";
    if (o.argument != nullptr)
        entry += std::string(o.values != nullptr ? "=" : " ") + "\\fI" + o.argument + "\\fR";
    return entry;
}

TEST(Docs, HelpShowsEveryOptionOnceWithinEightyColumns) {
    const std::string help = morvex::cli::usageText();
    ASSERT_FALSE(optionTable().empty());
    for (const OptionEntry& o : optionTable()) {
        // "  -f, --field N" or "      --unknown=POLICY", as the option opens its lines.
        std::string label = o.shortName != 0 ? std::string("  -") + o.shortName + ", " : "      ";
        label += "--";
        label += o.name;
        if (o.argument != nullptr) {
            label += o.values != nullptr ? '=' : ' ';
            label += o.argument;
        }
        const std::size_t at = help.find("\n" + label);
        ASSERT_NE(at, std::string::npos) << label;
        EXPECT_EQ(at, help.rfind("\n" + label)) << label;
        const char after = help[at + 1 + label.size()];
        EXPECT_TRUE(after == ' ' || after == '\n') << label;
    }
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(Docs, ManPageHasAnEntryForEveryOptionAndNoOther) {
    const std::string man = readFile(MORVEX_MAN_PAGE);
    ASSERT_FALSE(man.empty()) << MORVEX_MAN_PAGE;
    std::set<std::string> expected;
    for (const OptionEntry& o : optionTable()) expected.insert(manEntry(o));
    // The head of every entry that names an option: the line after ".TP".
    std::set<std::string> entries;
    const std::string marker = "\n.TP\n\\fB\\-";
    for (std::size_t at = 0; (at = man.find(marker, at)) != std::string::npos; ++at) {
        const std::size_t begin = at + 5;
        entries.insert(man.substr(begin, man.find('\n', begin) - begin));
    }
    EXPECT_EQ(entries, expected);
}

TEST(Docs, CompletionOffersEveryOptionAndTheValuesOfUnknown) {
    const std::string script = readFile(MORVEX_COMPLETION);
    ASSERT_FALSE(script.empty()) << MORVEX_COMPLETION;
    // The words of `local NAME="..."`, which may run over several lines.
    const auto list = [&script](const std::string& variable) {
        std::set<std::string> words;
        std::string opening = "local ";
        opening += variable;
        opening += "=\"";
        const std::size_t begin = script.find(opening);
        if (begin == std::string::npos) return words;
        const std::size_t from = begin + opening.size();
        std::istringstream in(script.substr(from, script.find('"', from) - from));
        for (std::string word; in >> word;) words.insert(word);
        return words;
    };
    std::set<std::string> flags, valued, policies;
    for (const OptionEntry& o : optionTable()) {
        std::set<std::string>& set = o.argument != nullptr ? valued : flags;
        set.insert(std::string("--") + o.name);
        if (o.shortName != 0) set.insert(std::string("-") + o.shortName);
        if (o.values != nullptr) {
            std::istringstream values(o.values);
            for (std::string value; std::getline(values, value, '|');) policies.insert(value);
        }
    }
    EXPECT_EQ(list("flags"), flags);
    EXPECT_EQ(list("valued"), valued);
    EXPECT_EQ(list("policies"), policies);
    EXPECT_FALSE(policies.empty());
}

}  // namespace
