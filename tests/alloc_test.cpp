// No call of the library or of its C++ header allocates: every operator new and malloc made by
// this process is counted while many walks run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "morvex.h"
#include "morvex.hpp"
#include "replaced_new.hpp"
#include "table/tag_table.hpp"

namespace {
std::atomic<long> gAllocations{0};
}  // namespace

void onAllocation(std::size_t) {
    ++gAllocations;
}

#if defined(__GLIBC__)
// Calls to malloc from the library's objects are routed here by the linker (--wrap).
extern "C" void* __real_malloc(std::size_t);
extern "C" void* __wrap_malloc(std::size_t size) {
    ++gAllocations;
    return __real_malloc(size);
}
#endif

namespace {

TEST(Allocation, NoCallAllocates) {
    const std::string inputs[] = {"", "N", "NNFS1-----A----", "Cn-P2----------", "PS",
                                  std::string(10000, 'A'), "nothing matches"};
    long answers = 0;
    const long before = gAllocations.load();
    for (int round = 0; round < 20; ++round) {
        for (const auto& input : inputs) {
            for (const char* c = CMorvex_toCompact(input.c_str()); c != nullptr;
                 c = CMorvex_toCompactNext()) {
                ++answers;
            }
            CMorvex_toPos(input.c_str());
            for (std::int32_t row = -1; CMorvex_findFrom(input.c_str(), row + 1, &row);) ++answers;
            CMorvex_findPosFrom(input.c_str(), 0, nullptr);
            for (std::string_view c : morvex::compactTags(input)) answers += c.empty() ? 0 : 1;
            answers += morvex::findPositional(input).has_value() ? 1 : 0;
        }
        CMorvex_toCompact(nullptr);
        CMorvex_toCompactNext();
    }
    const long after = gAllocations.load();
    EXPECT_EQ(after - before, 0);
    EXPECT_GT(answers, 3 * 20 * morvex::internal::kRowCount);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
