// The positional tags listed in data/walks.tsv, and the shared-state walk, for tests that compare
// walks with each other rather than with the answers written there.
#ifndef MORVEX_TESTS_WALK_CASES_HPP
#define MORVEX_TESTS_WALK_CASES_HPP

#include <fstream>
#include <string>
#include <vector>

#include "morvex.h"

namespace morvex::test {

// Every answer of the CMorvex_toCompact / CMorvex_toCompactNext walk of `tag`, as addresses.
inline std::vector<const char*> sharedWalk(const char* tag) {
    std::vector<const char*> answers;
    for (const char* c = CMorvex_toCompact(tag); c != nullptr; c = CMorvex_toCompactNext()) {
        answers.push_back(c);
    }
    return answers;
}

inline std::vector<std::string> loadWalkInputs() {
    std::ifstream in(MORVEX_TEST_DATA_DIR "/walks.tsv");
    std::vector<std::string> inputs;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        inputs.push_back(line.substr(0, line.find('\t')));
    }
    return inputs;
}

}  // namespace morvex::test

#endif  // MORVEX_TESTS_WALK_CASES_HPP
