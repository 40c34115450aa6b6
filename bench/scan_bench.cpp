// The library's searches beside a straightforward scan written here over the same table: for each
// row from the start row, each character of the input through small functions that read like the
// matching rule. The full scans also run on each of the engine's row scans this processor runs,
// and beside the floor of a scan that reads four columns: a loop that only loads 4 x 1872 bytes.
// The converter's passes that mark tabs and newlines are timed against the plain loop.
// The run ends with the ratios of the pairs, from the medians when repetitions are asked for (CPU
// time, so that time spent descheduled on a busy machine counts for neither side).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "convert/scan.hpp"
#include "engine/row_scan.hpp"
#include "morvex.h"

#if defined(MORVEX_SCAN_AVX2)
#include <immintrin.h>
#endif

namespace {

// ---- The straightforward scan -------------------------------------------------------------

constexpr int kFieldWidth = MORVEX_MAX_TAG_LENGTH + 1;

struct Row {
    char positional[kFieldWidth];
    char compact[kFieldWidth];
};

// The library's rows in table order, copied through its interface.
std::vector<Row> gRows;

void copyTable() {
    gRows.resize(static_cast<std::size_t>(CMorvex_rowCount()));
    for (std::size_t i = 0; i < gRows.size(); ++i) {
        // Both fields have this width in the library's table too.
        const auto row = static_cast<int32_t>(i);
        std::memcpy(gRows[i].positional, CMorvex_rowPositional(row), kFieldWidth);
        std::memcpy(gRows[i].compact, CMorvex_rowCompact(row), kFieldWidth);
    }
}

bool inGroup(char inputChar, char rowChar, char groupLetter, const char* members) {
    return rowChar == groupLetter && std::strchr(members, inputChar) != nullptr;
}

bool matchWildcard(int index, char inputChar, char rowChar) {
    if (rowChar == 'X') return true;
    if (index != 2) return false;
    return inGroup(inputChar, rowChar, 'Y', "MI") || inGroup(inputChar, rowChar, 'Z', "MIN") ||
           inGroup(inputChar, rowChar, 'T', "IF") || inGroup(inputChar, rowChar, 'H', "FN") ||
           inGroup(inputChar, rowChar, 'Q', "FN");
}

bool matchChar(int index, char inputChar, char rowChar) {
    return inputChar == rowChar || rowChar == '-' || matchWildcard(index, inputChar, rowChar);
}

bool matchRow(const char* input, int length, const Row& row) {
    for (int k = 0; k < length; ++k) {
        if (!matchChar(k, input[k], row.positional[k])) return false;
    }
    return true;
}

// For each row: the input's length, then the row's characters. Nothing in the loop writes, so
// g++ and clang measure the length once, before the loop, as the library does.
int baselineFind(const char* input, int start) {
    const int rows = static_cast<int>(gRows.size());
    for (int i = start; i < rows; ++i) {
        const int length = static_cast<int>(strnlen(input, kFieldWidth));
        if (length > MORVEX_MAX_TAG_LENGTH) return -1;
        if (matchRow(input, length, gRows[i])) return i;
    }
    return -1;
}

const char* baselineCompact(const char* input, int start) {
    const int row = baselineFind(input, start);
    return row < 0 ? nullptr : gRows[static_cast<std::size_t>(row)].compact;
}

// ---- The floor --------------------------------------------------------------------------------

// Four columns of one byte per row, as many as the screened scans read.
std::vector<unsigned char> gColumns;

// Loads every byte of the four columns once, with the widest loads the build has, into one
// accumulator per column, so that the loads wait for nothing but each other: what a scan of four
// columns cannot beat. Folding them into one result keeps every load in.
#if defined(MORVEX_SCAN_AVX2)
__attribute__((target("avx2"))) unsigned readColumnsAvx2() {
    const std::size_t rows = gRows.size();
    const unsigned char* column = gColumns.data();
    const std::size_t stride = rows + 32;
    __m256i a = _mm256_setzero_si256();
    __m256i b = a;
    __m256i c = a;
    __m256i d = a;
    for (std::size_t i = 0; i < rows; i += 32) {
        const auto* at = column + i;
        a = _mm256_or_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
        b = _mm256_or_si256(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + stride)));
        c = _mm256_or_si256(c,
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2 * stride)));
        d = _mm256_or_si256(d,
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 3 * stride)));
    }
    const __m256i all = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    return static_cast<unsigned>(_mm256_movemask_epi8(all));
}
#endif

using ReadColumns = unsigned (*)();

unsigned readColumnsPlain() {
    unsigned all = 0;
    for (const unsigned char c : gColumns) all |= c;
    return all;
}

ReadColumns readColumns() {
#if defined(MORVEX_SCAN_AVX2)
    if (__builtin_cpu_supports("avx2")) return readColumnsAvx2;
#endif
    return readColumnsPlain;
}

// ---- Inputs ---------------------------------------------------------------------------------

