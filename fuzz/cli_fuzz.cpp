// Feeds arbitrary bytes, as one input file, to the command's line handling and checks what comes
// out: as many newlines as went in, and for whole-line tags each line equal to its translation
// found here through the C interface, apart from the command's cache.
//
// Input: one options byte, then the file.
//   bits 0-1  layout: whole line, tab-separated field, CoNLL-U (3 reads as whole line)
//   bit  2    --all          bit 3  --reverse
//   bits 4-5  unknown tags: keep, empty, mark (3 reads as mark)
//   bits 6-7  the tag column, 1 to 4
// The converters persist from one input to the next, so their caches carry answers across inputs
// as they carry them across the files of one run.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {
std::FILE* gCommandOut = nullptr;
}  // namespace

// The command's sources, with their standard output sent to the harness's stream and their main
// renamed so it does not clash with libFuzzer's.
#undef stdout
#define stdout gCommandOut
#define main morvex_cli_main
#include "../cli/main.cpp"
#undef main
#undef stdout

namespace {

using morvex::cli::Layout;
using morvex::cli::Options;
using morvex::cli::UnknownPolicy;

[[noreturn]] void fail(const char* what, const std::string& expected, const std::string& got) {
    std::fprintf(stderr, "cli_fuzz: %s\n  expected %zu bytes: ", what, expected.size());
    for (unsigned char c : expected)
        std::fprintf(stderr, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
    std::fprintf(stderr, "\n  got %zu bytes:      ", got.size());
    for (unsigned char c : got) std::fprintf(stderr, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

// The answer for one tag, or false when it has none: every answer of the walk when `all` is set.
bool answerFor(const std::string& tag, bool all, bool reverse, const std::string& separator,
               std::string& answer) {
    if (tag.size() > 15 || tag.find('\0') != std::string::npos) return false;
    const auto find = reverse ? CMorvex_findPosFrom : CMorvex_findFrom;
    int32_t row = -1;
    const char* text = find(tag.c_str(), 0, &row);
    if (text == nullptr) return false;
    answer = text;
    while (all && (text = find(tag.c_str(), row + 1, &row)) != nullptr) {
        answer += separator;
        answer += text;
    }
    return true;
}

// What the command writes for `file` when the whole line is the tag.
std::string expectedWholeLines(const std::string& file, const Options& options) {
    std::string out;
    std::size_t begin = 0;
    while (begin < file.size()) {
        const std::size_t newline = file.find('\n', begin);
        const std::size_t end = newline == std::string::npos ? file.size() : newline + 1;
        std::size_t textEnd = newline == std::string::npos ? end : newline;
        std::size_t text = begin;
        if (begin == 0 && file.compare(0, 3, "\xEF\xBB\xBF") == 0 && textEnd >= 3) text = 3;
        if (textEnd > text && file[textEnd - 1] == '\r') --textEnd;
        const std::string tag = file.substr(text, textEnd - text);
        std::string answer;
        if (tag.empty()) {
            out.append(file, begin, end - begin);
        } else if (answerFor(tag, options.all, options.reverse, options.separator, answer)) {
            out.append(file, begin, text - begin)
                .append(answer)
                .append(file, textEnd, end - textEnd);
        } else if (options.unknown == UnknownPolicy::Keep) {
            out.append(file, begin, end - begin);
        } else {
            out.append(file, begin, text - begin)
                .append(options.unknown == UnknownPolicy::Mark ? options.mark : "")
                .append(file, textEnd, end - textEnd);
        }
        begin = end;
    }
    return out;
}

std::size_t newlines(const std::string& text) {
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

struct Command {
    Options options;
    morvex::cli::Output output;
    std::unique_ptr<morvex::cli::Converter> converter;
};

Command gCommands[12];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned bits = data[0];
    const int layout = static_cast<int>(bits & 3) % 3;
    const bool all = (bits & 4) != 0;
    const bool reverse = (bits & 8) != 0;
    Command& command = gCommands[layout * 4 + (all ? 2 : 0) + (reverse ? 1 : 0)];
    Options& options = command.options;
    if (!command.converter) {
        options.layout = layout == 0   ? Layout::WholeLine
                         : layout == 1 ? Layout::Field
                                       : Layout::Conllu;
        options.all = all;
        options.reverse = reverse;
        // Unknown tags are counted, not reported: a report per input would flood the fuzzer's log.
        options.maxErrors = 0;
        command.converter = std::make_unique<morvex::cli::Converter>(options, command.output);
    }
    const unsigned unknown = (bits >> 4) & 3;
    options.unknown = unknown == 0   ? UnknownPolicy::Keep
                      : unknown == 1 ? UnknownPolicy::Empty
                                     : UnknownPolicy::Mark;
    options.field = static_cast<int>(bits >> 6) + 1;

    const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    // The command reads through the file descriptor: the input goes into an anonymous file.
    const int fd = memfd_create("cli_fuzz", 0);
    if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()) ||
        lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    std::FILE* in = fdopen(fd, "rb");
    char* written = nullptr;
    std::size_t writtenSize = 0;
    gCommandOut = open_memstream(&written, &writtenSize);
    if (in == nullptr || gCommandOut == nullptr) std::abort();
    static const std::string name = "fuzz-input";
    bool readFailed = false;
    if (!command.converter->convert(in, name, readFailed) || readFailed)
        fail("stopped early", file, "");
    command.output.finish();
    std::fclose(in);
    std::fclose(gCommandOut);
    gCommandOut = nullptr;
    const std::string out(written, writtenSize);
    std::free(written);

    // Every newline read is written, and nothing is written after the last one read. (A last line
    // without a newline may come out empty: --unknown=empty on an unknown tag.)
    if (newlines(out) != newlines(file)) fail("newline count differs", file, out);
    if ((file.empty() || file.back() == '\n') && !out.empty() && out.back() != '\n')
        fail("text after the last newline", file, out);
    if (options.layout == Layout::WholeLine) {
        const std::string expected = expectedWholeLines(file, options);
        if (out != expected) fail("translation differs", expected, out);
    }
    return 0;
}
