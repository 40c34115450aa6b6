// The converter benchmark's driver: feeds files (or standard input) to a corpus converter and
// writes its output to standard output, as the command does, with nothing else around it.
//
//   morvex_convert_driver [--field N | --conllu] [--all] [--reverse] [--prefix] [--insert]
//                         [--misc KEY] [--unknown keep|empty|mark|error] [--jobs N]
//                         [--stats] [--in-memory N] [FILE...]
//
// Unknown tags are reported on standard error, the first ten of them, as a command would.
// --in-memory N reads the first file whole, converts it N times from memory with the output
// dropped, and prints the best time: the converter's own cost, without reading or writing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "morvex_convert.h"

namespace {

struct Run {
    std::vector<const char*> files;
    bool stats = false;
    int inMemory = 0;
    unsigned long long reported = 0;
};

int writeOut(void*, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(1, data, size);
        if (done <= 0) return 1;
        data += done;
        size -= static_cast<size_t>(done);
    }
    return 0;
}

int dropOut(void*, const char*, size_t) {
    return 0;
}

void report(void* context, int event, uint64_t input, uint64_t line, const char* tag, size_t shown,
            uint64_t size) {
    auto& run = *static_cast<Run*>(context);
    if (event != MORVEX_EVENT_UNKNOWN || run.reported++ >= 10) return;
    std::fprintf(stderr, "input %llu line %llu: no answer for %.*s (%llu bytes)\n",
                 static_cast<unsigned long long>(input), static_cast<unsigned long long>(line),
                 static_cast<int>(shown), tag, static_cast<unsigned long long>(size));
}

int check(int result, const char* what) {
    if (result < 0) {
        std::fprintf(stderr, "morvex_convert_driver: %s: %s\n", what,
                     CMorvexConverter_errorText(result));
        std::exit(2);
    }
    return result;
}

int unknownPolicy(const char* name) {
    if (std::strcmp(name, "keep") == 0) return MORVEX_UNKNOWN_KEEP;
    if (std::strcmp(name, "empty") == 0) return MORVEX_UNKNOWN_EMPTY;
    if (std::strcmp(name, "error") == 0) return MORVEX_UNKNOWN_ERROR;
    return MORVEX_UNKNOWN_MARK;
}

// A converter with the options of the command line; fills `run` with the rest of it.
CMorvexConverter* configure(int argc, char** argv, Run& run) {
    CMorvexConverter* converter = CMorvexConverter_create();
    if (converter == nullptr) std::exit(2);
    const auto set = [converter](int option, long long value, const char* what) {
        check(CMorvexConverter_setOption(converter, option, value), what);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--field") {
            set(MORVEX_OPTION_LAYOUT, MORVEX_LAYOUT_FIELD, "layout");
            set(MORVEX_OPTION_FIELD, std::atoll(value), "field");
            ++i;
        } else if (arg == "--conllu") {
            set(MORVEX_OPTION_LAYOUT, MORVEX_LAYOUT_CONLLU, "layout");
        } else if (arg == "--all") {
            set(MORVEX_OPTION_ALL, 1, "all");
        } else if (arg == "--reverse") {
            set(MORVEX_OPTION_REVERSE, 1, "reverse");
        } else if (arg == "--prefix") {
            set(MORVEX_OPTION_PREFIX, 1, "prefix");
        } else if (arg == "--insert") {
            set(MORVEX_OPTION_INSERT, 1, "insert");
        } else if (arg == "--misc") {
            check(CMorvexConverter_setText(converter, MORVEX_TEXT_MISC, value, std::strlen(value)),
                  "misc");
            ++i;
        } else if (arg == "--unknown") {
            set(MORVEX_OPTION_UNKNOWN, unknownPolicy(value), "unknown");
            ++i;
        } else if (arg == "--jobs") {
            set(MORVEX_OPTION_JOBS, std::atoll(value), "jobs");
            ++i;
        } else if (arg == "--in-memory") {
            run.inMemory = std::atoi(value);
            ++i;
        } else if (arg == "--stats") {
            run.stats = true;
        } else {
            run.files.push_back(argv[i]);
        }
    }
    check(CMorvexConverter_setEvents(converter, report, &run), "events");
    return converter;
}

