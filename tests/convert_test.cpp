// The corpus converter: a table of line rules run through the C interface, the same output,
// events and counts however the input is cut (into feeds and into blocks), and the result codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "convert/converter.hpp"
#include "convert/line_converter.hpp"
#include "morvex_convert.h"

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <pthread.h>
#endif

namespace {

using namespace std::string_literals;

// One numeric option, as handed to CMorvexConverter_setOption. A list of these keeps its order,
// and `configured` applies them in that order.
struct Setting {
    int option;
    std::int64_t value;
};

// One text option, as handed to CMorvexConverter_setText. The value goes over as data and size, so
// an empty string is a real value and differs from not setting the option at all; the cases with
// an empty mark depend on this.
struct Text {
    int option;
    std::string value;
};

// What a run is configured with. Both members default to empty, so a case can write `{}` for the
// defaults or give the numeric settings alone. `configured` applies all settings before all texts.
struct Options {
    std::vector<Setting> settings = {};
    std::vector<Text> texts = {};
};

// Everything a run shows: output, events, counts and the final result.
struct Outcome {
    // The bytes passed to the output callback, joined in the order of the calls. Where one call
    // ended and the next began is not kept, because it depends on the cutting.
    std::string output;
    // One string for each event, in the form `note` gives it, for example "U 0:3 foo 3".
    std::vector<std::string> events;
    // Filled from MORVEX_COUNT_LINES up to MORVEX_COUNT_INPUTS, so the count numbered `which`
    // stands at index `which - 1`. That is why the tests subtract one from the constants.
    std::vector<std::uint64_t> counts;
    // The first result other than MORVEX_OK that a call gave, or the result of finish when there
    // was none.
    int result = MORVEX_OK;

    // Compares every member, so a single EXPECT_EQ of two outcomes covers output, events, counts
    // and result together.
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this function by its name and argument type and uses it when a comparison of
// outcomes fails. It prints sizes in place of contents, as the output of the larger corpora would
// flood the log.
void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << "result " << outcome.result << ", counts";
    for (const std::uint64_t count : outcome.counts) *out << " " << count;
    *out << ", " << outcome.events.size() << " events, output of " << outcome.output.size()
         << " bytes";
}

// Joins the events with one on each line, so that a failed comparison is reported as a comparison
// of text and not of two vectors.
std::string show(const std::vector<std::string>& events) {
    std::string text;
    for (const std::string& e : events) text += e + "\n";
    return text;
}

// The output callback of most tests; `context` is the Outcome being filled. It appends by size, so
// NUL bytes in the output are kept, and it returns 0 to say the write went well.
int collect(void* context, const char* data, size_t size) {
    static_cast<Outcome*>(context)->output.append(data, size);
    return 0;
}

// The event callback; `context` is the Outcome. An unknown tag gives "U input:line head size", and
// any other event "C input:line" followed by its size. Inputs count from 0 and lines from 1, so "U
// 1:2 ... 100" is the second line of the second input, with a tag of 100 bytes.
void note(void* context, int event, uint64_t input, uint64_t line, const char* tag, size_t shown,
          uint64_t size) {
    std::string text = (event == MORVEX_EVENT_UNKNOWN ? "U " : "C ") + std::to_string(input) + ":" +
                       std::to_string(line) + " ";
    // Events without a tag pass null here and leave the head out, as in "C 0:5 3". The head is
    // built from `shown` bytes, not up to a NUL, so a tag holding a NUL byte is noted whole.
    if (tag != nullptr) text += std::string(tag, shown) + " ";
    text += std::to_string(size);
    static_cast<Outcome*>(context)->events.push_back(text);
}

// How the input reaches the converter: feeds of `chunk` bytes (0: random sizes up to `longest`,
// with random flushes; by default each input in one feed), over blocks of `block` bytes (0: the
// default).
struct Cutting {
    // The default is the largest size_t, which `convert` cuts down to what is left of the input,
    // so each input goes over in a single feed.
    std::size_t chunk = ~std::size_t{0};
    std::size_t block = 0;
    // Seeds the one generator behind feed sizes, flushes and the choice of lent feeds, so a
    // failing run can be repeated from the values in its message.
    unsigned seed = 0;
    std::size_t longest = 40;  // of a random feed
    int jobs = 1;
    std::size_t cache = 0;  // answers each cache keeps (0: the default)
    bool lend = false;      // every other feed lent instead (CMorvexConverter_lend)
};

// Bytes lent to a converter, each in a buffer of its own and of its exact size (so that the
// sanitizers see any read past it), spoiled when given back (so that a later read shows in the
// output), and each given back exactly once.
struct Lender {
    // A buffer given back leaves a null pointer in its slot. The vector therefore keeps its
    // length, which is the number of loans made and is compared with `returned` at the end.
    std::vector<std::unique_ptr<std::vector<char>>> lent;
    std::size_t returned = 0;

    // Copies the bytes into a new buffer and returns its address, by which `release` later finds
    // the loan. `convert` asks for at least one byte each time, so two loans that are out together
    // have different addresses.
    const char* lend(const char* bytes, std::size_t size) {
        lent.push_back(std::make_unique<std::vector<char>>(bytes, bytes + size));
        return lent.back()->data();
    }

