// Many threads walking the table at once with the reentrant searches, each on its own tags, give
// what the single-threaded walks give. Built as its own program so that it can run under
// ThreadSanitizer; it takes no lock of its own while the walks run.
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "morvex.h"
#include "walk_helpers.hpp"

namespace {

constexpr int kThreads = 24;

using Walk = std::vector<const char*>;

using morvex::test::sharedWalk;

Walk indexWalk(decltype(&CMorvex_findFrom) find, const char* tag) {
    return morvex::test::addresses(morvex::test::indexWalk(find, tag));
}

// The tags of every row, and a few prefixes whose walks are long.
std::vector<std::string> positionalTags() {
    std::vector<std::string> tags;
    for (std::int32_t i = 0; i < CMorvex_rowCount(); ++i)
        tags.emplace_back(CMorvex_rowPositional(i));
    for (const char* prefix : {"", "N", "NN", "V", "PS", "A", "C"}) tags.emplace_back(prefix);
    return tags;
}

// Runs `work(thread, tags)` on kThreads threads at once, thread t taking every kThreads-th tag
// from t on, and returns each tag's walk in the tags' order.
template <typename Work>
std::vector<Walk> walkOnThreads(const std::vector<std::string>& tags, Work work) {
    std::vector<std::vector<Walk>> perThread(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (std::size_t i = t; i < tags.size(); i += kThreads) {
                perThread[t].push_back(work(tags[i].c_str()));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<Walk> walks(tags.size());
    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t k = 0; k < perThread[t].size(); ++k)
            walks[t + k * kThreads] = perThread[t][k];
    }
    return walks;
}

TEST(Threads, ConcurrentSearchesAgreeWithTheSingleThreadedWalk) {
    const auto tags = positionalTags();
    std::vector<Walk> expected;
    for (const auto& tag : tags) expected.push_back(sharedWalk(tag.c_str()));

    // One more thread uses the shared-state walk meanwhile, as a host that serialises its own
    // walks would: the reentrant searches neither read nor change that state.
    std::vector<Walk> sharedMeanwhile;
    std::thread sharedWalker([&] {
        for (std::size_t i = 0; i < tags.size(); i += 7)
            sharedMeanwhile.push_back(sharedWalk(tags[i].c_str()));
    });
    const auto walks =
        walkOnThreads(tags, [](const char* tag) { return indexWalk(CMorvex_findFrom, tag); });
    sharedWalker.join();

    ASSERT_EQ(walks.size(), expected.size());
    std::size_t answers = 0;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(walks[i], expected[i]) << tags[i];
        answers += walks[i].size();
    }
    EXPECT_GT(answers, tags.size());
    for (std::size_t k = 0; k < sharedMeanwhile.size(); ++k) {
        EXPECT_EQ(sharedMeanwhile[k], expected[k * 7]) << tags[k * 7];
    }
}

TEST(Threads, ConcurrentReverseLookupsAgreeWithTheSingleThreadedOnes) {
    std::vector<std::string> compacts;
    for (std::int32_t i = 0; i < CMorvex_rowCount(); ++i)
        compacts.emplace_back(CMorvex_rowCompact(i));
    std::vector<Walk> expected;
    for (const auto& compact : compacts)
        expected.push_back(indexWalk(CMorvex_findPosFrom, compact.c_str()));

    const auto walks = walkOnThreads(
        compacts, [](const char* tag) { return indexWalk(CMorvex_findPosFrom, tag); });
    ASSERT_EQ(walks.size(), 1872u);
    for (std::size_t i = 0; i < compacts.size(); ++i) {
        EXPECT_EQ(walks[i], expected[i]) << compacts[i];
        EXPECT_EQ(walks[i].size(), compacts[i] == "CBP2" ? 2u : 1u) << compacts[i];
    }
}

}  // namespace