// A corpus-like stream: the table's own positional tags, drawn with a Zipf-like frequency (the
// tag of rank r weighs 1 / r) over a fixed shuffle of the rows, so that a few tags are common,
// most are rare, and the common ones stand anywhere in the table.
std::vector<std::string> corpusTags() {
    constexpr std::size_t kTags = 4096;
    std::mt19937 random(7);
    std::vector<std::size_t> byRank(gRows.size());
    std::iota(byRank.begin(), byRank.end(), std::size_t{0});
    std::shuffle(byRank.begin(), byRank.end(), random);
    std::vector<double> weights(gRows.size());
    for (std::size_t r = 0; r < weights.size(); ++r) weights[r] = 1.0 / static_cast<double>(r + 1);
    std::discrete_distribution<std::size_t> rank(weights.begin(), weights.end());
    std::vector<std::string> tags;
    for (std::size_t i = 0; i < kTags; ++i) {
        tags.emplace_back(gRows[byRank[rank(random)]].positional);
    }
    return tags;
}

std::vector<std::string> gCorpus;

// 15 characters that no row accepts: a noun tag with an unknown subtype, refused at position 2
// by the noun rows and at position 1 by all others, so every row is visited.
constexpr const char* kRefusedTag = "NXFS1-----A----";

// 15 characters that no row accepts either, from the largest family (354 rows begin with "AA"):
// its rows all pass the first two positions, and those of feminine singular nominative in the
// first degree are refused only at the negation, position 11.
constexpr const char* kLateRefusedTag = "AAFS1----1Q----";

struct WalkCase {
    const char* name;
    const char* tag;
};

// Every row, one family and its wildcard rows, and the largest first letter.
constexpr WalkCase kWalks[] = {{"c_walk_empty", ""}, {"c_walk_N", "N"}, {"c_walk_P", "P"}};

// ---- Benchmarks -----------------------------------------------------------------------------

template <typename Find>
void corpus(benchmark::State& state, Find find) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find(gCorpus[i++ & (gCorpus.size() - 1)].c_str()));
    }
    state.SetItemsProcessed(state.iterations());
}

template <typename Find>
void single(benchmark::State& state, const char* tag, Find find) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(find(tag));
    }
}

int libraryWalk(const char* tag) {
    int answers = 0;
    for (const char* c = CMorvex_toCompact(tag); c != nullptr; c = CMorvex_toCompactNext()) {
        benchmark::DoNotOptimize(c);
        ++answers;
    }
    return answers;
}

int baselineWalk(const char* tag) {
    int answers = 0;
    for (int row = baselineFind(tag, 0); row >= 0; row = baselineFind(tag, row + 1)) {
        benchmark::DoNotOptimize(gRows[static_cast<std::size_t>(row)].compact);
        ++answers;
    }
    return answers;
}

int libraryReentrantWalk(const char* tag) {
    int answers = 0;
    int32_t row = -1;
    for (const char* c = CMorvex_findFrom(tag, 0, &row); c != nullptr;
         c = CMorvex_findFrom(tag, row + 1, &row)) {
        benchmark::DoNotOptimize(c);
        ++answers;
    }
    return answers;
}

void walk(benchmark::State& state, const char* tag, int (*walkFn)(const char*)) {
    int answers = 0;
    for (auto _ : state) {
        answers = walkFn(tag);
        benchmark::DoNotOptimize(answers);
    }
    state.counters["answers"] = answers;
}

// One of the engine's row scans on one tag from row 0, as findRow runs it after the first row.
void engineScan(benchmark::State& state, const char* tag, morvex::internal::scan::Scan find) {
    const int length = static_cast<int>(std::strlen(tag));
    for (auto _ : state) {
        benchmark::DoNotOptimize(find(tag, length, 0));
    }
}