    // Static, so that it can serve as the C release callback, with the Lender as its context. It
    // searches the slots that are still filled, spoils the matching buffer, frees it and counts
    // it.
    static void release(void* context, const void* data) {
        auto& lender = *static_cast<Lender*>(context);
        for (auto& buffer : lender.lent) {
            if (buffer != nullptr && buffer->data() == data) {
                std::fill(buffer->begin(), buffer->end(), '\n');
                buffer.reset();
                ++lender.returned;
                return;
            }
        }
        // Reached when no filled slot has this address. A second return of the same loan ends here
        // as well, because its slot was set to null by the first.
        ADD_FAILURE() << "given back twice, or never lent";
    }
};

// Creates a converter, applies the options and connects both callbacks to `outcome`. The caller
// must free the converter, and `outcome` must stay at its address until then. Each option is
// expected to be accepted here, even in a combination that the first working call will refuse.
CMorvexConverter* configured(const Options& options, Outcome& outcome) {
    CMorvexConverter* converter = CMorvexConverter_create();
    for (const Setting& s : options.settings)
        EXPECT_EQ(CMorvexConverter_setOption(converter, s.option, s.value), MORVEX_OK);
    for (const Text& t : options.texts)
        EXPECT_EQ(CMorvexConverter_setText(converter, t.option, t.value.data(), t.value.size()),
                  MORVEX_OK);
    CMorvexConverter_setOutput(converter, collect, &outcome);
    CMorvexConverter_setEvents(converter, note, &outcome);
    return converter;
}

// The driver behind most tests: configures a converter, passes the inputs in as `cutting` says,
// finishes, reads the counts and frees it. Running the same options and inputs with two cuttings
// and comparing the outcomes is how the tests show that the cutting has no effect.
Outcome convert(const Options& options, const std::vector<std::string>& inputs,
                const Cutting& cutting = {}) {
    Outcome outcome;
    CMorvexConverter* converter = configured(options, outcome);
    // Block and cache size are set on the converter object itself, not through the C interface,
    // and before the first byte goes in. A 0 in the cutting leaves the default in place.
    if (cutting.block != 0) converter->setBlockSize(cutting.block);
    if (cutting.cache != 0) {
        EXPECT_EQ(converter->setCacheSize(cutting.cache), MORVEX_OK);
    }
    // Left alone at the default of one, so that a job count given in `options` stays in force.
    if (cutting.jobs != 1) CMorvexConverter_setOption(converter, MORVEX_OPTION_JOBS, cutting.jobs);
    std::mt19937 random(cutting.seed);
    Lender lender;
    int result = MORVEX_OK;
    // The loop ends at the first result other than MORVEX_OK, so the inputs after a stop or a
    // refusal are not begun. nextInput is called only between two inputs: not before the first and
    // not after the last.
    for (std::size_t i = 0; i < inputs.size() && result == MORVEX_OK; ++i) {
        if (i > 0) result = CMorvexConverter_nextInput(converter);
        const std::string& input = inputs[i];
        std::size_t at = 0;
        while (at < input.size() && result == MORVEX_OK) {
            std::size_t n = cutting.chunk;
            // For a random cutting, sizes run from 1 to `longest`. A size of 0 must not come up,
            // as `at` would then stand still for that round.
            if (n == 0) n = 1 + random() % cutting.longest;
            n = std::min(n, input.size() - at);
            // The generator is asked only when lending is on, so switching it off does not use up
            // random numbers and the feed sizes of the other cuttings stay as their seeds make
            // them. With it on, lent and copied feeds mix at random, and a line can start in one
            // kind and end in the other.
            if (cutting.lend && random() % 2 == 0) {
                result = CMorvexConverter_lend(converter, lender.lend(input.data() + at, n), n,
                                               Lender::release, &lender);
            } else {
                result = CMorvexConverter_feed(converter, input.data() + at, n);
            }
            at += n;
            // About one feed in four is followed by a flush, and only with random sizes, so the
            // fixed cuttings also cover long runs without any flush.
            if (result == MORVEX_OK && cutting.chunk == 0 && random() % 4 == 0)
                result = CMorvexConverter_flush(converter);
        }
    }
    // Finish is called after a failure too, since the loans must be back and the counts final
    // before they are checked. Its own result is kept only when nothing failed earlier.
    const int finished = CMorvexConverter_finish(converter);
    outcome.result = result != MORVEX_OK ? result : finished;
    // `lent` counts the loans made and `returned` those given back, so a loan the converter forgot
    // shows here even when the output is right.
    EXPECT_EQ(lender.returned, lender.lent.size()) << "loans still out after finish";
    // The counts must be read before the converter is freed.
    for (int which = MORVEX_COUNT_LINES; which <= MORVEX_COUNT_INPUTS; ++which)
        outcome.counts.push_back(CMorvexConverter_count(converter, which));
    CMorvexConverter_free(converter);
    return outcome;
}

std::string repeat(std::size_t n, const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += text;
    return out;
}

// Thirty bytes against the fifteen of a positional tag: unknown in every mode, but short enough
// that events show it whole.
const std::string kLongTag = repeat(30, "y");   // longer than a tag, within a block
// At a hundred bytes it does not fit in the 64-byte blocks that many cuttings use, so a line
// holding it has to cross a block boundary. Events show its first 64 bytes and give 100 as its
// size.
const std::string kHugeTag = repeat(100, "z");  // longer than the shown head

// Options for one layout, with the layout setting placed before the others. The lists are taken by
// value because the function adds to the first and then moves both into the result.
Options layout(int layout, std::vector<Setting> more = {}, std::vector<Text> texts = {}) {
    more.insert(more.begin(), {MORVEX_OPTION_LAYOUT, layout});
    return {std::move(more), std::move(texts)};
}

// Options for the field layout with the tag in `column`, counted from 1. The column goes to the
// front of `more` and `layout` then puts the layout before it, so field(3, {ALL}) gives layout,
// column 3, ALL.
Options field(std::int64_t column, std::vector<Setting> more = {}, std::vector<Text> texts = {}) {
    more.insert(more.begin(), {MORVEX_OPTION_FIELD, column});
    return layout(MORVEX_LAYOUT_FIELD, std::move(more), std::move(texts));
}

Setting unknown(int policy) {
    return {MORVEX_OPTION_UNKNOWN, policy};
}

// Counts as {lines, tokens, translated, unknown, without tag, distinct}.
using Counts = std::vector<std::uint64_t>;

// One rule of the converter, as input and everything a run must show for it. Nothing in it depends
// on how the input is cut, which lets the same table serve the tests for feeds, blocks and
// threads. The counts add up over all inputs of the case, while an event gives its line within its
// own input.
struct Case {
    const char* name;
    Options options;
    // Each string is a separate input, with nextInput called between them.
    std::vector<std::string> inputs;
    std::string output;
    std::vector<std::string> events;
    Counts counts;
    int result = MORVEX_OK;
};

// The table of line rules, built at the first call and shared by reference after that. In each
// row, lines equal tokens plus lines without a tag, and tokens equal translated plus unknown; a
// new row whose numbers break this was counted wrongly.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"whole tags only; unknown marked; empty line and _ pass",
         {},
         {"NNFS1-----A----\nRR--2----------\nfoo\n\nNN\n_\n"},
         "NFS1A\nR2\n?\n\n?\n_\n",
         {"U 0:3 foo 3", "U 0:5 NN 2"},
         {6, 4, 2, 2, 2, 4}},
        {"prefix: a shorter tag is a pattern",
         {{{MORVEX_OPTION_PREFIX, 1}}},
         {"NN\nNNFS1-----A----\n"},
         "NFD7A\nNFS1A\n",
         {},
         {2, 2, 2, 0, 0, 2}},
        {"all answers in table order, the same one twice where two rows give it",
         {{{MORVEX_OPTION_ALL, 1}}, {{MORVEX_TEXT_SEPARATOR, ", "}}},
         {"NNFS1-----A----\nCn-P2----------\n"},
         "NFS1A, NFSXA, NFXXA\nCBP2, CBP2\n",
         {},
         {2, 2, 2, 0, 0, 2}},
        {"CR kept, not part of the tag; last line without newline stays so",
         {},
         {"NNFS1-----A----\r\nfoo\r\n\r\nRR--2----------\r"},
         "NFS1A\r\n?\r\n\r\nR2\r",
         {"U 0:2 foo 3"},
         {4, 3, 2, 1, 1, 3}},
        {"BOM in each input passes; nextInput ends the last line; lines count per input",
         {},
         {"\xEF\xBB\xBFNNFS1-----A----\n\xEF\xBB\xBFNNFS1-----A----",
          "\xEF\xBB\xBFRR--2----------"},
         "\xEF\xBB\xBFNFS1A\n?\n\xEF\xBB\xBFR2",
         {"U 0:2 \xEF\xBB\xBFNNFS1-----A---- 18"},
         {3, 3, 2, 1, 0, 3}},
        {"NUL byte, 16 bytes and a tab make a tag unknown, never cut down to a match",
         {{unknown(MORVEX_UNKNOWN_KEEP)}},
         {"NNFS1-----A----\0\nNNFS1-----A-----\nNNFS1-----A----\tx\n"s},
         "NNFS1-----A----\0\nNNFS1-----A-----\nNNFS1-----A----\tx\n"s,
         {"U 0:1 NNFS1-----A----\0 16"s, "U 0:2 NNFS1-----A----- 16",
          "U 0:3 NNFS1-----A----\tx 17"},
         {3, 3, 0, 3, 0, 3}},
        {"long tags: marked, shown by their head, CR kept",
         {},
         {kHugeTag + "\r\n" + kLongTag + "\n" + kHugeTag},
         "?\r\n?\n?",
         {"U 0:1 " + kHugeTag.substr(0, 64) + " 100", "U 0:2 " + kLongTag + " 30",
          "U 0:3 " + kHugeTag.substr(0, 64) + " 100"},
         {3, 3, 0, 3, 0, 2}},
        {"long tags kept",
         {{unknown(MORVEX_UNKNOWN_KEEP)}},
         {kHugeTag + "\r\n" + kLongTag + "\r"},
         kHugeTag + "\r\n" + kLongTag + "\r",
         {"U 0:1 " + kHugeTag.substr(0, 64) + " 100", "U 0:2 " + kLongTag + " 30"},
         {2, 2, 0, 2, 0, 2}},
        {"unknown made empty; mark text",
         {{{MORVEX_OPTION_UNKNOWN, MORVEX_UNKNOWN_EMPTY}}},
         {"foo\nNNFS1-----A----\n"},
         "\nNFS1A\n",
         {"U 0:1 foo 3"},
         {2, 2, 1, 1, 0, 2}},
        {"mark text",
         {{}, {{MORVEX_TEXT_MARK, "<UNK>"}}},
         {"foo\n" + kLongTag + "\n"},
         "<UNK>\n<UNK>\n",
         {"U 0:1 foo 3", "U 0:2 " + kLongTag + " 30"},
         {2, 2, 0, 2, 0, 2}},
        {"error stops before the line, every earlier line written",
         {{unknown(MORVEX_UNKNOWN_ERROR)}},
         {"NNFS1-----A----\nRR--2----------\nfoo\nNNFS1-----A----\n"},
         "NFS1A\nR2\n",
         {"U 0:3 foo 3"},
         {3, 3, 2, 1, 0, 3},
         MORVEX_STOPPED},
        {"error stops in a later input, before the inputs after it",
         {{unknown(MORVEX_UNKNOWN_ERROR)}},
         {"NNFS1-----A----\n", "RR--2----------\n" + kHugeTag + "\r\nx\n", "NNFS1-----A----\n"},
         "NFS1A\nR2\n",
         {"U 1:2 " + kHugeTag.substr(0, 64) + " 100"},
         {3, 3, 2, 1, 0, 3},
         MORVEX_STOPPED},
        {"reverse: compact in, positional out, exact; all rows of CBP2",
         {{{MORVEX_OPTION_REVERSE, 1}, {MORVEX_OPTION_ALL, 1}, {MORVEX_OPTION_PREFIX, 1}}},
         {"CBP2\nNFS1A\nNFS\nNNFS1-----A----\n"},
         "Cn-P2----------|Cn--2----------\nNNFS1-----A----\n?\n?\n",
         {"U 0:3 NFS 3", "U 0:4 NNFS1-----A---- 15"},
         {4, 4, 2, 2, 0, 4}},

        {"field: structure, empty, short and long lines; tag column replaced",
         field(3),
         {"<doc id=\"x\">\n<s>\nPraha\tPraha\tNNFS1-----A----\n\nw\tl\n\tl\t\n"
          "w\tl\tfoo\tmore\r\n<g/>\nshort\nw\tl\tRR--2----------\r\n<\t<\tNNFS1-----A----\n"
          "<a\tb\n_\tl\t_\t" +
          kHugeTag + "\nw\tl\t" + kLongTag + "\t" + kHugeTag + "\n</s>"},
         "<doc id=\"x\">\n<s>\nPraha\tPraha\tNFS1A\n\nw\tl\n\tl\t\nw\tl\t?\tmore\r\n<g/>\n"
         "short\nw\tl\tR2\r\n<\t<\tNFS1A\n<a\tb\n_\tl\t_\t" +
             kHugeTag + "\nw\tl\t?\t" + kHugeTag + "\n</s>",
         {"C 0:5 3", "U 0:7 foo 3", "C 0:9 3", "C 0:12 3", "U 0:14 " + kLongTag + " 30"},
         {15, 5, 3, 2, 10, 4}},
        {"field 1: a token whose form is \"<\"; long structure line; a BOM before it",
         field(1),
         {"\xEF\xBB\xBF<s>\n<\tx\nNNFS1-----A----\tx\n\n_\tx\n<" + kHugeTag + "\n<" + kHugeTag +
          "\tx\n<" + kLongTag + "\r\n"},
         "\xEF\xBB\xBF<s>\n?\tx\nNFS1A\tx\n\n_\tx\n<" + kHugeTag + "\n?\tx\n<" + kLongTag + "\r\n",
         {"U 0:2 < 1", "U 0:7 <" + kHugeTag.substr(0, 63) + " 101"},
         {8, 3, 1, 2, 5, 3}},
        {"field 1 with empty policy: a long structure line still passes whole",
         field(1, {unknown(MORVEX_UNKNOWN_EMPTY)}),
         {"<" + kHugeTag + "\n<" + kHugeTag + "\tx\n"},
         "<" + kHugeTag + "\n\tx\n",
         {"U 0:2 <" + kHugeTag.substr(0, 63) + " 101"},
         {2, 1, 0, 1, 1, 1}},
        {"field 2 with every answer after a BOM",
         field(2, {{MORVEX_OPTION_ALL, 1}}),
         {"\xEF\xBB\xBFw\tNNFS1-----A----\tx\n"},
         "\xEF\xBB\xBFw\tNFS1A|NFSXA|NFXXA\tx\n",
         {},
         {1, 1, 1, 0, 0, 1}},
        {"reverse in a field",
         field(2, {{MORVEX_OPTION_REVERSE, 1}}),
         {"w\tR2\n<s>\n"},
         "w\tRR--2----------\n<s>\n",
         {},
         {2, 1, 1, 0, 1, 1}},
        {"insert keeps the tag column and adds the answer after it on every token line",
         field(2, {{MORVEX_OPTION_INSERT, 1}, unknown(MORVEX_UNKNOWN_KEEP)}),
         {"w\tNNFS1-----A----\tx\nw\tfoo\nw\t_\nw\t\tx\n<s>\nw\n\n"
          "w\tRR--2----------\r\nw\t" +
          kLongTag + "\r\n"},
         "w\tNNFS1-----A----\tNFS1A\tx\nw\tfoo\tfoo\nw\t_\t_\nw\t\t\tx\n<s>\nw\n\n"
         "w\tRR--2----------\tR2\r\nw\t" +
             kLongTag + "\t" + kLongTag + "\r\n",
         {"U 0:2 foo 3", "C 0:6 2", "U 0:9 " + kLongTag + " 30"},
         {9, 4, 2, 2, 5, 4}},
        {"insert marks or empties an unknown tag",
         field(1, {{MORVEX_OPTION_INSERT, 1}}),
         {"foo\tx\n<s>\n_\n"},
         "foo\t?\tx\n<s>\n_\t_\n",
         {"U 0:1 foo 3"},
         {3, 1, 0, 1, 2, 1}},
        {"insert with the empty policy",
         field(1, {{MORVEX_OPTION_INSERT, 1}, unknown(MORVEX_UNKNOWN_EMPTY)}),
         {"foo\tx\n"},
         "foo\t\tx\n",
         {"U 0:1 foo 3"},
         {1, 1, 0, 1, 0, 1}},

        {"conllu: words and empty nodes; comments, ranges, _ and short lines pass",
         layout(MORVEX_LAYOUT_CONLLU, {unknown(MORVEX_UNKNOWN_EMPTY)}),
         {"# sent_id = 1\n1-2\tab\t_\t_\t_\t_\t_\t_\t_\t_\n"
          "1\tPraha\tPraha\tPROPN\tNNFS1-----A----\t_\t0\troot\t_\t_\n"
          "2\tx\tx\tX\tfoo\t_\t1\tdep\t_\t_\r\n2.1\ty\ty\tX\tNNFS1-----A----\t_\t_\t_\t_\t_\n"
          "3\t.\t.\tPUNCT\t_\t_\t1\tpunct\t_\t_\n4\tshort\n\n12a\tx\tx\tx\tfoo\n1.\tx\tx\tx\tfoo\n"
          "5\r\n6\tx\tx\tx\tRR--2----------\r\n"},
         "# sent_id = 1\n1-2\tab\t_\t_\t_\t_\t_\t_\t_\t_\n"
         "1\tPraha\tPraha\tPROPN\tNFS1A\t_\t0\troot\t_\t_\n"
         "2\tx\tx\tX\t_\t_\t1\tdep\t_\t_\r\n2.1\ty\ty\tX\tNFS1A\t_\t_\t_\t_\t_\n"
         "3\t.\t.\tPUNCT\t_\t_\t1\tpunct\t_\t_\n4\tshort\n\n12a\tx\tx\tx\tfoo\n1.\tx\tx\tx\tfoo\n"
         "5\r\n6\tx\tx\tx\tR2\r\n",
         {"U 0:4 foo 3", "C 0:7 5", "C 0:11 5"},
         {12, 4, 3, 1, 8, 3}},
        {"conllu: an ID is a word's only when every byte of it is a digit",
         layout(MORVEX_LAYOUT_CONLLU),
         {"12345678\tx\tx\tx\tNNFS1-----A----\n123456789\tx\tx\tx\tNNFS1-----A----\n"
          "0\tx\tx\tx\tNNFS1-----A----\n1:\tx\tx\tx\tNNFS1-----A----\n"
          "/1\tx\tx\tx\tNNFS1-----A----\n1\x80\tx\tx\tx\tNNFS1-----A----\n"
          "99a\tx\tx\tx\tNNFS1-----A----\n"},
         "12345678\tx\tx\tx\tNFS1A\n123456789\tx\tx\tx\tNFS1A\n0\tx\tx\tx\tNFS1A\n"
         "1:\tx\tx\tx\tNNFS1-----A----\n/1\tx\tx\tx\tNNFS1-----A----\n"
         "1\x80\tx\tx\tx\tNNFS1-----A----\n99a\tx\tx\tx\tNNFS1-----A----\n",
         {},
         {7, 3, 3, 0, 4, 1}},
        {"conllu MISC: the answer goes into MISC, the XPOS stays",
         layout(MORVEX_LAYOUT_CONLLU, {}, {{MORVEX_TEXT_MISC, "Compact"}}),
         {"1\tPraha\tPraha\tPROPN\tNNFS1-----A----\t_\t0\troot\t_\t_\n"
          "2\tx\tx\tX\tfoo\t_\t1\tdep\t_\tSpaceAfter=No\r\n"
          "3\tx\tx\tX\tRR--2----------\t_\t1\tdep\t_\t_\r\n"
          "4\tx\tx\tX\tbar\t_\n5\tx\tx\tX\t_\t_\t1\tdep\t_\t_\n"
          "6\tx\tx\tX\tRR--2----------\t_\t1\tdep\t_\t" +
          kLongTag},
         "1\tPraha\tPraha\tPROPN\tNNFS1-----A----\t_\t0\troot\t_\tCompact=NFS1A\n"
         "2\tx\tx\tX\tfoo\t_\t1\tdep\t_\tSpaceAfter=No|Compact=?\r\n"
         "3\tx\tx\tX\tRR--2----------\t_\t1\tdep\t_\tCompact=R2\r\n"
         "4\tx\tx\tX\tbar\t_\n5\tx\tx\tX\t_\t_\t1\tdep\t_\t_\n"
         "6\tx\tx\tX\tRR--2----------\t_\t1\tdep\t_\t" +
             kLongTag + "|Compact=R2",
         // A word line without MISC has nowhere to put an answer: its tag is not looked up.
         {"U 0:2 foo 3", "C 0:4 10"},
         {6, 4, 3, 1, 2, 3}},
        {"conllu MISC: each KEY= item takes the answer in place of its value",
         layout(MORVEX_LAYOUT_CONLLU, {}, {{MORVEX_TEXT_MISC, "Compact"}}),
         {"1\tx\tx\tX\tNNFS1-----A----\t_\t0\troot\t_\tCompact=OLD\n"
          "2\tx\tx\tX\tRR--2----------\t_\t1\tdep\t_\tSpaceAfter=No|Compact=X|B=1\n"
          "3\tx\tx\tX\tNNFS1-----A----\t_\t1\tdep\t_\tCompactness=1|XCompact=2|Compact\n"
          "4\tx\tx\tX\tNNFS1-----A----\t_\t1\tdep\t_\tCompact=|Compact=Y\r\n"
          "5\tx\tx\tX\tfoo\t_\t1\tdep\t_\tCompact=NFS1A\tx\n"
          "6\tx\tx\tX\tRR--2----------\t_\t1\tdep\t_\t" +
          kLongTag + "|Compact=" + kHugeTag + "|Compact=" + kHugeTag + "\r\n"},
         "1\tx\tx\tX\tNNFS1-----A----\t_\t0\troot\t_\tCompact=NFS1A\n"
         "2\tx\tx\tX\tRR--2----------\t_\t1\tdep\t_\tSpaceAfter=No|Compact=R2|B=1\n"
         "3\tx\tx\tX\tNNFS1-----A----\t_\t1\tdep\t_\tCompactness=1|XCompact=2|Compact|"
         "Compact=NFS1A\n"
         "4\tx\tx\tX\tNNFS1-----A----\t_\t1\tdep\t_\tCompact=NFS1A|Compact=NFS1A\r\n"
         "5\tx\tx\tX\tfoo\t_\t1\tdep\t_\tCompact=?\tx\n"
         "6\tx\tx\tX\tRR--2----------\t_\t1\tdep\t_\t" +
             kLongTag + "|Compact=R2|Compact=R2\r\n",
         {"U 0:5 foo 3"},
         {6, 6, 5, 1, 0, 3}},
        {"conllu MISC: where no answer goes in, a KEY= item stays as it is",
         layout(MORVEX_LAYOUT_CONLLU, {unknown(MORVEX_UNKNOWN_EMPTY)}, {{MORVEX_TEXT_MISC, "C"}}),
         {"1\tx\tx\tX\tfoo\t_\t0\troot\t_\tC=OLD\n"},
         "1\tx\tx\tX\tfoo\t_\t0\troot\t_\tC=OLD\n",
         {"U 0:1 foo 3"},
         {1, 1, 0, 1, 0, 1}},
        {"conllu MISC, error: a line without MISC never stops; the stopping line is dropped",
         layout(MORVEX_LAYOUT_CONLLU, {unknown(MORVEX_UNKNOWN_ERROR)},
                {{MORVEX_TEXT_MISC, "Compact"}}),
         {"1\tx\tx\tX\tbar\t_\n2\tx\tx\tX\tRR--2----------\t_\t1\tdep\t_\t_\n"
          "3\tx\tx\tX\tfoo\t_\t1\tdep\t_\t" +
          kLongTag + "\n4\tx\tx\tX\tRR--2----------\t_\t1\tdep\t_\t_\n"},
         "1\tx\tx\tX\tbar\t_\n2\tx\tx\tX\tRR--2----------\t_\t1\tdep\t_\tCompact=R2\n",
         {"C 0:1 10", "U 0:3 foo 3"},
         {3, 2, 1, 1, 1, 2},
         MORVEX_STOPPED},
        {"conllu: an empty mark is an empty answer: \"_\" in XPOS, no item in MISC",
         layout(MORVEX_LAYOUT_CONLLU, {}, {{MORVEX_TEXT_MARK, ""}}),
         {"1\tx\tx\tX\tfoo\t_\t0\troot\t_\t_\n"},
         "1\tx\tx\tX\t_\t_\t0\troot\t_\t_\n",
         {"U 0:1 foo 3"},
         {1, 1, 0, 1, 0, 1}},
        {"conllu MISC: an empty mark adds no KEY= item",
         layout(MORVEX_LAYOUT_CONLLU, {}, {{MORVEX_TEXT_MARK, ""}, {MORVEX_TEXT_MISC, "C"}}),
         {"1\tx\tx\tX\tfoo\t_\t0\troot\t_\t_\n2\tx\tx\tX\tfoo\t_\t0\troot\t_\tA=1\n"},
         "1\tx\tx\tX\tfoo\t_\t0\troot\t_\t_\n2\tx\tx\tX\tfoo\t_\t0\troot\t_\tA=1\n",
         {"U 0:1 foo 3", "U 0:2 foo 3"},
         {2, 2, 0, 2, 0, 1}},
        {"conllu MISC: unknown tags add nothing under keep",
         layout(MORVEX_LAYOUT_CONLLU, {unknown(MORVEX_UNKNOWN_KEEP)}, {{MORVEX_TEXT_MISC, "C"}}),
         {"2\tx\tx\tX\tfoo\t_\t1\tdep\t_\t_\n"},
         "2\tx\tx\tX\tfoo\t_\t1\tdep\t_\t_\n",
         {"U 0:1 foo 3"},
         {1, 1, 0, 1, 0, 1}},

        {"conllu plus: XPOS and ID found by name; comments, ranges and CR as in CoNLL-U",
         layout(MORVEX_LAYOUT_CONLLU),
         {"# global.columns = ID FORM LEMMA XPOS MISC\n# text = x\n1-2\tab\t_\t_\t_\n"
          "1\tPraha\tPraha\tNNFS1-----A----\t_\n2.1\ty\ty\tRR--2----------\r\n3\tz\tz\tfoo\t_\n"
          "4\tshort\n"},
         "# global.columns = ID FORM LEMMA XPOS MISC\n# text = x\n1-2\tab\t_\t_\t_\n"
         "1\tPraha\tPraha\tNFS1A\t_\n2.1\ty\ty\tR2\r\n3\tz\tz\t?\t_\n4\tshort\n",
         {"U 0:6 foo 3", "C 0:7 4"},
         {7, 3, 2, 1, 4, 3}},
        {"conllu plus: MISC found by name, right after XPOS",
         layout(MORVEX_LAYOUT_CONLLU, {}, {{MORVEX_TEXT_MISC, "C"}}),
         {"# global.columns = ID FORM XPOS MISC EXTRA\n1\tx\tNNFS1-----A----\t_\tE\n"
          "2\tx\tRR--2----------\tC=old|A=1\n3\tx\tNNFS1-----A----\n"},
         "# global.columns = ID FORM XPOS MISC EXTRA\n1\tx\tNNFS1-----A----\tC=NFS1A\tE\n"
         "2\tx\tRR--2----------\tC=R2|A=1\n3\tx\tNNFS1-----A----\n",
         {"C 0:4 4"},
         {4, 2, 2, 0, 2, 2}},
        {"conllu plus without ID: a line starting with # is a comment, any other a token line",
         layout(MORVEX_LAYOUT_CONLLU),
         {"\xEF\xBB\xBF#global.columns=FORM  XPOS\t EXTRA:X\r\n# c\n\nPraha\tNNFS1-----A----\tx\r\n"
          "1-2\t_\nshort\n_\t_\n"},
         "\xEF\xBB\xBF#global.columns=FORM  XPOS\t EXTRA:X\r\n# c\n\nPraha\tNFS1A\tx\r\n"
         "1-2\t_\nshort\n_\t_\n",
         {"C 0:6 2"},
         {7, 1, 1, 0, 6, 1}},
        {"conllu plus: an ID after XPOS is not judged; a declaration holds for its input, first "
         "line only",
         layout(MORVEX_LAYOUT_CONLLU),
         {"# global.columns = FORM XPOS ID\n#x\tNNFS1-----A----\n1-2\tNNFS1-----A----\t1-2\n",
          "# global.columnsX = FORM XPOS\n1\tx\tx\tx\tNNFS1-----A----\n",
          "# text\n# global.columns = FORM XPOS\n1\tx\tx\tx\tRR--2----------\n"},
         "# global.columns = FORM XPOS ID\n#x\tNNFS1-----A----\n1-2\tNFS1A\t1-2\n"
         "# global.columnsX = FORM XPOS\n1\tx\tx\tx\tNFS1A\n"
         "# text\n# global.columns = FORM XPOS\n1\tx\tx\tx\tR2\n",
         {},
         {8, 3, 3, 0, 5, 2}},
        {"conllu plus: a declaration longer than a block, XPOS far to the right",
         layout(MORVEX_LAYOUT_CONLLU),
         {"# global.columns = ID " + repeat(30, "X:Y ") + "XPOS\n1" + repeat(30, "\tc") +
          "\tNNFS1-----A----\n"},
         "# global.columns = ID " + repeat(30, "X:Y ") + "XPOS\n1" + repeat(30, "\tc") +
             "\tNFS1A\n",
         {},
         {2, 1, 1, 0, 1, 1}},
        {"conllu plus: a declaration without XPOS is written, and nothing after it",
         layout(MORVEX_LAYOUT_CONLLU),
         {"1\tx\tx\tx\tNNFS1-----A----\n", "# global.columns = ID FORM LEMMA\n1\tx\tx\n"},
         "1\tx\tx\tx\tNFS1A\n# global.columns = ID FORM LEMMA\n",
         {},
         {2, 1, 1, 0, 1, 1},
         MORVEX_E_COLUMNS},
        {"conllu plus, MISC key: a declaration with MISC before XPOS is refused",
         layout(MORVEX_LAYOUT_CONLLU, {}, {{MORVEX_TEXT_MISC, "C"}}),
         {"# global.columns = ID MISC " + repeat(30, "X:Y ") + "XPOS\r\n1\t_\tNNFS1-----A----\n"},
         "# global.columns = ID MISC " + repeat(30, "X:Y ") + "XPOS\r\n",
         {},
         {1, 0, 0, 0, 1, 0},
         MORVEX_E_COLUMNS},
    };
    return table;
}

