// The table lives in read-only memory: writing through any pointer the library hands out faults
// instead of corrupting the rows every later search reads.
#include <gtest/gtest.h>

#include <csignal>

#include "morvex.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MORVEX_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVEX_SANITIZED 1
#endif

namespace {

void writeThrough(const char* p) {
    *const_cast<volatile char*>(p) = 'W';
}

TEST(ReadOnlyTable, WritingThroughAReturnedTagFaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int32_t row = -1;
    const struct {
        const char* what;
        const char* pointer;
    } returned[] = {
        {"toCompact", CMorvex_toCompact("NNFS1-----A----")},
        {"findFrom", CMorvex_findFrom("Cn-P2", 0, &row)},
        {"findPosFrom", CMorvex_findPosFrom("CBP2", 729, &row)},
        {"rowPositional", CMorvex_rowPositional(0)},
        {"rowCompact", CMorvex_rowCompact(CMorvex_rowCount() - 1)},
    };
    int checked = 0;
    for (const auto& r : returned) {
        SCOPED_TRACE(r.what);
        ASSERT_NE(r.pointer, nullptr);
#if defined(MORVEX_SANITIZED)
        // The sanitizer's own handler reports the fault and ends the process.
        EXPECT_DEATH(writeThrough(r.pointer), "SEGV");
#else
        EXPECT_EXIT(writeThrough(r.pointer), testing::KilledBySignal(SIGSEGV), "");
#endif
        ++checked;
    }
    EXPECT_EQ(checked, 5);
}

}  // namespace
