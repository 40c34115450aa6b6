// The converter benchmark's driver: feeds files (or standard input) to a corpus converter and
// writes its output to standard output, as the command does, with nothing else around it.
//
//   morvex_convert_driver [--field N | --conllu] [--all] [--reverse] [--prefix] [--insert]
//                         [--misc KEY] [--unknown keep|empty|mark|error] [--jobs N]
//                         [--stats] [FILE...]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "morvex_convert.h"

namespace {

int writeOut(void*, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(1, data, size);
        if (done <= 0) return 1;
        data += done;
        size -= static_cast<size_t>(done);
    }
    return 0;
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

}  // namespace

int main(int argc, char** argv) {
    CMorvexConverter* converter = CMorvexConverter_create();
    if (converter == nullptr) return 2;
    std::vector<const char*> files;
    bool stats = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--field") {
            check(CMorvexConverter_setOption(converter, MORVEX_OPTION_LAYOUT, MORVEX_LAYOUT_FIELD),
                  "layout");
            check(CMorvexConverter_setOption(converter, MORVEX_OPTION_FIELD, std::atoll(value)),
                  "field");
            ++i;
        } else if (arg == "--conllu") {
            check(CMorvexConverter_setOption(converter, MORVEX_OPTION_LAYOUT, MORVEX_LAYOUT_CONLLU),
                  "layout");
        } else if (arg == "--all") {
            check(CMorvexConverter_setOption(converter, MORVEX_OPTION_ALL, 1), "all");
        } else if (arg == "--reverse") {
            check(CMorvexConverter_setOption(converter, MORVEX_OPTION_REVERSE, 1), "reverse");
        } else if (arg == "--prefix") {
            check(CMorvexConverter_setOption(converter, MORVEX_OPTION_PREFIX, 1), "prefix");
        } else if (arg == "--insert") {
            check(CMorvexConverter_setOption(converter, MORVEX_OPTION_INSERT, 1), "insert");
        } else if (arg == "--misc") {
            check(CMorvexConverter_setText(converter, MORVEX_TEXT_MISC, value, std::strlen(value)),
                  "misc");
            ++i;
        } else if (arg == "--unknown") {
            check(
                CMorvexConverter_setOption(converter, MORVEX_OPTION_UNKNOWN, unknownPolicy(value)),
                "unknown");
            ++i;
        } else if (arg == "--jobs") {
            check(CMorvexConverter_setOption(converter, MORVEX_OPTION_JOBS, std::atoll(value)),
                  "jobs");
            ++i;
        } else if (arg == "--stats") {
            stats = true;
        } else {
            files.push_back(argv[i]);
        }
    }
    check(CMorvexConverter_setOutput(converter, writeOut, nullptr), "output");
    if (files.empty()) files.push_back("-");
    std::vector<char> buffer(std::size_t{1} << 20);
    int result = MORVEX_OK;
    for (std::size_t f = 0; f < files.size() && result == MORVEX_OK; ++f) {
        if (f > 0) result = check(CMorvexConverter_nextInput(converter), "next input");
        std::FILE* file = std::strcmp(files[f], "-") == 0 ? stdin : std::fopen(files[f], "rb");
        if (file == nullptr) {
            std::perror(files[f]);
            return 2;
        }
        for (;;) {
            const ssize_t got = ::read(fileno(file), buffer.data(), buffer.size());
            if (got <= 0) break;
            result = check(
                CMorvexConverter_feed(converter, buffer.data(), static_cast<size_t>(got)), "feed");
            if (result != MORVEX_OK) break;
            if (static_cast<size_t>(got) < buffer.size())
                result = check(CMorvexConverter_flush(converter), "flush");
            if (result != MORVEX_OK) break;
        }
        if (file != stdin) std::fclose(file);
    }
    const int finished = CMorvexConverter_finish(converter);
    if (result == MORVEX_OK) result = check(finished, "finish");
    if (stats) {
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