// Checks one outcome against its row. `how` names the cutting and goes into the trace with the
// name of the case, as the same row is checked under many cuttings.
void expectCase(const Case& c, const Outcome& got, const std::string& how) {
    SCOPED_TRACE(std::string(c.name) + " (" + how + ")");
    EXPECT_EQ(got.output, c.output);
    EXPECT_EQ(show(got.events), show(c.events));
    EXPECT_EQ(got.result, c.result);
    // Guards the slice below, which would run past the end of a shorter vector.
    ASSERT_GE(got.counts.size(), c.counts.size());
    // A row gives the first six counts only; the later ones, such as the kept unknown tags, are
    // not in the table.
    EXPECT_EQ(Counts(got.counts.begin(), got.counts.begin() + 6), c.counts);
    // A run that fails may end before its later inputs, so its number of inputs is not known from
    // the row. In that case the last count, which is this same one, is compared with itself and
    // passes.
    EXPECT_EQ(got.counts[MORVEX_COUNT_INPUTS - 1],
              c.result == MORVEX_OK ? c.inputs.size() : got.counts.back());
}

// The baseline: every input in one feed, default block size, one thread. When this fails along
// with the tests of cutting, the rule itself is wrong; when only the others fail, the handling of
// boundaries is.
TEST(ConvertTest, LineRules) {
    ASSERT_GT(cases().size(), 0u);
    for (const Case& c : cases()) expectCase(c, convert(c.options, c.inputs), "one feed");
}