// One of the passes that mark tabs and newlines, over 64 KiB of vertical lines (the most the
// line code marks at once).
void markPass(benchmark::State& state, const morvex::internal::MarkPass& pass) {
    std::string text;
    while (text.size() < (std::size_t{1} << 16)) text += "kočka\tkočka\tNNFS1-----A----\n";
    text.resize(std::size_t{1} << 16);
    const std::size_t words = text.size() / 64;
    std::vector<std::uint64_t> any(words), newlines(words);
    for (auto _ : state) {
        pass.mark(text.data(), words, any.data(), newlines.data());
        benchmark::DoNotOptimize(any.data());
        benchmark::DoNotOptimize(newlines.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void registerAll() {
    const auto library = [](const char* tag) { return CMorvex_toCompact(tag); };
    const auto baseline = [](const char* tag) { return baselineCompact(tag, 0); };
    benchmark::RegisterBenchmark("a_corpus/library",
                                 [=](benchmark::State& s) { corpus(s, library); });
    benchmark::RegisterBenchmark("a_corpus/baseline",
                                 [=](benchmark::State& s) { corpus(s, baseline); });
    benchmark::RegisterBenchmark("b_full_scan/library",
                                 [=](benchmark::State& s) { single(s, kRefusedTag, library); });
    benchmark::RegisterBenchmark("b_full_scan/baseline",
                                 [=](benchmark::State& s) { single(s, kRefusedTag, baseline); });
    benchmark::RegisterBenchmark("b_late_refusal/library",
                                 [=](benchmark::State& s) { single(s, kLateRefusedTag, library); });
    benchmark::RegisterBenchmark("b_late_refusal/baseline", [=](benchmark::State& s) {
        single(s, kLateRefusedTag, baseline);
    });
    for (const auto& path : morvex::internal::scan::paths()) {
        const std::string name = path.name;
        const auto find = path.find;
        benchmark::RegisterBenchmark(("b_full_scan/" + name).c_str(), [=](benchmark::State& s) {
            engineScan(s, kRefusedTag, find);
        });
        benchmark::RegisterBenchmark(("b_late_refusal/" + name).c_str(), [=](benchmark::State& s) {
            engineScan(s, kLateRefusedTag, find);
        });
    }
    benchmark::RegisterBenchmark("b_full_scan/floor", [](benchmark::State& s) {
        const ReadColumns read = readColumns();
        for (auto _ : s) benchmark::DoNotOptimize(read());
    });
    for (const WalkCase& w : kWalks) {
        const std::string name = w.name;
        const char* tag = w.tag;
        benchmark::RegisterBenchmark((name + "/library").c_str(),
                                     [=](benchmark::State& s) { walk(s, tag, libraryWalk); });
        benchmark::RegisterBenchmark((name + "/baseline").c_str(),
                                     [=](benchmark::State& s) { walk(s, tag, baselineWalk); });
    }
    for (const auto& pass : morvex::internal::markPasses()) {
        benchmark::RegisterBenchmark((std::string("e_mark/") + pass.name).c_str(),
                                     [&pass](benchmark::State& s) { markPass(s, pass); });
    }
    // The reentrant search: every answer of each corpus tag, each step passing the row found + 1.
    benchmark::RegisterBenchmark("d_find_from/library",
                                 [](benchmark::State& s) { corpus(s, libraryReentrantWalk); });
    benchmark::RegisterBenchmark("d_find_from/baseline",
                                 [](benchmark::State& s) { corpus(s, baselineWalk); });
}

// ---- Ratios ---------------------------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") m_medians[name] = run.GetAdjustedCPUTime();
            } else {
                m_times[name].push_back(run.GetAdjustedCPUTime());
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nratios (CPU time, median of the repetitions):\n");
        speedup("a_corpus", "(a) corpus mix, baseline / library      (target >= 6)");
        speedup("b_full_scan", "(b) full scan, baseline / library       (target >= 6)");
        speedup("b_late_refusal", "    late refusal, baseline / library");
        // The target holds for the scan the library uses, the last one listed.
        const double floor = time("b_full_scan/floor");
        const auto paths = morvex::internal::scan::paths();
        for (const auto& path : paths) {
            const double scan = time(std::string("b_full_scan/") + path.name);
            if (floor > 0 && scan > 0) {
                std::printf("    full scan by %-8s / reading its columns    %6.2f%s\n", path.name,
                            scan / floor, &path == &paths.back() ? "  (target <= 2)" : "");
            }
        }
        for (const WalkCase& w : kWalks) {
            const std::string name = w.name;
            const double walkTime = time(name + "/library");
            const double libraryScan = time("b_full_scan/library");
            const double baselineScan = time("b_full_scan/baseline");
            if (walkTime > 0 && libraryScan > 0 && baselineScan > 0) {
                std::printf("(c) %-14s / straightforward full scan %6.2f  (target <= 1.5)\n",
                            w.name, walkTime / baselineScan);
                std::printf("    %-14s / library full scan         %6.2f\n", w.name,
                            walkTime / libraryScan);
            }
            speedup(name, "    walk, baseline / library");
        }
        speedup("d_find_from", "(d) reentrant walks, baseline / library");
        const auto passes = morvex::internal::markPasses();
        const double plainMark = time("e_mark/plain");
        for (const auto& pass : passes) {
            const double mark = time(std::string("e_mark/") + pass.name);
            if (plainMark > 0 && mark > 0)
                std::printf("(e) marking tabs and newlines, plain / %-6s %6.2f\n", pass.name,
                            plainMark / mark);
        }
        std::fflush(stdout);
    }

private:
    double time(const std::string& name) {
        if (const auto m = m_medians.find(name); m != m_medians.end()) return m->second;
        auto& times = m_times[name];
        if (times.empty()) return 0;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    void speedup(const std::string& pair, const char* label) {
        const double base = time(pair + "/baseline");
        const double lib = time(pair + "/library");
        if (base > 0 && lib > 0) {
            std::printf("%-46s %6.2f  (%s)\n", label, base / lib, pair.c_str());
        }
    }

    std::map<std::string, double> m_medians;
    std::map<std::string, std::vector<double>> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    copyTable();
    gColumns.assign(4 * (gRows.size() + 32), 0);
    gCorpus = corpusTags();
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
