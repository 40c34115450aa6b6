// The converter when memory or a thread cannot be had: the call that meets the failure and every
// later one return MORVEX_E_MEMORY or MORVEX_E_THREAD, what was written before it is the start of
// the output, and nothing ends the process, whether the failure comes on the caller's thread or
// in a worker. Allocations fail through this program's own operator new; threads fail under a
// limit of the address space in a child process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "morvex_convert.h"
#include "replaced_new.hpp"

namespace {

// While above 0, counts allocations down; the one that reaches 0 fails.
std::atomic<long> gCountdown{0};
// Every allocation on a thread other than gCaller fails.
std::atomic<bool> gFailOffCaller{false};
std::thread::id gCaller;

}  // namespace

void onAllocation(std::size_t) {
    if (gFailOffCaller.load() && std::this_thread::get_id() != gCaller) throw std::bad_alloc();
    if (gCountdown.load() > 0 && gCountdown.fetch_sub(1) == 1) throw std::bad_alloc();
}

namespace {

// Output gathered without allocating, so that only the converter's own allocations fail.
struct Sink {
    std::string output;
    std::size_t events = 0;
};

int MORVEX_CALL collect(void* context, const char* data, size_t size) {
    auto& sink = *static_cast<Sink*>(context);
    if (sink.output.size() + size > sink.output.capacity()) return 1;
    sink.output.append(data, size);
    return 0;
}

void MORVEX_CALL count(void* context, int, uint64_t, uint64_t, const char*, size_t, uint64_t) {
    ++static_cast<Sink*>(context)->events;
}

std::string corpus() {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += i % 9 == 0   ? "bad" + std::to_string(i % 400) + "\n"
                : i % 2 == 0 ? "NNFS1-----A----\n"
                             : "AAFS1----1A----\n";
    }
    return text;
}

struct Outcome {
    Sink sink;
    std::vector<int> results;  // of each call, in order
};

// Converts `input` in chunks with flushes, after `arm` has been called; nothing it does between
// arming and disarming may allocate but the converter.
template <typename Arm, typename Disarm>
Outcome convert(const std::string& input, int jobs, std::size_t capacity, Arm arm, Disarm disarm) {
    Outcome run;
    run.sink.output.reserve(capacity);
    run.results.reserve(64);
    CMorvexConverter* converter = CMorvexConverter_create();
    CMorvexConverter_setOption(converter, MORVEX_OPTION_JOBS, jobs);
    CMorvexConverter_setOption(converter, MORVEX_OPTION_ALL, 1);
    CMorvexConverter_setOutput(converter, collect, &run.sink);
    CMorvexConverter_setEvents(converter, count, &run.sink);
    arm();
    const std::size_t chunk = input.size() / 7 + 1;
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        const std::size_t size = std::min(chunk, input.size() - at);
        run.results.push_back(CMorvexConverter_feed(converter, input.data() + at, size));
        if (at % (3 * chunk) == 0) run.results.push_back(CMorvexConverter_flush(converter));
    }
    run.results.push_back(CMorvexConverter_nextInput(converter));
    run.results.push_back(CMorvexConverter_feed(converter, input.data(), chunk));
    run.results.push_back(CMorvexConverter_finish(converter));
    disarm();
    // Counts and the unknown tags can still be read.
    CMorvexConverter_count(converter, MORVEX_COUNT_LINES);
    CMorvexConverter_unknownTag(converter, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    CMorvexConverter_free(converter);
    return run;
}

// Results are MORVEX_OK until the first failure, and that failure from then on.
void expectFailureSticks(const std::vector<int>& results, int failure) {
    std::size_t first = 0;
    while (first < results.size() && results[first] == MORVEX_OK) ++first;
    ASSERT_LT(first, results.size()) << "no call failed";
    for (std::size_t i = first; i < results.size(); ++i)
        EXPECT_EQ(results[i], failure) << "call " << i << " of " << results.size();
}

// The n-th allocation after the first feed fails, for every n until a run meets no failure:
// every allocation of a run, on the caller's thread or in a worker, fails once.
TEST(FailureTest, EachAllocationFailsInTurn) {
    gCaller = std::this_thread::get_id();
    const std::string input = corpus();
    for (const int jobs : {1, 3}) {
        const auto none = [] {};
        const Outcome whole = convert(input, jobs, 4 * input.size(), none, none);
        ASSERT_EQ(whole.results, std::vector<int>(whole.results.size(), MORVEX_OK));
        bool finished = false;
        long n = 1;
        for (; n < 20000 && !finished; ++n) {
            long left = 0;
            const Outcome run = convert(
                input, jobs, 4 * input.size(), [n] { gCountdown = n; },
                [&left] { left = gCountdown.exchange(0); });
            SCOPED_TRACE("jobs " + std::to_string(jobs) + ", allocation " + std::to_string(n));
            EXPECT_EQ(whole.sink.output.compare(0, run.sink.output.size(), run.sink.output), 0)
                << "the output is not the start of the whole output";
            if (left > 0) {
                // Every allocation of the run was made: it must be the whole run.
                EXPECT_EQ(run.results, whole.results);
                EXPECT_EQ(run.sink.output, whole.sink.output);
                finished = true;
            } else {
                expectFailureSticks(run.results, MORVEX_E_MEMORY);
            }
        }
        EXPECT_TRUE(finished) << "still failing after " << n << " allocations";
        EXPECT_GT(n, 10) << "jobs " << jobs;
    }
}

// Every allocation of the worker threads fails: the caller gets MORVEX_E_MEMORY, and the
// process goes on.
TEST(FailureTest, WorkersWithoutMemory) {
    gCaller = std::this_thread::get_id();
    const std::string input = corpus();
    for (const int jobs : {2, 4}) {
        const Outcome run = convert(
            input, jobs, 4 * input.size(), [] { gFailOffCaller = true; },
            [] { gFailOffCaller = false; });
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        expectFailureSticks(run.results, MORVEX_E_MEMORY);
        EXPECT_EQ(run.sink.output, "");
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// With too little address space left for a thread's stack, threads cannot be started: the first
// feed returns MORVEX_E_THREAD, and so does every call after it.
TEST(FailureTest, ThreadsCannotStart) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime needs address space of its own";
    const std::string input = corpus();
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // Room for some megabytes of heap, not for 64 thread stacks of megabytes each (the
        // C library may keep a few stacks of threads that have ended, for reuse).
        const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (24 << 20);
        const rlimit space{limit, limit};
        if (setrlimit(RLIMIT_AS, &space) != 0) _exit(3);
        Sink sink;
        sink.output.reserve(1 << 16);
        CMorvexConverter* converter = CMorvexConverter_create();
        CMorvexConverter_setOption(converter, MORVEX_OPTION_JOBS, 64);
        CMorvexConverter_setOutput(converter, collect, &sink);
        const int fed = CMorvexConverter_feed(converter, input.data(), 1000);
        const int flushed = CMorvexConverter_flush(converter);
        const int finished = CMorvexConverter_finish(converter);
        CMorvexConverter_free(converter);
        std::printf("%d %d %d %zu\n", fed, flushed, finished, sink.output.size());
        std::fflush(stdout);
        const bool ok = fed == MORVEX_E_THREAD && flushed == MORVEX_E_THREAD &&
                        finished == MORVEX_E_THREAD && sink.output.empty();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "results: feed, flush, finish, output size above";
}

}  // namespace