// Feeds of one byte, random feeds with flushes, and blocks so small that lines and long tags
// cross them: all give what one feed gives.
TEST(ConvertTest, SameOutcomeHoweverCut) {
    // The values are chunk, block, seed and, for the last two, the longest random feed. {1, 64, 0}
    // sends single bytes over 64-byte blocks, so every position is a boundary between feeds; {0,
    // 64, 6, 400} sends up to 400 bytes at once, so that one feed spans several blocks.
    const std::vector<Cutting> cuttings = {
        {1, 0, 0},       {0, 0, 1},       {0, 0, 2},
        {0, 64, 3},      {1, 64, 0},      {0, 65, 4},
        {0, 100, 5},     {7, 64, 0},      {~std::size_t{0}, 64, 0},
        {0, 64, 6, 400}, {0, 200, 7, 400}};
    // Counted so that the test fails if an emptied table or list leaves nothing to compare.
    std::size_t checked = 0;
    for (const Case& c : cases()) {
        const Outcome whole = convert(c.options, c.inputs);
        for (const Cutting& cutting : cuttings) {
            const Outcome cut = convert(c.options, c.inputs, cutting);
            const std::string how = "chunk " + std::to_string(cutting.chunk) + " block " +
                                    std::to_string(cutting.block) + " seed " +
                                    std::to_string(cutting.seed);
            expectCase(c, cut, how);
            // The table lists six counts. Comparing with the uncut run covers the remaining ones
            // too.
            EXPECT_EQ(cut.counts, whole.counts) << c.name << " " << how;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

// A refused CoNLL-U Plus declaration ends only its input: its line is written, the rest of that
// input is skipped (feed and flush say so again), and nextInput goes on with the next one, which
// is converted as usual, however the inputs are cut, with one job or four.
TEST(ConvertTest, RefusedDeclarationSkipsOnlyItsInput) {
    // Inputs 1, 3 and 5 declare columns without XPOS and are refused. Input 3 has no newline, so
    // its declaration is complete only when nextInput ends the line. The declaration of input 5 is
    // longer than a 64-byte block, with forty lines after it to skip. The inputs between them are
    // good and show that conversion starts afresh, with input 2 using columns of its own.
    const std::vector<std::string> inputs = {
        "1\tx\tx\tx\tNNFS1-----A----\n",
        "# global.columns = ID FORM LEMMA\n1\tx\tx\n2\ty\ty\n",
        "# global.columns = ID FORM XPOS\n1\tx\tRR--2----------\n2\tx\tfoo\n",
        "# global.columns = ID FORM",
        "1\tx\tx\tx\tRR--2----------",
        "# global.columns = ID " + repeat(30, "X:Y ") + "\n1\tx\n" +
            repeat(40, "2\tx\tx\tx\tfoo\n"),
        "1\tx\tx\tx\tfoo\n"};
    // Of a refused input only the declaration is left. Inputs 3 and 4 end without a newline, and
    // each gets one from the nextInput that follows, so the next input starts on a line of its
    // own.
    const std::string expected = "1\tx\tx\tx\tNFS1A\n# global.columns = ID FORM LEMMA\n"
                                 "# global.columns = ID FORM XPOS\n1\tx\tR2\n2\tx\t?\n"
                                 "# global.columns = ID FORM\n1\tx\tx\tx\tR2\n"
                                 "# global.columns = ID " +
                                 repeat(30, "X:Y ") + "\n1\tx\tx\tx\t?\n";
    const std::vector<std::size_t> refusedInputs = {1, 3, 5};
    const std::vector<Cutting> cuttings = {{},         {1, 0, 0},  {0, 0, 1},      {0, 64, 3},
                                           {1, 64, 0}, {7, 64, 0}, {0, 200, 7, 400}};
    std::size_t checked = 0;
    for (const int jobs : {1, 4}) {
        for (Cutting cutting : cuttings) {
            cutting.jobs = jobs;
            SCOPED_TRACE("chunk " + std::to_string(cutting.chunk) + " block " +
                         std::to_string(cutting.block) + " seed " + std::to_string(cutting.seed) +
                         " jobs " + std::to_string(jobs));
            // The driver is written out here because `convert` gives up at the first failing
            // result, while this test must carry on after a refusal.
            Outcome outcome;
            CMorvexConverter* converter = configured(layout(MORVEX_LAYOUT_CONLLU), outcome);
            if (cutting.block != 0) converter->setBlockSize(cutting.block);
            CMorvexConverter_setOption(converter, MORVEX_OPTION_JOBS, jobs);
            std::mt19937 random(cutting.seed);
            std::vector<std::size_t> refused;
            // Notes an input as refused once, however many of its calls say so: feed, flush and
            // nextInput can all repeat MORVEX_E_COLUMNS for it. Comparing with the last entry is
            // enough, as the inputs come in rising order. Any other result must be MORVEX_OK.
            const auto note = [&](int result, std::size_t input) {
                if (result == MORVEX_E_COLUMNS) {
                    if (refused.empty() || refused.back() != input) refused.push_back(input);
                } else {
                    EXPECT_EQ(result, MORVEX_OK) << "input " << input;
                }
            };
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                // The result of nextInput belongs to the input that it ends, hence `i - 1`. Input
                // 3 can be refused only here, since its declaration has no newline before this
                // call.
                if (i > 0) note(CMorvexConverter_nextInput(converter), i - 1);
                const std::string& input = inputs[i];
                for (std::size_t at = 0; at < input.size();) {
                    std::size_t n =
                        cutting.chunk == 0 ? 1 + random() % cutting.longest : cutting.chunk;
                    n = std::min(n, input.size() - at);
                    const int result = CMorvexConverter_feed(converter, input.data() + at, n);
                    // Once refused, the rest of the input is refused too.
                    if (!refused.empty() && refused.back() == i) {
                        // This looks at refusals noted before the current feed, so the first
                        // refusal itself is not demanded at a fixed feed; with threads it may come
                        // some feeds later. From then on, every feed of the same input has to
                        // repeat it.
                        EXPECT_EQ(result, MORVEX_E_COLUMNS);
                    }
                    note(result, i);
                    at += n;
                    if (cutting.chunk == 0 && random() % 4 == 0)
                        note(CMorvexConverter_flush(converter), i);
                }
            }
            // The last input is a good one, so finish reports success although three earlier
            // inputs were refused.
            EXPECT_EQ(CMorvexConverter_finish(converter), MORVEX_OK);
            EXPECT_EQ(outcome.output, expected);
            EXPECT_EQ(refused, refusedInputs);
            EXPECT_EQ(show(outcome.events), show({"U 2:3 foo 3", "U 6:1 foo 3"}));
            // Refused inputs count as inputs too, which makes seven.
            EXPECT_EQ(CMorvexConverter_count(converter, MORVEX_COUNT_INPUTS), inputs.size());
            // One token each from inputs 0, 4 and 6 and two from input 2. The tags on the forty
            // skipped lines of input 5 are not counted.
            EXPECT_EQ(CMorvexConverter_count(converter, MORVEX_COUNT_TOKENS), 5u);
            CMorvexConverter_free(converter);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

// What the line code makes of `input` given in two calls, cut at `cut` (the bytes left
// unconsumed by the first call are given again), or in one when `cut` is the whole input:
// output, events, new tags and counts, written out.
std::string runLines(const morvex::internal::Settings& settings, const std::string& input,
                     std::size_t cut) {
    using morvex::internal::kPadding;
    // Drives the line code directly, without a converter, blocks or threads around it, so that a
    // difference can only come from how the lines themselves are handled.
    morvex::internal::LineConverter lines(settings);
    lines.beginBlock(true, {});
    morvex::internal::Batch batch;
    std::size_t at = 0;
    // The first window ends at `cut`, the second at the end of the input. `at` moves on only by
    // what was consumed, so an open line at the cut is offered again from its start, this time
    // with the rest of it.
    for (const std::size_t until : {cut, input.size()}) {
        // Skips an empty window, which occurs with a cut at 0 and after everything was consumed in
        // one call. A batch that has stopped must not be given more lines.
        if (batch.stopped || until == at) continue;
        // Every window is followed by kPadding zero bytes, which the size passed to `run` leaves
        // out. They have to be there because the line code is given room to read past the last
        // byte.
        std::string window = input.substr(at, until - at) + std::string(kPadding, '\0');
        // The third argument is true only for a window that reaches the end of the input; only
        // then may a last line without a newline be taken as complete. The return value is the
        // number of bytes consumed.
        at += lines.run(window.data(), until - at, until == input.size(), batch);
    }
    // Everything the batch holds is put into one string, so two runs can be compared, and a
    // difference read, as plain text.
    std::string seen(batch.output.data(), batch.output.size());
    for (const morvex::internal::Event& e : batch.events)
        seen += "\nevent " + std::to_string(e.type) + " line " + std::to_string(e.line) + " size " +
                std::to_string(e.size) + " " + batch.heads.substr(e.headOffset, e.shown) + " " +
                std::to_string(e.key.hash());
    // The hashes of new tags are part of the comparison, so a tag that was put together wrongly
    // across the cut shows even if its answer came out the same.
    for (const morvex::internal::DistinctTag& tag : batch.distinct)
        seen += "\nnew " + std::to_string(tag.key.hash()) + (tag.unknown ? " unknown" : "");
    const morvex::internal::LineCounts& c = batch.counts;
    seen += "\ncounts " + std::to_string(c.lines) + " " + std::to_string(c.tokens) + " " +
            std::to_string(c.translated) + " " + std::to_string(c.unknown) + " " +
            std::to_string(c.withoutTag) + (batch.stopped ? " stopped" : "") + " " +
            std::to_string(batch.failure);
    return seen;
}

// The lines that strain the way for whole lines, in every layout, each given to the line code
// whole in one block and cut at every byte, where the cut line takes the way for a line that
// runs past the bytes given: both ways give the same.
TEST(ConvertTest, LineKindsCutAtEveryByte) {
    // Columns 2 to 4 of a CoNLL-U line. With an ID before it, a tag next and `after` behind, the
    // line has its ten columns and the tag stands in the fifth.
    const std::string word = "\tw\tl\tX\t";
    // Ends in a MISC item whose key is also the key of one of the layouts below, so that the
    // answer there replaces the value No in place of being added.
    const std::string after = "\t_\t0\troot\t_\tSpaceAfter=No";
    // Among them are IDs that are nearly numbers ("1.", "12a"), one of 300 digits, carriage
    // returns inside and at the end of a line, a BOM with and without an ID after it, and tags one
    // byte too short or too long. Each is run in every layout, also those where it makes no sense
    // as a line.
    const std::vector<std::string> kinds = {
        "1." + word + "NNFS1-----A----" + after,
        "12a" + word + "NNFS1-----A----" + after,
        "007" + word + "NNFS1-----A----" + after,
        std::string(300, '7') + word + "NNFS1-----A----" + after,
        "2.1" + word + "RR--2----------" + after,
        "1-2\tab\t_\t_\t_\t_\t_\t_\t_\t_",
        "# text = 1\tw",
        "1" + word + "NNFS1-----A----\r" + after,
        "1" + word + "NNFS1-----A----" + after + "\r",
        "w\tl\tNNFS1-----A----\r\tx",
        "w\tl\tNNFS1-----A----\r",
        "1" + word + "_" + after,
        "_\t_\t_",
        "\xEF\xBB\xBF"
        "1" +
            word + "NNFS1-----A----" + after,
        "\xEF\xBB\xBFNNFS1-----A----\tl\tNNFS1-----A----",
        "<s>",
        "<doc id=\"1\">",
        "<\tl\tNNFS1-----A----",
        "1" + word + "NNFS1-----A---" + after,
        "1" + word + "NNFS1-----A-----" + after,
        "NNFS1-----A---\tl\tRR--2---------",
        "NNFS1-----A----\tl\tRR--2----------",
        "NNFS1-----A-----\tl\tRR--2-----------",
        "NNFS1-----A----",
    };
    // Builds the internal settings by hand, since no converter is there to derive them from
    // options.
    const auto settings = [](int layout, std::uint32_t field, int unknown, bool insert,
                             const char* key) {
        morvex::internal::Settings s;
        s.layout = layout;
        s.field = field;
        s.unknown = unknown;
        s.insert = insert;
        s.miscKey = key;
        return s;
    };
    // One entry for each way of writing an answer: marked, kept and inserted, emptied, put into
    // MISC. The last uses the error policy, so the cuts also fall before, in and after a line that
    // stops the batch.
    const std::vector<morvex::internal::Settings> layouts = {
        settings(MORVEX_LAYOUT_LINE, 1, MORVEX_UNKNOWN_MARK, false, ""),
        settings(MORVEX_LAYOUT_FIELD, 1, MORVEX_UNKNOWN_MARK, false, ""),
        settings(MORVEX_LAYOUT_FIELD, 3, MORVEX_UNKNOWN_MARK, false, ""),
        settings(MORVEX_LAYOUT_FIELD, 3, MORVEX_UNKNOWN_KEEP, true, ""),
        settings(MORVEX_LAYOUT_CONLLU, 1, MORVEX_UNKNOWN_EMPTY, false, ""),
        settings(MORVEX_LAYOUT_CONLLU, 1, MORVEX_UNKNOWN_MARK, false, "SpaceAfter"),
        settings(MORVEX_LAYOUT_CONLLU, 1, MORVEX_UNKNOWN_ERROR, false, ""),
    };
    std::size_t checked = 0;
    for (const std::string& kind : kinds) {
        // The kind first, amid lines and last without a newline.
        const std::string input =
            kind + "\n2" + word + "RR--2----------" + after + "\n" + kind + "\n\n" + kind;
        for (std::size_t l = 0; l < layouts.size(); ++l) {
            // With the cut at the end of the input, the first call sees all of it as the final
            // window. This is the result that the cuts must match.
            const std::string whole = runLines(layouts[l], input, input.size());
            for (std::size_t cut = 0; cut < input.size(); ++cut) {
                // An ASSERT, so that the first differing cut ends the test; one fault would
                // otherwise be reported at nearly every byte of the input.
                ASSERT_EQ(runLines(layouts[l], input, cut), whole)
                    << "layout " << l << ", cut at " << cut << " of " << show({input});
                ++checked;
            }
        }
    }
    // Requires more comparisons than there are pairs of kind and layout, so the loop over the cuts
    // must really have run.
    EXPECT_GT(checked, kinds.size() * layouts.size());
}

// A corpus of every kind of line, in random order.
std::string mixedCorpus() {
    // Lines for all layouts in one list. Whatever the options, some lines carry a tag, others are
    // too short, structure, comments or far longer than a small block, so every run passes through
    // many different paths.
    const std::vector<std::string> pool = {
        "NNFS1-----A----",
        "RR--2----------\r",
        "foo",
        "",
        "_",
        "\r",
        "<s>",
        "<",
        "<\tx",
        "\xEF\xBB\xBF",
        "w\tNNFS1-----A----\tx",
        "w\tl\tNNFS1-----A----\r",
        "w\tl\tfoo\t" + kHugeTag,
        "1\tx\tx\tX\tNNFS1-----A----\t_\t0\troot\t_\t_",
        "2.1\tx\tx\tX\tfoo\t_\t_\t_\t_\tA=B\r",
        "5\tx\tx\tX\tNNFS1-----A----\t_\t_\t_\t_\tA|K=" + kLongTag + "|K=old|B=K=",
        "1-2\tab\t_\t_\t_\t_\t_\t_\t_\t_",
        "# text",
        "3\tshort",
        "4\tx\tx\tX\t" + kLongTag + "\t_",
        kHugeTag,
        "<" + kHugeTag,
        "<" + kLongTag + "\tx",
        "w\t" + kLongTag + "\r",
        "NN\tNN\tNN"};
    // A fixed seed: every test gets the same corpus, and a failure can be repeated.
    std::mt19937 random(7);
    std::string corpus;
    for (int i = 0; i < 400; ++i) corpus += pool[random() % pool.size()] + "\n";
    // A last line without a newline, which makes 401 lines. When the corpus is given twice, this
    // line is ended once by nextInput and once by finish.
    corpus += "w\tRR--2----------";
    return corpus;
}

// Each layout and policy over the mixed corpus.
std::vector<Options> optionSets() {
    // The error policy is absent here because it would end the run at the first unknown tag, near
    // the start of the corpus. JobsStopAtTheFirstUnknownTag covers it.
    return {
        {},
        {{unknown(MORVEX_UNKNOWN_KEEP), {MORVEX_OPTION_PREFIX, 1}}},
        field(1, {unknown(MORVEX_UNKNOWN_EMPTY)}),
        field(2, {{MORVEX_OPTION_INSERT, 1}, unknown(MORVEX_UNKNOWN_KEEP)}),
        field(3, {{MORVEX_OPTION_ALL, 1}}),
        layout(MORVEX_LAYOUT_CONLLU),
        layout(MORVEX_LAYOUT_CONLLU, {unknown(MORVEX_UNKNOWN_MARK)}, {{MORVEX_TEXT_MISC, "K"}}),
    };
}

// Random cuttings of the mixed corpus give what one feed gives.
TEST(ConvertTest, MixedCorpusHoweverCut) {
    const std::string corpus = mixedCorpus();
    std::size_t checked = 0;
    for (const Options& options : optionSets()) {
        const Outcome whole = convert(options, {corpus, corpus});
        // Two corpora of 401 lines give 802. The check makes sure that the reference run went
        // through both inputs before others are compared with it.
        ASSERT_GT(whole.counts[0], 800u);
        for (unsigned seed = 0; seed < 4; ++seed) {
            for (const std::size_t block : {std::size_t{0}, std::size_t{64}, std::size_t{333}}) {
                // Even seeds send up to 40 bytes at a time, less than the smallest block; odd
                // seeds send up to 2000, which covers many small blocks in one feed.
                const Cutting cutting{0, block, seed, seed % 2 == 0 ? 40u : 2000u};
                // Four seeds with three block sizes make twelve runs for each set of options, so
                // dividing by 12 gives the index of the set in the message.
                EXPECT_EQ(convert(options, {corpus, corpus}, cutting), whole)
                    << "options " << checked / 12 << " seed " << seed << " block " << block;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0u);
}

// Threads over blocks of the input give what one thread gives: output, events in input order,
// counts and unknown tags, with blocks so small that lines longer than a block come often.
TEST(ConvertTest, JobsGiveWhatOneThreadGives) {
    const std::string corpus = mixedCorpus();
    std::size_t checked = 0;
    for (const Options& options : optionSets()) {
        // The reference: one thread and one feed for each input. The threaded runs must equal it
        // in everything an Outcome holds, the order of the events included.
        const Outcome one = convert(options, {corpus, corpus});
        for (const int jobs : {2, 3, 4}) {
            for (const std::size_t block : {std::size_t{64}, std::size_t{333}, std::size_t{0}}) {
                // The job count also serves as the seed, so each number of threads gets its own
                // sequence of feeds. Feeds of up to 2000 bytes fill many of the 64-byte blocks at
                // once and give the threads work to share.
                const Cutting cutting{0, block, static_cast<unsigned>(jobs), 2000, jobs};
                EXPECT_EQ(convert(options, {corpus, corpus}, cutting), one)
                    << "options " << checked / 9 << " jobs " << jobs << " block " << block;
                ++checked;
            }
        }
    }
    // Lent bytes, in feeds of every size up to several blocks, converted where they lie.
    for (const Options& options : optionSets()) {
        // The reference is fed in the usual way, so the lent runs are compared with copied input
        // and not with each other.
        const Outcome one = convert(options, {corpus, corpus});
        for (const int jobs : {1, 3}) {
            for (const std::size_t block : {std::size_t{64}, std::size_t{333}, std::size_t{0}}) {
                Cutting cutting{0, block, static_cast<unsigned>(jobs), 3000, jobs};
                // About half of the feeds are then lent and the rest copied. A line may begin in a
                // loan and end in a copy, or the reverse, and must come out the same.
                cutting.lend = true;
                EXPECT_EQ(convert(options, {corpus, corpus}, cutting), one)
                    << "options " << checked / 9 << " lent, jobs " << jobs << " block " << block;
                ++checked;
            }
        }
    }
    for (const Case& c : cases()) {
        const Outcome one = convert(c.options, c.inputs);
        // The table again with threads: whole inputs over 64-byte blocks, single bytes with two
        // jobs, and random feeds with four. The table includes the cases that stop or are refused,
        // so these results must also hold with threads.
        for (const Cutting& cutting : {Cutting{~std::size_t{0}, 64, 0, 40, 3},
                                       Cutting{1, 64, 0, 40, 2}, Cutting{0, 100, 1, 40, 4}}) {
            expectCase(c, convert(c.options, c.inputs, cutting), "jobs");
            ++checked;
        }
        // `expectCase` looks at the counts the table gives; this compares the complete outcome
        // with that of one thread.
        EXPECT_EQ(convert(c.options, c.inputs, {0, 64, 2, 40, 4}), one) << c.name;
    }
    EXPECT_GT(checked, 0u);
}

// The first unknown tag in input order stops threads as it stops one, blocks after it: every
// line before it is written, nothing after it.
TEST(ConvertTest, JobsStopAtTheFirstUnknownTag) {
    std::string first;
    // Both kinds of line are 16 bytes long with their newline, so an input is 48,000 bytes and any
    // multiple of 16 in it is the start of a line.
    for (int i = 0; i < 3000; ++i) first += i % 7 == 0 ? "RR--2----------\n" : "NNFS1-----A----\n";
    std::string second = first;
    second.insert(second.size() / 2, "bad\n");
    // Another unknown tag far behind the first. A thread may come to it before the first is dealt
    // with, but it must not be reported.
    second += "worse\n";
    const Options options{{unknown(MORVEX_UNKNOWN_ERROR)}};
    const Outcome one = convert(options, {first, second, first});
    ASSERT_EQ(one.result, MORVEX_STOPPED);
    ASSERT_EQ(one.events, std::vector<std::string>{"U 1:1501 bad 3"});
    std::size_t checked = 0;
    for (const int jobs : {2, 4}) {
        for (const std::size_t block : {std::size_t{64}, std::size_t{4096}}) {
            EXPECT_EQ(convert(options, {first, second, first}, {0, block, 5, 5000, jobs}), one)
                << jobs << " " << block;
            // Lent feeds of up to 20,000 bytes. `convert` also checks that all loans come back,
            // here after a run that stopped in the middle.
            Cutting lent{0, block, 6, 20000, jobs};
            lent.lend = true;
            EXPECT_EQ(convert(options, {first, second, first}, lent), one)
                << jobs << " " << block << " lent";
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

// A cache that fills starts again and answers on: more distinct known tags than it keeps, with
// every answer (long ones, written as 16-byte words), in each layout and with threads; also with
// a cache of a few entries, which fills every few lines.
#if defined(__linux__)
// Jobs 0 is one thread per core the process may run on: two of the cores under an affinity of
// two (taskset, a container's cpuset), not every core of the machine.
TEST(ConvertTest, JobsZeroCountsTheCoresAllowed) {
    // The affinity found at the start, put back at the end so that later tests can use all cores
    // again.
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    // Picks the first two cores that the process may use. Where only one is allowed the set holds
    // one, and the comparison below uses the size of the set, so the test passes there as well.
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu)
        if (CPU_ISSET(cpu, &before)) CPU_SET(cpu, &two);
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    CMorvexConverter* converter = CMorvexConverter_create();
    ASSERT_EQ(CMorvexConverter_setOption(converter, MORVEX_OPTION_JOBS, 0), MORVEX_OK);
    // An empty feed is enough to start the converter, which is when 0 turns into a number of
    // threads that can be read back.
    EXPECT_EQ(CMorvexConverter_feed(converter, "", 0), MORVEX_OK);
    EXPECT_EQ(CMorvexConverter_count(converter, MORVEX_COUNT_JOBS),
              static_cast<std::uint64_t>(CPU_COUNT(&two)));
    CMorvexConverter_free(converter);
    sched_setaffinity(0, sizeof before, &before);
}
#endif

// Uses 33,000 different tags that share one answer, so a lost or mixed-up cache entry shows as a
// wrong line and the expected output is easy to build.
TEST(ConvertTest, FullCacheAnswersOn) {
    const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> tags;
    // Writes `i` in base 36, lowest digit first, into three places of the tag: 0 gives
    // AAFS1000-1A---- and 37 gives AAFS1110-1A----. The last digit is at most 32999 / 1296 = 25,
    // which lies within the 36 characters, so no two tags are equal.
    for (int i = 0; i < 33000; ++i)
        tags.push_back(std::string("AAFS1") + digits[i % 36] + digits[i / 36 % 36] +
                       digits[i / 1296] + "-1A----");
    // Twenty bytes, so it does not fit in a single 16-byte word. The three places that vary have
    // no part in it, which is why every tag has the same answer.
    const std::string answer = "AFS11A|AFXX1A|AXXX1A";
    struct Layout {
        Options options;
        std::string before;
        std::string after;
    };
    const std::vector<Layout> layouts = {
        {{}, "", ""},
        {field(1), "", "\tx"},
        {layout(MORVEX_LAYOUT_CONLLU), "1\tw\tl\tADJ\t", "\t_\t0\troot\t_\t_"},
    };
    std::size_t checked = 0;
    // Taken by value, because the next line adds an option to it.
    for (Layout each : layouts) {
        each.options.settings.push_back({MORVEX_OPTION_ALL, 1});
        std::string input;
        std::string expected;
        for (const std::string& tag : tags) {
            input += each.before + tag + each.after + "\n";
            expected += each.before + answer + each.after + "\n";
        }
        // In turn: the defaults, two threads, a cache of 4 answers, and random feeds over
        // 4096-byte blocks with three threads and a cache of 2. With so small a cache and no
        // repeated tag, it fills again and again throughout the input.
        for (const Cutting& cutting :
             {Cutting{}, Cutting{~std::size_t{0}, 0, 0, 40, 2},
              Cutting{~std::size_t{0}, 0, 0, 40, 1, 4}, Cutting{0, 4096, 3, 5000, 3, 2}}) {
            // An ASSERT follows, since one wrong answer usually means many, and each message would
            // carry the whole output.
            const Outcome outcome = convert(each.options, {input}, cutting);
            ASSERT_EQ(outcome.output, expected) << "layout " << checked / 4 << " run " << checked;
            // The number of distinct tags must not depend on the cache: a restart must neither
            // forget a tag already counted nor count it again.
            EXPECT_EQ(outcome.counts[MORVEX_COUNT_DISTINCT - 1], tags.size());
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

// Distinct counts stay exact past 10,000 distinct unknown tags and past the kept bound.
TEST(ConvertTest, DistinctCountsExact) {
    std::string corpus;
    // Each unknown tag is followed by the same known one, which adds a single distinct tag however
    // often it comes.
    for (int i = 0; i < 12000; ++i) corpus += "bad" + std::to_string(i) + "\nNNFS1-----A----\n";
    // These tags differ only after their first hundred bytes, beyond the 64 that are shown, so
    // telling them apart by the head alone would count one where there are thirty.
    for (int i = 0; i < 30; ++i) corpus += kHugeTag + std::to_string(i) + "\n";
    const Outcome outcome = convert({{{MORVEX_OPTION_UNKNOWN_KEPT, 100}}}, {corpus});
    // 12,000 short unknown tags, 30 long ones and the one known tag make 12,031. Without the known
    // one it is 12,030, of which the option keeps 100.
    EXPECT_EQ(outcome.counts[MORVEX_COUNT_DISTINCT - 1], 12031u);
    EXPECT_EQ(outcome.counts[MORVEX_COUNT_DISTINCT_EXACT - 1], 1u);
    EXPECT_EQ(outcome.counts[MORVEX_COUNT_UNKNOWN_DISTINCT - 1], 12030u);
    EXPECT_EQ(outcome.counts[MORVEX_COUNT_UNKNOWN_KEPT - 1], 100u);
}

TEST(ConvertTest, UnknownTagsMostFrequentFirst) {
    Outcome outcome;
    CMorvexConverter* converter = configured({}, outcome);
    const std::string first = "b\na\n";
    // The long tag comes once with a carriage return and once without. The return is not part of
    // the tag, so both count as the same one.
    const std::string second = "c\nc\nc\n" + kHugeTag + "\r\nb\na\n" + kHugeTag + "\n";
    ASSERT_EQ(CMorvexConverter_feed(converter, first.data(), first.size()), MORVEX_OK);
    ASSERT_EQ(CMorvexConverter_nextInput(converter), MORVEX_OK);
    ASSERT_EQ(CMorvexConverter_feed(converter, second.data(), second.size()), MORVEX_OK);
    ASSERT_EQ(CMorvexConverter_finish(converter), MORVEX_OK);
    ASSERT_EQ(CMorvexConverter_count(converter, MORVEX_COUNT_UNKNOWN_KEPT), 4u);
    // c three times, then the ones seen twice in the order first seen.
    const std::vector<
        std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>>
        want = {{"c", 1, 3, 1, 1},
                {"b", 1, 2, 0, 1},
                {"a", 1, 2, 0, 2},
                {kHugeTag.substr(0, 64), 100, 2, 1, 4}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        const char* tag = nullptr;
        std::size_t shown = 0;
        std::uint64_t size = 0, count = 0, input = 0, line = 0;
        ASSERT_EQ(
            CMorvexConverter_unknownTag(converter, i, &tag, &shown, &size, &count, &input, &line),
            MORVEX_OK);
        EXPECT_EQ(std::make_tuple(std::string(tag, shown), size, count, input, line), want[i]) << i;
    }
    // Four tags are kept, with indexes 0 to 3, so 4 is the first index refused. No output pointer
    // is needed for this answer.
    EXPECT_EQ(CMorvexConverter_unknownTag(converter, 4, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr),
              MORVEX_E_INDEX);
    CMorvexConverter_free(converter);
}

TEST(ConvertTest, OptionErrors) {
    struct Bad {
        int option;
        std::int64_t value;
        int result;
    };
    // Most of these values lie just outside the accepted range: columns begin at 1, and 257 jobs
    // or 10,000,001 kept tags are too many. A number that names no option gives MORVEX_E_OPTION
    // whatever the value.
    const std::vector<Bad> bad = {{MORVEX_OPTION_FIELD, 0, MORVEX_E_VALUE},
                                  {MORVEX_OPTION_FIELD, 1000001, MORVEX_E_VALUE},
                                  {MORVEX_OPTION_LAYOUT, 3, MORVEX_E_VALUE},
                                  {MORVEX_OPTION_ALL, 2, MORVEX_E_VALUE},
                                  {MORVEX_OPTION_UNKNOWN, -1, MORVEX_E_VALUE},
                                  {MORVEX_OPTION_JOBS, 257, MORVEX_E_VALUE},
                                  {MORVEX_OPTION_UNKNOWN_KEPT, 10000001, MORVEX_E_VALUE},
                                  {0, 1, MORVEX_E_OPTION},
                                  {99, 1, MORVEX_E_OPTION}};
    // A single converter takes all the bad settings, so a refused one must leave it ready for more
    // calls.
    CMorvexConverter* converter = CMorvexConverter_create();
    for (const Bad& b : bad)
        EXPECT_EQ(CMorvexConverter_setOption(converter, b.option, b.value), b.result) << b.option;
    struct BadText {
        int option;
        const char* text;
        std::size_t size;
        int result;
    };
    // A newline is refused in the mark and the separator, as it would break the line structure of
    // the output. A MISC key may not contain `|`, `=` or a tab, which separate items, values and
    // columns. A null pointer with a size above 0 is refused as null.
    const std::vector<BadText> texts = {{MORVEX_TEXT_MARK, "a\nb", 3, MORVEX_E_TEXT},
                                        {MORVEX_TEXT_SEPARATOR, "\n", 1, MORVEX_E_TEXT},
                                        {MORVEX_TEXT_MISC, "a|b", 3, MORVEX_E_TEXT},
                                        {MORVEX_TEXT_MISC, "a=b", 3, MORVEX_E_TEXT},
                                        {MORVEX_TEXT_MISC, "K\t", 2, MORVEX_E_TEXT},
                                        {42, "x", 1, MORVEX_E_OPTION},
                                        {MORVEX_TEXT_MARK, nullptr, 1, MORVEX_E_NULL}};
    for (const BadText& t : texts)
        EXPECT_EQ(CMorvexConverter_setText(converter, t.option, t.text, t.size), t.result)
            << t.option << " " << t.size;
    CMorvexConverter_free(converter);
}

// Options that cannot go together are refused by whichever working call comes first.
TEST(ConvertTest, CombinationsRefusedAtFirstUse) {
    // Every setting here is accepted on its own, as `configured` checks. Only the combination is
    // wrong, and that can be judged only once no more options can follow, at the first working
    // call.
    const std::vector<Options> refused = {
        {{{MORVEX_OPTION_INSERT, 1}}},
        layout(MORVEX_LAYOUT_CONLLU, {{MORVEX_OPTION_INSERT, 1}}),
        {{}, {{MORVEX_TEXT_MISC, "K"}}},
        field(2, {}, {{MORVEX_TEXT_MISC, "K"}}),
        field(2, {}, {{MORVEX_TEXT_MARK, "a\tb"}}),
        layout(MORVEX_LAYOUT_CONLLU, {}, {{MORVEX_TEXT_SEPARATOR, "\t"}}),
        // A "|" would start a new MISC item.
        layout(MORVEX_LAYOUT_CONLLU, {{MORVEX_OPTION_ALL, 1}},
               {{MORVEX_TEXT_MISC, "K"}, {MORVEX_TEXT_SEPARATOR, "|"}}),
        layout(MORVEX_LAYOUT_CONLLU, {}, {{MORVEX_TEXT_MISC, "K"}, {MORVEX_TEXT_MARK, "a|b"}}),
    };
    using Call = int (*)(CMorvexConverter*);
    // Feed takes more arguments than the other three, so a lambda without captures brings it to
    // the same function type.
    const std::vector<Call> calls = {
        [](CMorvexConverter* c) { return CMorvexConverter_feed(c, "x", 1); },
        CMorvexConverter_flush, CMorvexConverter_nextInput, CMorvexConverter_finish};
    for (std::size_t i = 0; i < refused.size(); ++i) {
        for (const Call call : calls) {
            Outcome outcome;
            // A new converter for each call, so that the call tested really is the first one.
            CMorvexConverter* converter = configured(refused[i], outcome);
            EXPECT_EQ(call(converter), MORVEX_E_COMBINATION) << i;
            CMorvexConverter_free(converter);
        }
    }
    // In MISC every answer is joined by ",", unless another separator is chosen; elsewhere "|"
    // stays the separator.
    const std::string word = "1\tx\tx\tX\tCn-P2----------\t_\t_\t_\t_\t_\n";
    // Cn-P2---------- has two rows that both give CBP2, so with every answer asked for, one tag
    // shows the separator between two answers.
    const std::string answered = "1\tx\tx\tX\tCn-P2----------\t_\t_\t_\t_\tK=CBP2";
    EXPECT_EQ(convert(layout(MORVEX_LAYOUT_CONLLU, {{MORVEX_OPTION_ALL, 1}},
                             {{MORVEX_TEXT_MISC, "K"}}),
                      {word})
                  .output,
              answered + ",CBP2\n");
    EXPECT_EQ(convert(layout(MORVEX_LAYOUT_CONLLU, {{MORVEX_OPTION_ALL, 1}},
                             {{MORVEX_TEXT_MISC, "K"}, {MORVEX_TEXT_SEPARATOR, "/"}}),
                      {word})
                  .output,
              answered + "/CBP2\n");
    EXPECT_EQ(convert(layout(MORVEX_LAYOUT_CONLLU, {{MORVEX_OPTION_ALL, 1}}), {word}).output,
              "1\tx\tx\tX\tCBP2|CBP2\t_\t_\t_\t_\t_\n");
    // A tab in the mark is fine where the whole line is the tag.
    const Outcome line = convert({{}, {{MORVEX_TEXT_MARK, "a\tb"}}}, {"x\n"});
    // The same mark was refused above for a field, where the tab would have added a column.
    EXPECT_EQ(line.output, "a\tb\n");
    // An empty mark is no combination: outside CoNLL-U it writes nothing, as before.
    EXPECT_EQ(convert({{}, {{MORVEX_TEXT_MARK, ""}}}, {"x\n"}).output, "\n");
    EXPECT_EQ(convert(field(1, {}, {{MORVEX_TEXT_MARK, ""}}), {"x\ty\n"}).output, "\ty\n");
}

// Covers three states: no converter, one that has started and one that has finished. Working calls
// and setters answer a null converter with MORVEX_E_NULL, count answers 0, and free accepts it.
TEST(ConvertTest, CallsOutOfTurn) {
    EXPECT_EQ(CMorvexConverter_setOption(nullptr, MORVEX_OPTION_ALL, 1), MORVEX_E_NULL);
    EXPECT_EQ(CMorvexConverter_setText(nullptr, MORVEX_TEXT_MARK, "x", 1), MORVEX_E_NULL);
    EXPECT_EQ(CMorvexConverter_setOutput(nullptr, collect, nullptr), MORVEX_E_NULL);
    EXPECT_EQ(CMorvexConverter_setEvents(nullptr, note, nullptr), MORVEX_E_NULL);
    EXPECT_EQ(CMorvexConverter_feed(nullptr, "x", 1), MORVEX_E_NULL);
    EXPECT_EQ(CMorvexConverter_flush(nullptr), MORVEX_E_NULL);
    EXPECT_EQ(CMorvexConverter_nextInput(nullptr), MORVEX_E_NULL);
    EXPECT_EQ(CMorvexConverter_finish(nullptr), MORVEX_E_NULL);
    EXPECT_EQ(CMorvexConverter_count(nullptr, MORVEX_COUNT_LINES), 0u);
    EXPECT_EQ(CMorvexConverter_unknownTag(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr),
              MORVEX_E_NULL);
    CMorvexConverter_free(nullptr);

    Outcome outcome;
    CMorvexConverter* converter = configured({}, outcome);
    EXPECT_EQ(CMorvexConverter_feed(converter, nullptr, 1), MORVEX_E_NULL);
    // Null is accepted for zero bytes. This empty feed also starts the converter, so the three
    // setters after it are refused with MORVEX_E_STARTED.
    EXPECT_EQ(CMorvexConverter_feed(converter, nullptr, 0), MORVEX_OK);
    EXPECT_EQ(CMorvexConverter_setOption(converter, MORVEX_OPTION_ALL, 1), MORVEX_E_STARTED);
    EXPECT_EQ(CMorvexConverter_setText(converter, MORVEX_TEXT_MARK, "x", 1), MORVEX_E_STARTED);
    EXPECT_EQ(CMorvexConverter_setOutput(converter, collect, &outcome), MORVEX_E_STARTED);
    // There is no count numbered 0, and asking for it gives 0 and not an error.
    EXPECT_EQ(CMorvexConverter_count(converter, 0), 0u);
    // The first input counts as begun although it has no bytes yet.
    EXPECT_EQ(CMorvexConverter_count(converter, MORVEX_COUNT_INPUTS), 1u);
    EXPECT_EQ(CMorvexConverter_finish(converter), MORVEX_OK);
    EXPECT_EQ(CMorvexConverter_feed(converter, "x", 1), MORVEX_E_FINISHED);
    EXPECT_EQ(CMorvexConverter_flush(converter), MORVEX_E_FINISHED);
    EXPECT_EQ(CMorvexConverter_nextInput(converter), MORVEX_E_FINISHED);
    // A second finish is refused too, so a caller gets the real result of a run from the first one
    // only.
    EXPECT_EQ(CMorvexConverter_finish(converter), MORVEX_E_FINISHED);
    CMorvexConverter_free(converter);

    // Relies on the result codes being consecutive integers from MORVEX_E_COLUMNS up to
    // MORVEX_STOPPED. A new code inside this range without a text of its own fails here.
    for (int result = MORVEX_E_COLUMNS; result <= MORVEX_STOPPED; ++result)
        EXPECT_STRNE(CMorvexConverter_errorText(result), "unknown result") << result;
    EXPECT_STREQ(CMorvexConverter_errorText(99), "unknown result");
}

// A callback that calls back into its own converter is refused with MORVEX_E_BUSY, and the run
// goes on as if the call had not been made: each working call, from the output and from the
// event callback, with one thread and with four.
struct Reentry {
    using Call = int (*)(CMorvexConverter*);
    // Set by the test once the converter exists, as the callbacks receive only this struct and
    // need the converter to call back into it.
    CMorvexConverter* converter = nullptr;
    Outcome outcome;
    Call call = nullptr;
    // Chooses which of the two callbacks makes the call; the other one only records.
    bool fromWrite = false;
    std::vector<int> results;

    // Makes the forbidden call and stores its result to be checked after the run. It then reads
    // two counts, which must agree even in the middle of a run: there cannot be more unknown tags
    // than lines.
    void reenter() {
        results.push_back(call(converter));
        // Reading the counts from a callback is allowed.
        EXPECT_LE(CMorvexConverter_count(converter, MORVEX_COUNT_UNKNOWN),
                  CMorvexConverter_count(converter, MORVEX_COUNT_LINES));
    }
};

// Records the bytes before calling back and returns 0 whatever that call gave, so the run
// continues and its output can be compared with a run that had no such calls.
int reenterWrite(void* context, const char* data, size_t size) {
    auto& reentry = *static_cast<Reentry*>(context);
    reentry.outcome.output.append(data, size);
    if (reentry.fromWrite) reentry.reenter();
    return 0;
}

// Uses `note` for the record, so that the events have the same form as those of the reference run.
void reenterEvent(void* context, int event, uint64_t input, uint64_t line, const char* tag,
                  size_t shown, uint64_t size) {
    auto& reentry = *static_cast<Reentry*>(context);
    note(&reentry.outcome, event, input, line, tag, shown, size);
    if (!reentry.fromWrite) reentry.reenter();
}

TEST(ConvertTest, CallsFromCallbacksRefused) {
    std::string corpus;
    // Every fifth line is unknown, which gives 80 events in each input, so the event callback has
    // many chances to call back.
    for (int i = 0; i < 400; ++i)
        corpus += i % 5 == 0 ? "bad" + std::to_string(i) + "\n" : "NNFS1-----A----\n";
    const std::vector<std::pair<const char*, Reentry::Call>> calls = {
        {"feed",
         [](CMorvexConverter* c) { return CMorvexConverter_feed(c, "RR--2----------\nx", 17); }},
        {"lend",
         [](CMorvexConverter* c) {
             // Refused, and given back at once.
             static char bytes[] = "RR--2----------\nx";
             // Counts the releases over all runs, so the check compares with the value before the
             // call. The bytes must be back by the time the refused lend returns, once and not
             // twice.
             static int returned = 0;
             const int before = returned;
             const int result = CMorvexConverter_lend(
                 c, bytes, 17, [](void* count, const void*) { ++*static_cast<int*>(count); },
                 &returned);
             EXPECT_EQ(returned, before + 1);
             return result;
         }},
        {"flush", CMorvexConverter_flush},
        {"nextInput", CMorvexConverter_nextInput},
        {"finish", CMorvexConverter_finish}};
    std::size_t checked = 0;
    for (const int jobs : {1, 4}) {
        const Options options{{{MORVEX_OPTION_JOBS, jobs}}};
        // The reference has the same options, blocks and feeds of 100 bytes but makes no calls
        // from its callbacks.
        const Outcome plain = convert(options, {corpus, corpus}, {100, 64, 0, 40, jobs});
        for (const bool fromWrite : {true, false}) {
            for (const auto& [name, call] : calls) {
                SCOPED_TRACE(std::string(name) + (fromWrite ? " from output" : " from event") +
                             ", jobs " + std::to_string(jobs));
                Reentry reentry;
                reentry.call = call;
                reentry.fromWrite = fromWrite;
                CMorvexConverter* converter = reentry.converter = CMorvexConverter_create();
                ASSERT_EQ(converter->setBlockSize(64), MORVEX_OK);
                ASSERT_EQ(CMorvexConverter_setOption(converter, MORVEX_OPTION_JOBS, jobs),
                          MORVEX_OK);
                CMorvexConverter_setOutput(converter, reenterWrite, &reentry);
                CMorvexConverter_setEvents(converter, reenterEvent, &reentry);
                int result = MORVEX_OK;
                for (int input = 0; input < 2; ++input) {
                    if (input > 0) result = CMorvexConverter_nextInput(converter);
                    for (std::size_t at = 0; at < corpus.size() && result == MORVEX_OK; at += 100) {
                        result =
                            CMorvexConverter_feed(converter, corpus.data() + at,
                                                  std::min<std::size_t>(100, corpus.size() - at));
                        // Flushes after every third feed, which the reference does not do. The
                        // outcomes must be equal all the same, as a flush changes only when output
                        // is written.
                        if (result == MORVEX_OK && at % 300 == 0)
                            result = CMorvexConverter_flush(converter);
                    }
                }
                EXPECT_EQ(result, MORVEX_OK);
                reentry.outcome.result = CMorvexConverter_finish(converter);
                for (int which = MORVEX_COUNT_LINES; which <= MORVEX_COUNT_INPUTS; ++which)
                    reentry.outcome.counts.push_back(CMorvexConverter_count(converter, which));
                CMorvexConverter_free(converter);
                EXPECT_EQ(reentry.outcome, plain);
                // Without this check the next one would hold for an empty list, even if no
                // callback had tried the call.
                ASSERT_FALSE(reentry.results.empty());
                EXPECT_EQ(reentry.results, std::vector<int>(reentry.results.size(), MORVEX_E_BUSY));
                ++checked;
            }
        }
    }
    // Two job counts, two callbacks and five calls make twenty runs.
    EXPECT_EQ(checked, 20u);
    EXPECT_STRNE(CMorvexConverter_errorText(MORVEX_E_BUSY), "unknown result");
}

// The loans still out when a converter is freed unfinished go back from within the free: a
// release that calls the converter then is refused as from any callback, with its threads gone.
TEST(ConvertTest, CallsFromAReleaseInFreeRefused) {
    static const std::vector<std::pair<const char*, int (*)(CMorvexConverter*)>> calls = {
        {"feed", [](CMorvexConverter* c) { return CMorvexConverter_feed(c, "NN\n", 3); }},
        {"lend",
         [](CMorvexConverter* c) {
             // The release does nothing, because the bytes are a string literal and need no
             // freeing.
             return CMorvexConverter_lend(c, "NN\n", 3, [](void*, const void*) {}, nullptr);
         }},
        {"flush", CMorvexConverter_flush},
        {"nextInput", CMorvexConverter_nextInput},
        {"finish", CMorvexConverter_finish}};
    // Whole lines, then one left open.
    std::string lent;
    // 65,536 lines of 16 bytes are 1 MiB, enough work for the threads to be still converting when
    // the lend returns. The five bytes added next leave the last line open.
    for (int i = 0; i < 65536; ++i) lent += "NNFS1-----A----\n";
    lent += "NNFS1";
    struct Release {
        CMorvexConverter* converter;
        int (*call)(CMorvexConverter*);
        std::vector<int> results;
    };
    // The threads hold a loan while they convert it (with one thread its open line is copied
    // before the lend returns); threads that were through with it before the lend returned gave
    // it back there, and the free is tried again.
    for (const int jobs : {2, 4}) {
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(std::string(name) + ", jobs " + std::to_string(jobs));
            bool heldToTheFree = false;
            for (int attempt = 0; attempt < 20 && !heldToTheFree; ++attempt) {
                // A new converter for each attempt, because the free below ends the one before.
                Release release{CMorvexConverter_create(), call, {}};
                ASSERT_EQ(CMorvexConverter_setOption(release.converter, MORVEX_OPTION_JOBS, jobs),
                          MORVEX_OK);
                CMorvexConverter_setOutput(
                    release.converter, [](void*, const char*, size_t) { return 0; }, nullptr);
                ASSERT_EQ(CMorvexConverter_lend(
                              release.converter, lent.data(), lent.size(),
                              [](void* context, const void*) {
                                  auto& r = *static_cast<Release*>(context);
                                  r.results.push_back(r.call(r.converter));
                              },
                              &release),
                          MORVEX_OK);
                // No release so far means that the loan is still out, so it must come back during
                // the free, which is the situation this test is about.
                heldToTheFree = release.results.empty();
                CMorvexConverter_free(release.converter);
                // Holds whether the loan came back early or during the free: it is released
                // exactly once, and the call made from the release is refused.
                EXPECT_EQ(release.results, std::vector<int>{MORVEX_E_BUSY});
            }
            EXPECT_TRUE(heldToTheFree) << "every loan was given back before the free";
        }
    }
}

// After a stop every later call says so, and what came before is all written.
TEST(ConvertTest, StopIsFinal) {
    Outcome outcome;
    CMorvexConverter* converter = configured({{unknown(MORVEX_UNKNOWN_ERROR)}}, outcome);
    const std::string input = "NNFS1-----A----\nbad\n";
    // The feed succeeds because this little input is still waiting to be converted. The stop comes
    // to light at the flush, so a caller cannot rely on the feed to report it.
    EXPECT_EQ(CMorvexConverter_feed(converter, input.data(), input.size()), MORVEX_OK);
    EXPECT_EQ(CMorvexConverter_flush(converter), MORVEX_STOPPED);
    EXPECT_EQ(outcome.output, "NFS1A\n");
    EXPECT_EQ(CMorvexConverter_feed(converter, input.data(), input.size()), MORVEX_STOPPED);
    EXPECT_EQ(CMorvexConverter_nextInput(converter), MORVEX_STOPPED);
    // The first finish repeats the stop as the result of the run. The second only says that the
    // converter has finished.
    EXPECT_EQ(CMorvexConverter_finish(converter), MORVEX_STOPPED);
    EXPECT_EQ(CMorvexConverter_finish(converter), MORVEX_E_FINISHED);
    EXPECT_EQ(outcome.output, "NFS1A\n");
    CMorvexConverter_free(converter);
}

// Counts the calls of the callback, to show that a failed output is not tried again.
struct FailingOutput {
    int calls = 0;
};

// Refuses every write. Any bytes offered are ignored, since only the number of calls matters.
int failWrite(void* context, const char*, size_t) {
    ++static_cast<FailingOutput*>(context)->calls;
    return -1;
}

TEST(ConvertTest, WriteFailureEndsOutput) {
    FailingOutput failing;
    CMorvexConverter* converter = CMorvexConverter_create();
    CMorvexConverter_setOutput(converter, failWrite, &failing);
    const std::string line = "NNFS1-----A----\n";
    // The line is held back at first, so the callback is not reached by this feed and the failure
    // appears at the flush.
    EXPECT_EQ(CMorvexConverter_feed(converter, line.data(), line.size()), MORVEX_OK);
    EXPECT_EQ(CMorvexConverter_flush(converter), MORVEX_E_WRITE);
    EXPECT_EQ(CMorvexConverter_feed(converter, line.data(), line.size()), MORVEX_E_WRITE);
    EXPECT_EQ(CMorvexConverter_flush(converter), MORVEX_E_WRITE);
    EXPECT_EQ(CMorvexConverter_finish(converter), MORVEX_E_WRITE);
    // One call in all: the later feed, flush and finish return the stored error without going to
    // the callback.
    EXPECT_EQ(failing.calls, 1);
    CMorvexConverter_free(converter);
}

#if defined(__GLIBC__)
// A thread that ends inside a callback (pthread_exit, as an interpreter ends its threads at
// exit) unwinds through the converter and ends: the converter does not take the unwinding for
// an error and stop it, which would abort the process. The output it cut short is not
// continued with a gap: every later call says the output failed.
TEST(ConvertTest, AThreadEndingInsideACallbackEnds) {
    CMorvexConverter* converter = CMorvexConverter_create();
    // The lambda has no return statement, so its int result has to be spelled out to match the
    // callback type.
    CMorvexConverter_setOutput(
        converter, [](void*, const char*, size_t) -> int { pthread_exit(nullptr); }, nullptr);
    pthread_t thread;
    const auto feed = [](void* handle) -> void* {
        auto* c = static_cast<CMorvexConverter*>(handle);
        // A string with a destructor, alive while the thread unwinds through this function.
        const std::string line = "NNFS1-----A----\n";
        CMorvexConverter_feed(c, line.data(), line.size());
        CMorvexConverter_finish(c);
        return handle;  // not reached: the output callback ends the thread
    };
    ASSERT_EQ(pthread_create(&thread, nullptr, feed, converter), 0);
    // Set to something other than null beforehand, so that the null found after the join can only
    // come from pthread_exit in the callback. Had the thread returned normally, it would have been
    // the converter.
    void* result = converter;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, nullptr);
    const std::string line = "NNFS1-----A----\n";
    // The write did not return, so the converter cannot know how much of it arrived and treats the
    // output as failed. The converter is still usable for calls from this thread and has to be
    // freed here.
    EXPECT_EQ(CMorvexConverter_feed(converter, line.data(), line.size()), MORVEX_E_WRITE);
    EXPECT_EQ(CMorvexConverter_finish(converter), MORVEX_E_WRITE);
    CMorvexConverter_free(converter);
}
#endif

// Complete lines reach the output at a flush, with threads too (0: one for each core).
TEST(ConvertTest, FlushWritesCompleteLines) {
    for (const int jobs : {1, 3, 0}) {
        Outcome outcome;
        CMorvexConverter* converter = configured({{{MORVEX_OPTION_JOBS, jobs}}}, outcome);
        // One whole line and the first eight bytes of a second tag. Looked up as it stands, the
        // second would be unknown, so the flush must leave it alone.
        const std::string line = "NNFS1-----A----\nRR--2---";
        EXPECT_EQ(CMorvexConverter_feed(converter, line.data(), line.size()), MORVEX_OK);
        // One thread holds a small output back; threads may hand on a block done meanwhile.
        if (jobs == 1) {
            EXPECT_EQ(outcome.output, "");
        }
        EXPECT_EQ(CMorvexConverter_flush(converter), MORVEX_OK);
        // Only the complete line is out. The open one is neither written nor ended by the flush.
        EXPECT_EQ(outcome.output, "NFS1A\n") << jobs;
        // These bytes complete the tag begun in the first feed, and R2 below shows that both parts
        // were joined across the flush.
        EXPECT_EQ(CMorvexConverter_feed(converter, "-------\n", 8), MORVEX_OK);
        EXPECT_EQ(CMorvexConverter_flush(converter), MORVEX_OK);
        EXPECT_EQ(outcome.output, "NFS1A\nR2\n") << jobs;
        EXPECT_EQ(CMorvexConverter_finish(converter), MORVEX_OK);
        CMorvexConverter_free(converter);
    }
}

}  // namespace