// Converts the whole of `path` `runs` times from memory and prints the best time.
int timeInMemory(int argc, char** argv, const char* path, int runs) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return 2;
    std::vector<char> data;
    std::vector<char> chunk(std::size_t{1} << 20);
    for (std::size_t got; (got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0;)
        data.insert(data.end(), chunk.data(), chunk.data() + got);
    std::fclose(file);
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        Run run;
        CMorvexConverter* converter = configure(argc, argv, run);
        run.reported = 10;
        check(CMorvexConverter_setOutput(converter, dropOut, nullptr), "output");
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < data.size(); at += chunk.size()) {
            const std::size_t n = std::min(chunk.size(), data.size() - at);
            check(CMorvexConverter_feed(converter, data.data() + at, n), "feed");
        }
        check(CMorvexConverter_finish(converter), "finish");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
        CMorvexConverter_free(converter);
    }
    std::printf("%.3f s best of %d, %.0f MB/s\n", best, runs,
                static_cast<double>(data.size()) / best / 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Run run;
    CMorvexConverter* converter = configure(argc, argv, run);
    if (run.files.empty()) run.files.push_back("-");
    if (run.inMemory > 0) {
        CMorvexConverter_free(converter);
        return timeInMemory(argc, argv, run.files[0], run.inMemory);
    }
    check(CMorvexConverter_setOutput(converter, writeOut, nullptr), "output");
    // Read into a page-aligned buffer, as the command does: a read into memory 16 bytes past a
    // page (where malloc puts large blocks) copies several times slower on some processors.
    constexpr std::size_t kRead = std::size_t{1} << 20;
    std::vector<char> storage(kRead + 4096);
    char* const buffer =
        storage.data() + (4096 - reinterpret_cast<std::uintptr_t>(storage.data()) % 4096) % 4096;
    int result = MORVEX_OK;
    for (std::size_t f = 0; f < run.files.size() && result == MORVEX_OK; ++f) {
        if (f > 0) result = check(CMorvexConverter_nextInput(converter), "next input");
        const bool isStdin = std::strcmp(run.files[f], "-") == 0;
        std::FILE* file = isStdin ? stdin : std::fopen(run.files[f], "rb");
        if (file == nullptr) {
            std::perror(run.files[f]);
            return 2;
        }
        while (result == MORVEX_OK) {
            const ssize_t got = ::read(fileno(file), buffer, kRead);
            if (got <= 0) break;
            result =
                check(CMorvexConverter_feed(converter, buffer, static_cast<size_t>(got)), "feed");
            // A short read may mean a pipe that waits for more: what is done goes out first.
            if (result == MORVEX_OK && static_cast<size_t>(got) < kRead)
                result = check(CMorvexConverter_flush(converter), "flush");
        }
        if (!isStdin) std::fclose(file);
    }
    const int finished = CMorvexConverter_finish(converter);
    if (result == MORVEX_OK) result = check(finished, "finish");
    if (run.stats) {
        const char* names[] = {"lines",        "tokens",   "translated",     "unknown",
                               "without tag",  "distinct", "distinct exact", "unknown distinct",
                               "unknown kept", "inputs"};
        for (int which = MORVEX_COUNT_LINES; which <= MORVEX_COUNT_INPUTS; ++which)
            std::fprintf(stderr, "%s: %llu\n", names[which - 1],
                         static_cast<unsigned long long>(CMorvexConverter_count(converter, which)));
    }
    CMorvexConverter_free(converter);
    return result == MORVEX_STOPPED ? 1 : 0;
}
