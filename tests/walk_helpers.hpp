// The walks the tests compare: the shared-state walk, the index walk of the reentrant searches,
// and the table of walks in data/walks.tsv. Only the C interface is used, so every test program
// can take them, whether it links the library's objects or the shared library.
#ifndef MORVEX_TESTS_WALK_HELPERS_HPP
#define MORVEX_TESTS_WALK_HELPERS_HPP

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "morvex.h"

namespace morvex::test {

// Every answer of the CMorvex_toCompact / CMorvex_toCompactNext walk of `tag`, as addresses.
inline std::vector<const char*> sharedWalk(const char* tag) {
    std::vector<const char*> answers;
    for (const char* c = CMorvex_toCompact(tag); c != nullptr; c = CMorvex_toCompactNext()) {
        answers.push_back(c);
        if (answers.size() > 1872u) break;
    }
    return answers;
}

// Every answer of an index walk (CMorvex_findFrom or CMorvex_findPosFrom from row 0, then from
// the row found + 1), with the row each one came from. A step that fails to move past the row
// before it is reported and ends the walk, so that such a search cannot loop for ever.
using IndexAnswers = std::vector<std::pair<const char*, std::int32_t>>;

template <typename Find>
IndexAnswers indexWalk(Find find, const char* tag) {
    IndexAnswers answers;
    std::int32_t row = -1;
    for (const char* c = find(tag, 0, &row); c != nullptr; c = find(tag, row + 1, &row)) {
        if (!answers.empty() && row <= answers.back().second) {
            ADD_FAILURE() << tag << ": row " << row << " after row " << answers.back().second;
            return answers;
        }
        answers.emplace_back(c, row);
    }
    EXPECT_EQ(row, -1) << tag;
    return answers;
}

inline std::vector<const char*> addresses(const IndexAnswers& answers) {
    std::vector<const char*> out;
    for (const auto& answer : answers) out.push_back(answer.first);
    return out;
}

// The positional tags of every row whose compact tag is `compact`, by CMorvex_findPosFrom.
inline std::vector<const char*> reverseWalk(const char* compact) {
    return addresses(indexWalk(CMorvex_findPosFrom, compact));
}

inline std::vector<std::string> texts(const std::vector<const char*>& answers) {
    return {answers.begin(), answers.end()};
}

// One line of data/walks.tsv: a positional tag, then every compact tag its walk yields in order.
struct WalkCase {
    std::string input;
    std::vector<std::string> answers;
    int line;
};

inline std::vector<WalkCase> loadWalks() {
    std::ifstream in(MORVEX_TEST_DATA_DIR "/walks.tsv");
    std::vector<WalkCase> cases;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        WalkCase c{line.substr(0, tab), {}, number};
        std::istringstream answers(line.substr(tab + 1));
        for (std::string a; answers >> a;) {
            if (a != "none") c.answers.push_back(a);
        }
        cases.push_back(c);
    }
    return cases;
}

}  // namespace morvex::test

#endif  // MORVEX_TESTS_WALK_HELPERS_HPP
