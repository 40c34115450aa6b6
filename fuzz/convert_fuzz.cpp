// Converter harness. Decodes options, a chunking and the bytes of one or more inputs from the fuzz
// input; runs the corpus converter over the inputs cut into those chunks, and again with every
// input fed in one block; and compares output, events, counts and the unknown tags of the two runs
// with each other and with a plain reference: a line-at-a-time conversion written from the line
// rules of morvex_convert.h, which asks CMorvex_findFrom / CMorvex_findPosFrom about every tag,
// with no cache. Any difference aborts. The one-block run keeps the converter's block size and
// answer cache; the chunked runs may take a small block and a cache of a few answers, which fills
// every few distinct tags, through the converter's test hooks.
//
// Input: an 8-byte header, then the bytes of the inputs.
//   0  bits 0-1 layout: whole line, field, CoNLL-U (3 reads as whole line); 2 all answers;
//      3 reverse; 4 prefix; 5 insert; 6 one more run whose output callback fails part way;
//      7 with bit 7 of byte 7: long lines (bytes 6 and 7)
//   1  bits 0-1 unknown tags: keep, empty, mark, error; 2-3 jobs 1 to 4; 4-7 tag column 1 to 16
//   2  bits 0-2 separator, 3-5 mark, 6-7 MISC key, from the tables below
//   3-4 seed of the chunk sizes, flushes and input boundaries; bit 0 of byte 3 also gives the
//      chunked runs an answer cache of 4 entries, bit 1 has them lend about half of their chunks
//      (CMorvexConverter_lend) instead of feeding them
//   5  bits 0-1 inputs, 1 to 4; 2-3 chunks of up to 16 bytes, 4 KiB, 512 KiB, or each any of
//      these; 4-5 flush never, after every chunk, after 1 in 4, after 1 in 32; 6-7 distinct
//      unknown tags kept: the default, 0, 1, 3
//   6  without long lines: 0, the chunked runs use the converter's own block size; else a small
//      one, 64 to 4096 bytes, so that short inputs span many blocks. With long lines: the first
//      line is repeated to 16 KiB << (byte % 9), up to 4 MiB; a "\x01" and a "\x02" in it cut
//      off a head and a tail that are written once, around the repeated middle
//   7  long lines: bits 0-6, the lines after the first are repeated to that * 8 KiB (at least
//      once), each "\x03" in them replaced by the number of the copy (distinct tags); bit 7
//      turns long lines on with bit 7 of byte 0
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "convert/converter.hpp"
#include "morvex.h"
#include "morvex_convert.h"

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kShownMax = 64;
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Separators and marks include a tab (refused in a column layout) and a newline (refused always);
// keys a tab, refused always.
constexpr const char* kSeparators[] = {"|", ",", "", " / ", "\t", "|\n", "; ", "||"};
constexpr const char* kMarks[] = {"?", "", "_", "<unknown>", "\t", "\n", "UNK", "?="};
constexpr const char* kKeys[] = {"", "Compact", "Tag|X", "T\t"};
constexpr int64_t kKept[] = {-1, 0, 1, 3};
constexpr int kCountLast = MORVEX_COUNT_INPUTS;
constexpr const char* kCountNames[] = {
    "",         "lines",          "tokens",           "translated",   "unknown", "no tag",
    "distinct", "distinct exact", "unknown distinct", "unknown kept", "inputs"};

struct Options {
    int layout = MORVEX_LAYOUT_LINE;
    int field = 1;
    bool all = false;
    bool reverse = false;
    bool prefix = false;
    bool insert = false;
    int unknown = MORVEX_UNKNOWN_MARK;
    int jobs = 1;
    int64_t kept = -1;  // -1: left at the default
    // What is asked for; the converter holds the default instead of a text it refuses.
    std::string separator = "|";
    std::string mark = "?";
    std::string key;
};

struct Plan {
    Options options;
    std::vector<std::string> inputs;
    uint64_t seed = 0;
    int chunks = 0;
    int flushes = 0;
    std::size_t blockSize = 0;  // 0: the converter's own
    std::size_t cacheSize = 0;  // 0: the converter's own
    bool lends = false;
    bool failingRun = false;
};

struct Event {
    int event = 0;
    uint64_t input = 0;
    uint64_t line = 0;
    std::string shown;
    bool hasTag = false;
    uint64_t size = 0;
    bool operator==(const Event&) const = default;
};

struct Unknown {
    std::string shown;
    uint64_t size = 0;
    uint64_t count = 0;
    uint64_t input = 0;
    uint64_t line = 0;
    bool operator==(const Unknown&) const = default;
};

// What a run gives: everything the converter lets a caller see.
struct Outcome {
    std::string output;
    std::vector<Event> events;
    uint64_t counts[kCountLast + 1] = {};
    std::vector<Unknown> unknown;
    int status = MORVEX_OK;  // the first result other than MORVEX_OK and MORVEX_E_COLUMNS,
                             // finish's included
    int finish = MORVEX_OK;
    std::vector<std::size_t> refused;  // the inputs whose declaration was refused, in order
};

// What the reference also knows: where its output stands after each line, and where it stops.
struct Expected {
    Outcome outcome;
    // Per input, the output size when it begins and after each of its lines that ends in a
    // newline, with the offset of that newline within the input.
    std::vector<std::size_t> inputStart;
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> lineEnds;
    bool stops = false;
    std::size_t stopInput = 0;
    std::size_t stopOffset = 0;  // where the stopping line begins in its input
    std::size_t stopEnd = 0;     // and where its newline is (SIZE_MAX: it has none)
    bool textRefused[3] = {};
    bool combination = false;
};

std::string escaped(std::string_view text, std::size_t limit = 400) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (text.size() > limit) out += "...";
    return out;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "convert_fuzz: %s\n", what.c_str());
    std::abort();
}

void check(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

// ---------------------------------------------------------------------------------------------
// The reference: the line rules, one line at a time, as plainly as they can be written.

class Reference {
public:
    explicit Reference(const Plan& plan) : m_plan(plan), m_options(plan.options) {}

    Expected run();

private:
    bool isNoTag(std::string_view tag) const { return tag.empty() || tag == "_"; }
    bool answer(std::string_view tag, std::string& out) const;
    bool lookUp(std::string_view tag, std::string& answer);
    bool convert(std::string_view line, std::string& out);
    bool declare(std::string_view text);
    void noColumn(uint64_t column);

    const Plan& m_plan;
    Options m_options;  // with the texts the converter holds
    Expected m_expected;
    uint64_t m_input = 0;
    uint64_t m_line = 0;
    // CoNLL-U: the columns of the current input (0: none), and whether its declaration was
    // refused.
    std::size_t m_idColumn = 1;
    std::size_t m_tagColumn = 5;
    std::size_t m_miscColumn = 10;
    bool m_refused = false;
    std::unordered_set<std::string> m_distinct;
    std::unordered_map<std::string, std::size_t> m_unknownIndex;
    std::vector<Unknown> m_unknownSeen;  // in the order first seen
};

// Every answer of a tag, joined; false when no row accepts it.
bool Reference::answer(std::string_view tag, std::string& out) const {
    if (tag.size() > MORVEX_MAX_TAG_LENGTH || tag.find('\0') != std::string_view::npos)
        return false;
    if (!m_options.reverse && !m_options.prefix && tag.size() != MORVEX_MAX_TAG_LENGTH)
        return false;
    const std::string text(tag);
    const auto find = m_options.reverse ? CMorvex_findPosFrom : CMorvex_findFrom;
    int32_t row = -1;
    const char* found = find(text.c_str(), 0, &row);
    if (found == nullptr) return false;
    out = found;
    while (m_options.all && (found = find(text.c_str(), row + 1, &row)) != nullptr) {
        out += m_options.separator;
        out += found;
    }
    return true;
}

// Counts a tag and reports it when unknown; true with its answer when known.
bool Reference::lookUp(std::string_view tag, std::string& out) {
    uint64_t* counts = m_expected.outcome.counts;
    ++counts[MORVEX_COUNT_TOKENS];
    m_distinct.emplace(tag);
    if (answer(tag, out)) {
        ++counts[MORVEX_COUNT_TRANSLATED];
        return true;
    }
    ++counts[MORVEX_COUNT_UNKNOWN];
    const std::string shown(tag.substr(0, kShownMax));
    m_expected.outcome.events.push_back(
        {MORVEX_EVENT_UNKNOWN, m_input, m_line, shown, true, tag.size()});
    const auto [at, added] = m_unknownIndex.emplace(tag, m_unknownSeen.size());
    if (added) m_unknownSeen.push_back({shown, tag.size(), 0, m_input, m_line});
    ++m_unknownSeen[at->second].count;
    return false;
}

void Reference::noColumn(uint64_t column) {
    m_expected.outcome.events.push_back(
        {MORVEX_EVENT_NO_COLUMN, m_input, m_line, "", false, column});
}

std::vector<std::string_view> columnsOf(std::string_view text) {
    std::vector<std::string_view> columns;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t tab = text.find('\t', begin);
        columns.push_back(text.substr(begin, tab == std::string_view::npos ? tab : tab - begin));
        if (tab == std::string_view::npos) return columns;
        begin = tab + 1;
    }
}

std::string joined(const std::vector<std::string_view>& columns, bool cr) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) out += '\t';
        out += columns[i];
    }
    if (cr) out += '\r';
    return out;
}

bool isConlluId(std::string_view id) {
    const auto digits = [](std::string_view s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::size_t dot = id.find('.');
    if (dot == std::string_view::npos) return digits(id);
    return digits(id.substr(0, dot)) && digits(id.substr(dot + 1));
}

// One line without its newline into `out`; false when the run stops before it.
bool Reference::convert(std::string_view line, std::string& out) {
    const Options& o = m_options;
    uint64_t* counts = m_expected.outcome.counts;
    ++counts[MORVEX_COUNT_LINES];
    const bool cr = !line.empty() && line.back() == '\r';
    const std::string_view text = cr ? line.substr(0, line.size() - 1) : line;
    out.assign(line);
    std::string found;

    if (o.layout == MORVEX_LAYOUT_LINE) {
        if (isNoTag(text)) {
            ++counts[MORVEX_COUNT_WITHOUT_TAG];
            return true;
        }
        if (lookUp(text, found)) {
            out = found;
        } else if (o.unknown == MORVEX_UNKNOWN_ERROR) {
            return false;
        } else if (o.unknown == MORVEX_UNKNOWN_EMPTY) {
            out.clear();
        } else if (o.unknown == MORVEX_UNKNOWN_MARK) {
            out = o.mark;
        } else {
            out = text;
        }
        if (cr) out += '\r';
        return true;
    }

    std::vector<std::string_view> columns = columnsOf(text);
    if (o.layout == MORVEX_LAYOUT_FIELD) {
        if (text.empty() || (text[0] == '<' && text.find('\t') == std::string_view::npos)) {
            ++counts[MORVEX_COUNT_WITHOUT_TAG];
            return true;
        }
        const std::size_t n = static_cast<std::size_t>(o.field);
        if (columns.size() < n) {
            noColumn(n);
            ++counts[MORVEX_COUNT_WITHOUT_TAG];
            return true;
        }
        const std::string_view tag = columns[n - 1];
        std::string_view value = tag;
        if (isNoTag(tag)) {
            ++counts[MORVEX_COUNT_WITHOUT_TAG];
            if (!o.insert) return true;
        } else if (lookUp(tag, found)) {
            value = found;
        } else if (o.unknown == MORVEX_UNKNOWN_ERROR) {
            return false;
        } else if (o.unknown == MORVEX_UNKNOWN_EMPTY) {
            value = "";
        } else if (o.unknown == MORVEX_UNKNOWN_MARK) {
            value = o.mark;
        }
        if (o.insert) {
            columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(n), value);
        } else {
            columns[n - 1] = value;
        }
        out = joined(columns, cr);
        return true;
    }

    // CoNLL-U: the first line may declare the columns.
    if (m_line == 1 && !text.empty() && text[0] == '#') {
        ++counts[MORVEX_COUNT_WITHOUT_TAG];
        return !declare(text) || !m_refused;
    }
    // Word lines and empty nodes only; without an ID column, all but comments.
    const std::size_t id = m_idColumn;
    if (id == 0 ? !text.empty() && text[0] == '#'
                : columns.size() >= id && !isConlluId(columns[id - 1])) {
        ++counts[MORVEX_COUNT_WITHOUT_TAG];
        return true;
    }
    if (text.empty()) {
        ++counts[MORVEX_COUNT_WITHOUT_TAG];
        return true;
    }
    const bool misc = !o.key.empty();
    const std::size_t tagColumn = m_tagColumn;
    const std::size_t miscColumn = m_miscColumn;
    if (columns.size() < tagColumn || (misc && columns.size() < miscColumn)) {
        noColumn(columns.size() < tagColumn ? tagColumn : miscColumn);
        ++counts[MORVEX_COUNT_WITHOUT_TAG];
        return true;
    }
    const std::string_view tag = columns[tagColumn - 1];
    if (isNoTag(tag)) {
        ++counts[MORVEX_COUNT_WITHOUT_TAG];
        return true;
    }
    const bool known = lookUp(tag, found);
    if (!known && o.unknown == MORVEX_UNKNOWN_ERROR) return false;
    if (misc) {
        if (!known && o.unknown != MORVEX_UNKNOWN_MARK) return true;
        const std::string added = o.key + "=" + (known ? found : o.mark);
        // Each KEY= item takes the answer as its value; without one, the answer is added.
        std::string value;
        bool replaced = false;
        const std::string_view old = columns[miscColumn - 1];
        for (std::size_t begin = 0; !isNoTag(old);) {
            const std::size_t bar = std::min(old.find('|', begin), old.size());
            const std::string_view item = old.substr(begin, bar - begin);
            const bool ours = item.substr(0, o.key.size() + 1) == o.key + "=";
            value += ours ? std::string_view(added) : item;
            replaced = replaced || ours;
            if (bar == old.size()) break;
            value += '|';
            begin = bar + 1;
        }
        if (!replaced) value = isNoTag(old) ? added : value + "|" + added;
        columns[miscColumn - 1] = value;
        out = joined(columns, cr);
        return true;
    }
    std::string_view value = tag;
    if (known) {
        value = found;
    } else if (o.unknown == MORVEX_UNKNOWN_EMPTY) {
        value = "_";
    } else if (o.unknown == MORVEX_UNKNOWN_MARK) {
        value = o.mark;
    }
    columns[tagColumn - 1] = value;
    out = joined(columns, cr);
    return true;
}

// "#", "global.columns" and "=", with spaces or tabs around them, then names apart by spaces or
// tabs; false for any other line. The first ID, XPOS and MISC count.
bool Reference::declare(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t at = 1;
    while (at < text.size() && isSpace(text[at])) ++at;
    if (text.substr(at, 14) != "global.columns") return false;
    at += 14;
    while (at < text.size() && isSpace(text[at])) ++at;
    if (at == text.size() || text[at] != '=') return false;
    std::size_t names = 0, id = 0, tag = 0, misc = 0;
    for (++at; at < text.size();) {
        if (isSpace(text[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && !isSpace(text[end])) ++end;
        const std::string_view name = text.substr(at, end - at);
        ++names;
        if (id == 0 && name == "ID") id = names;
        if (tag == 0 && name == "XPOS") tag = names;
        if (misc == 0 && name == "MISC") misc = names;
        at = end;
    }
    m_idColumn = id < tag ? id : 0;
    m_tagColumn = tag;
    m_miscColumn = misc;
    m_refused = tag == 0 || (!m_options.key.empty() && misc <= tag);
    return true;
}

Expected Reference::run() {
    const Plan& plan = m_plan;
    // A refused text leaves the default in place.
    std::string* texts[] = {&m_options.separator, &m_options.mark, &m_options.key};
    const char* defaults[] = {"|", "?", ""};
    for (int i = 0; i < 3; ++i) {
        const std::string& text = *texts[i];
        const bool refused = text.find('\n') != std::string::npos ||
                             (i == 2 && text.find_first_of("|=\t") != std::string::npos);
        m_expected.textRefused[i] = refused;
        if (refused) *texts[i] = defaults[i];
    }
    // Left unchosen, the separator is "," in MISC.
    if (m_expected.textRefused[0] && !m_options.key.empty()) m_options.separator = ",";
    // An empty mark is an empty answer.
    if (m_options.unknown == MORVEX_UNKNOWN_MARK && m_options.mark.empty())
        m_options.unknown = MORVEX_UNKNOWN_EMPTY;
    const Options& o = m_options;
    const bool columnLayout = o.layout != MORVEX_LAYOUT_LINE;
    const bool tab = o.separator.find('\t') != std::string::npos ||
                     o.mark.find('\t') != std::string::npos ||
                     o.key.find('\t') != std::string::npos;
    // A "|" written into MISC would start another item.
    const bool cutsMisc =
        !o.key.empty() && ((o.all && o.separator.find('|') != std::string::npos) ||
                           (o.unknown == MORVEX_UNKNOWN_MARK && o.mark.find('|') != std::string::npos));
    m_expected.combination = (o.insert && o.layout != MORVEX_LAYOUT_FIELD) ||
                             (!o.key.empty() && o.layout != MORVEX_LAYOUT_CONLLU) ||
                             (columnLayout && tab) || cutsMisc;
    Outcome& outcome = m_expected.outcome;
    m_expected.inputStart.assign(plan.inputs.size(), 0);
    m_expected.lineEnds.assign(plan.inputs.size(), {});
    outcome.counts[MORVEX_COUNT_INPUTS] = 1;
    if (m_expected.combination) {
        outcome.status = outcome.finish = MORVEX_E_COMBINATION;
        return m_expected;
    }

    std::string converted;
    for (m_input = 0; m_input < plan.inputs.size() && !m_expected.stops; ++m_input) {
        const std::string& input = plan.inputs[m_input];
        const bool last = m_input + 1 == plan.inputs.size();
        outcome.counts[MORVEX_COUNT_INPUTS] = m_input + 1;
        m_expected.inputStart[m_input] = outcome.output.size();
        std::size_t begin = 0;
        m_refused = false;
        m_idColumn = 1;
        m_tagColumn = 5;
        m_miscColumn = 10;
        if (input.compare(0, kBom.size(), kBom) == 0) {
            outcome.output += kBom;
            begin = kBom.size();
        }
        for (m_line = 1; begin < input.size(); ++m_line) {
            const std::size_t newline = input.find('\n', begin);
            const std::size_t end = newline == std::string::npos ? input.size() : newline;
            if (!convert(std::string_view(input).substr(begin, end - begin), converted)) {
                if (m_refused) {
                    // A refused declaration is written, and nothing after it in its input.
                    outcome.output += input.substr(begin, end - begin);
                    if (newline != std::string::npos || !last) outcome.output += '\n';
                    outcome.refused.push_back(m_input);
                    if (last) outcome.finish = MORVEX_E_COLUMNS;
                    break;
                }
                m_expected.stops = true;
                m_expected.stopInput = m_input;
                m_expected.stopOffset = begin;
                m_expected.stopEnd = newline == std::string::npos ? SIZE_MAX : newline;
                outcome.status = MORVEX_STOPPED;
                break;
            }
            outcome.output += converted;
            if (newline != std::string::npos || !last) outcome.output += '\n';
            if (newline == std::string::npos) break;
            m_expected.lineEnds[m_input].emplace_back(newline, outcome.output.size());
            begin = newline + 1;
        }
    }
    if (outcome.status != MORVEX_OK) outcome.finish = outcome.status;

    uint64_t* counts = outcome.counts;
    counts[MORVEX_COUNT_DISTINCT] = m_distinct.size();
    counts[MORVEX_COUNT_DISTINCT_EXACT] = 1;
    const uint64_t kept = o.kept < 0 ? 100000 : static_cast<uint64_t>(o.kept);
    counts[MORVEX_COUNT_UNKNOWN_DISTINCT] = m_unknownSeen.size();
    if (m_unknownSeen.size() > kept) m_unknownSeen.resize(kept);
    counts[MORVEX_COUNT_UNKNOWN_KEPT] = m_unknownSeen.size();
    std::stable_sort(m_unknownSeen.begin(), m_unknownSeen.end(),
                     [](const Unknown& a, const Unknown& b) { return a.count > b.count; });
    outcome.unknown = m_unknownSeen;
    return m_expected;
}

// ---------------------------------------------------------------------------------------------
// The converter, driven as a caller drives it.

struct Run {
    Outcome outcome;
    const std::thread::id thread = std::this_thread::get_id();
    bool inCall = false;
    std::size_t failAt = SIZE_MAX;  // the write that would pass this output size fails
    bool writeFailed = false;
    CMorvexConverter* converter = nullptr;
    std::vector<const void*> loans;  // lent and not yet given back, in the order lent
};

// A loan goes back once, in the order lent, on the caller's thread.
void MORVEX_CALL onRelease(void* context, const void* data) {
    Run& run = *static_cast<Run*>(context);
    check(std::this_thread::get_id() == run.thread, "a loan given back on another thread");
    check(!run.loans.empty() && run.loans.front() == data,
          "a loan given back out of turn, twice, or never lent");
    run.loans.erase(run.loans.begin());
}

// A callback's call back into its converter is refused and changes nothing.
void checkRefused(Run& run) {
    check(CMorvexConverter_flush(run.converter) == MORVEX_E_BUSY &&
              CMorvexConverter_feed(run.converter, "x\n", 2) == MORVEX_E_BUSY,
          "a call from a callback was not refused");
}

int MORVEX_CALL onWrite(void* context, const char* data, std::size_t size) {
    Run& run = *static_cast<Run*>(context);
    check(run.inCall && std::this_thread::get_id() == run.thread,
          "output written outside a call or on another thread");
    check(!run.writeFailed, "output written after a failed write");
    check(size == 0 || data != nullptr, "output of NULL data");
    checkRefused(run);
    if (run.outcome.output.size() + size > run.failAt) {
        run.writeFailed = true;
        return 1;
    }
    run.outcome.output.append(data, size);
    return 0;
}

void MORVEX_CALL onEvent(void* context, int event, uint64_t input, uint64_t line, const char* tag,
                         std::size_t shown, uint64_t size) {
    Run& run = *static_cast<Run*>(context);
    check(run.inCall && std::this_thread::get_id() == run.thread,
          "event reported outside a call or on another thread");
    check(shown <= kShownMax && (shown == 0 || tag != nullptr), "event with a bad tag");
    checkRefused(run);
    run.outcome.events.push_back(
        {event, input, line, std::string(tag == nullptr ? "" : tag, shown), tag != nullptr, size});
}

uint64_t nextRandom(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

std::size_t chunkSize(int chunks, uint64_t& random) {
    static constexpr std::size_t kLargest[] = {16, 4096, 512 * 1024};
    const uint64_t r = nextRandom(random);
    const int kind = chunks == 3 ? static_cast<int>(r % 3) : chunks;
    return 1 + static_cast<std::size_t>((r >> 8) % kLargest[kind]);
}

bool wantFlush(int flushes, uint64_t& random) {
    if (flushes == 0) return false;
    if (flushes == 1) return true;
    return nextRandom(random) % (flushes == 2 ? 4 : 32) == 0;
}

class Driver {
public:
    Driver(const Plan& plan, const Expected& expected, Run& run)
        : m_plan(plan), m_expected(expected), m_run(run) {}

    // Runs the plan chunked (or one block per input) and reads everything back.
    void drive(bool chunked);

private:
    // `input`: the input the call converts or ends.
    void record(int result, bool isFinish, std::size_t input);
    void checkFlush(int result, std::size_t input, std::size_t fed);
    void checkStop(std::size_t input, std::size_t fed);

    const Plan& m_plan;
    const Expected& m_expected;
    Run& m_run;
};

void Driver::record(int result, bool isFinish, std::size_t input) {
    Outcome& outcome = m_run.outcome;
    // A refused declaration is said by the call that meets it, and by every later feed and flush
    // of its input.
    if (result == MORVEX_E_COLUMNS && outcome.status == MORVEX_OK &&
        (outcome.refused.empty() || outcome.refused.back() != input))
        outcome.refused.push_back(input);
    if (isFinish) {
        outcome.finish = result;
        if (outcome.status == MORVEX_OK && result != MORVEX_E_COLUMNS) outcome.status = result;
        return;
    }
    if (result == MORVEX_E_COLUMNS && outcome.status == MORVEX_OK) return;
    if (outcome.status != MORVEX_OK) {
        if (result != outcome.status)
            fail("result " + std::to_string(result) + " after " + std::to_string(outcome.status));
        return;
    }
    outcome.status = result;
}

// After a flush, every line whose newline has been fed is out (up to the line that stops).
void Driver::checkFlush(int result, std::size_t input, std::size_t fed) {
    if (result != MORVEX_OK && result != MORVEX_STOPPED) return;
    const auto& ends = m_expected.lineEnds[input];
    std::size_t need = m_expected.inputStart[input];
    const auto unfed =
        std::lower_bound(ends.begin(), ends.end(), fed,
                         [](const auto& end, std::size_t at) { return end.first < at; });
    if (unfed != ends.begin()) need = std::prev(unfed)->second;
    need = std::min(need, m_expected.outcome.output.size());
    if (m_run.outcome.output.size() < need)
        fail("flush left out lines: " + std::to_string(m_run.outcome.output.size()) +
             " bytes out, " + std::to_string(need) + " expected");
    const bool stopFed =
        m_expected.stops && (input > m_expected.stopInput ||
                             (input == m_expected.stopInput && fed > m_expected.stopEnd));
    if (stopFed && result != MORVEX_STOPPED) fail("flush after the stopping line did not stop");
}

// The run stops only once the stopping line has been fed.
void Driver::checkStop(std::size_t input, std::size_t fed) {
    if (m_run.outcome.status != MORVEX_STOPPED) return;
    check(m_expected.stops, "stopped, though no tag should stop the run");
    check(input > m_expected.stopInput ||
              (input == m_expected.stopInput && fed > m_expected.stopOffset),
          "stopped before the stopping line was fed");
}

void Driver::drive(bool chunked) {
    const Options& o = m_plan.options;
    CMorvexConverter* converter = CMorvexConverter_create();
    check(converter != nullptr, "create failed");
    m_run.converter = converter;
    const auto option = [&](int which, int64_t value) {
        check(CMorvexConverter_setOption(converter, which, value) == MORVEX_OK,
              "option " + std::to_string(which) + " refused");
    };
    option(MORVEX_OPTION_LAYOUT, o.layout);
    option(MORVEX_OPTION_FIELD, o.field);
    option(MORVEX_OPTION_ALL, o.all);
    option(MORVEX_OPTION_REVERSE, o.reverse);
    option(MORVEX_OPTION_PREFIX, o.prefix);
    option(MORVEX_OPTION_INSERT, o.insert);
    option(MORVEX_OPTION_UNKNOWN, o.unknown);
    option(MORVEX_OPTION_JOBS, o.jobs);
    if (o.kept >= 0) option(MORVEX_OPTION_UNKNOWN_KEPT, o.kept);
    const std::string* texts[] = {&o.separator, &o.mark, &o.key};
    const int textOptions[] = {MORVEX_TEXT_SEPARATOR, MORVEX_TEXT_MARK, MORVEX_TEXT_MISC};
    for (int i = 0; i < 3; ++i) {
        const int result =
            CMorvexConverter_setText(converter, textOptions[i], texts[i]->data(), texts[i]->size());
        check(result == (m_expected.textRefused[i] ? MORVEX_E_TEXT : MORVEX_OK),
              "text option " + std::to_string(textOptions[i]) + " \"" + escaped(*texts[i]) +
                  "\" gave " + std::to_string(result));
    }
    if (chunked && m_plan.blockSize != 0)
        check(converter->setBlockSize(m_plan.blockSize) == MORVEX_OK, "block size refused");
    if (chunked && m_plan.cacheSize != 0)
        check(converter->setCacheSize(m_plan.cacheSize) == MORVEX_OK, "cache size refused");
    check(CMorvexConverter_setOutput(converter, onWrite, &m_run) == MORVEX_OK, "setOutput");
    check(CMorvexConverter_setEvents(converter, onEvent, &m_run) == MORVEX_OK, "setEvents");

    const auto call = [&](auto function) {
        m_run.inCall = true;
        const int result = function();
        m_run.inCall = false;
        return result;
    };
    uint64_t random = m_plan.seed;
    for (std::size_t input = 0; input < m_plan.inputs.size(); ++input) {
        const std::string& bytes = m_plan.inputs[input];
        std::size_t fed = 0;
        do {
            const std::size_t size =
                chunked ? std::min(chunkSize(m_plan.chunks, random), bytes.size() - fed)
                        : bytes.size();
            const bool lend = chunked && m_plan.lends && nextRandom(random) % 2 == 0;
            if (lend) m_run.loans.push_back(bytes.data() + fed);
            const int fedResult = call([&] {
                return lend ? CMorvexConverter_lend(converter, bytes.data() + fed, size, onRelease,
                                                    &m_run)
                            : CMorvexConverter_feed(converter, bytes.data() + fed, size);
            });
            check(fedResult == MORVEX_E_COLUMNS || m_run.outcome.refused.empty() ||
                      m_run.outcome.refused.back() != input || m_run.outcome.status != MORVEX_OK,
                  "a feed after a refused declaration of its input was not refused");
            record(fedResult, false, input);
            fed += size;
            checkStop(input, fed);
            if (chunked && wantFlush(m_plan.flushes, random)) {
                const int result = call([&] { return CMorvexConverter_flush(converter); });
                record(result, false, input);
                checkFlush(result, input, fed);
                checkStop(input, fed);
            }
        } while (fed < bytes.size());
        if (input + 1 < m_plan.inputs.size()) {
            record(call([&] { return CMorvexConverter_nextInput(converter); }), false, input);
            checkStop(input, fed);
        }
    }
    record(call([&] { return CMorvexConverter_finish(converter); }), true,
           m_plan.inputs.empty() ? 0 : m_plan.inputs.size() - 1);
    check(m_run.loans.empty(), "loans still out after finish");
    // After finish, E_FINISHED; after a finish that failed, its error may stay.
    const int after = CMorvexConverter_feed(converter, "x", 1);
    check(after == MORVEX_E_FINISHED || (m_run.outcome.finish < 0 && after == m_run.outcome.finish),
          "feed after finish gave " + std::to_string(after));

    Outcome& outcome = m_run.outcome;
    for (int which = 1; which <= kCountLast; ++which)
        outcome.counts[which] = CMorvexConverter_count(converter, which);
    check(CMorvexConverter_count(converter, MORVEX_COUNT_JOBS) ==
              static_cast<uint64_t>(m_plan.options.jobs),
          "the count of threads");
    check(CMorvexConverter_count(converter, MORVEX_COUNT_JOBS + 1) == 0, "a count past the last");
    for (std::size_t i = 0; i < outcome.counts[MORVEX_COUNT_UNKNOWN_KEPT]; ++i) {
        const char* tag = nullptr;
        Unknown entry;
        std::size_t shown = 0;
        check(CMorvexConverter_unknownTag(converter, i, &tag, &shown, &entry.size, &entry.count,
                                          &entry.input, &entry.line) == MORVEX_OK,
              "unknown tag " + std::to_string(i) + " not there");
        check(shown <= kShownMax && tag != nullptr, "unknown tag with a bad text");
        entry.shown.assign(tag, shown);
        outcome.unknown.push_back(entry);
    }
    check(CMorvexConverter_unknownTag(converter, outcome.unknown.size(), nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr) == MORVEX_E_INDEX,
          "an unknown tag past the last kept");
    CMorvexConverter_free(converter);
}

// ---------------------------------------------------------------------------------------------
// Comparison.

std::string describe(const Event& e) {
    return "{event " + std::to_string(e.event) + " input " + std::to_string(e.input) + " line " +
           std::to_string(e.line) +
           (e.hasTag ? " tag \"" + escaped(e.shown, 80) + "\"" : " no tag") + " size " +
           std::to_string(e.size) + "}";
}

std::string describe(const Unknown& u) {
    return "{\"" + escaped(u.shown, 80) + "\" size " + std::to_string(u.size) + " count " +
           std::to_string(u.count) + " first at " + std::to_string(u.input) + ":" +
           std::to_string(u.line) + "}";
}

void compare(const char* what, const Outcome& expected, const Outcome& got, bool exactDistinct) {
    const std::string label = std::string(what) + ": ";
    if (expected.output != got.output) {
        const auto [e, g] = std::mismatch(expected.output.begin(), expected.output.end(),
                                          got.output.begin(), got.output.end());
        const std::size_t at = static_cast<std::size_t>(e - expected.output.begin());
        const std::size_t from = at > 60 ? at - 60 : 0;
        fail(label + "output differs at byte " + std::to_string(at) + " (" +
             std::to_string(expected.output.size()) + " bytes expected, " +
             std::to_string(got.output.size()) +
             " got)\n  expected: " + escaped(std::string_view(expected.output).substr(from), 160) +
             "\n  got:      " + escaped(std::string_view(got.output).substr(from), 160));
    }
    if (expected.refused != got.refused)
        fail(label + std::to_string(got.refused.size()) + " inputs refused, expected " +
             std::to_string(expected.refused.size()));
    if (expected.status != got.status || expected.finish != got.finish)
        fail(label + "results " + std::to_string(got.status) + " / finish " +
             std::to_string(got.finish) + ", expected " + std::to_string(expected.status) + " / " +
             std::to_string(expected.finish));
    for (std::size_t i = 0; i < std::max(expected.events.size(), got.events.size()); ++i) {
        if (i < expected.events.size() && i < got.events.size() &&
            expected.events[i] == got.events[i])
            continue;
        std::string message = label + "events differ from event " + std::to_string(i) + ":";
        for (std::size_t k = i; k < i + 3; ++k)
            message += "\n  expected " +
                       (k < expected.events.size() ? describe(expected.events[k]) : "none") +
                       "\n  got      " + (k < got.events.size() ? describe(got.events[k]) : "none");
        fail(message);
    }
    for (int which = 1; which <= kCountLast; ++which) {
        const uint64_t e = expected.counts[which];
        const uint64_t g = got.counts[which];
        bool ok = e == g;
        if (!exactDistinct && which == MORVEX_COUNT_DISTINCT)
            ok = got.counts[MORVEX_COUNT_DISTINCT_EXACT] == 1 ? e == g : g <= e;
        if (!exactDistinct && which == MORVEX_COUNT_DISTINCT_EXACT) ok = g <= 1;
        if (!exactDistinct && which == MORVEX_COUNT_UNKNOWN_DISTINCT &&
            got.counts[MORVEX_COUNT_DISTINCT_EXACT] != 1)
            ok = g >= expected.counts[MORVEX_COUNT_UNKNOWN_KEPT] && g <= e;
        if (!ok)
            fail(label + "count of " + kCountNames[which] + " " + std::to_string(g) +
                 ", expected " + std::to_string(e));
    }
    for (std::size_t i = 0; i < std::max(expected.unknown.size(), got.unknown.size()); ++i) {
        if (i < expected.unknown.size() && i < got.unknown.size() &&
            expected.unknown[i] == got.unknown[i])
            continue;
        fail(label + "unknown tag " + std::to_string(i) + ": expected " +
             (i < expected.unknown.size() ? describe(expected.unknown[i]) : "none") + ", got " +
             (i < got.unknown.size() ? describe(got.unknown[i]) : "none"));
    }
}

// ---------------------------------------------------------------------------------------------
// Decoding.

std::string longLines(std::string_view text, unsigned lineUnits, unsigned restUnits) {
    const std::size_t newline = text.find('\n');
    const std::string_view first = text.substr(0, newline);
    const std::string_view rest =
        newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    std::string_view head;
    std::string_view body = first;
    std::string_view tail;
    if (const std::size_t open = first.find('\x01'); open != std::string_view::npos) {
        head = first.substr(0, open);
        body = first.substr(open + 1);
        if (const std::size_t close = body.find('\x02'); close != std::string_view::npos) {
            tail = body.substr(close + 1);
            body = body.substr(0, close);
        }
    }
    if (body.empty()) body = "x";
    const std::size_t length = std::size_t{16384} << (lineUnits % 9);
    std::string out(head);
    while (out.size() < length) out += body;
    out += tail;
    if (newline == std::string_view::npos) return out;
    out += '\n';
    const std::size_t restLength = (restUnits & 0x7f) * std::size_t{8192};
    std::size_t written = 0;
    for (std::size_t copy = 0; copy == 0 || (!rest.empty() && written < restLength); ++copy) {
        const std::string number = std::to_string(copy);
        for (const char c : rest) {
            if (c == '\x03') {
                out += number;
            } else {
                out += c;
            }
        }
        written += rest.size();
    }
    return out;
}

Plan decode(const uint8_t* data, std::size_t size) {
    Plan plan;
    Options& o = plan.options;
    const uint8_t* h = data;
    const int layout = h[0] & 3;
    o.layout = layout == 1   ? MORVEX_LAYOUT_FIELD
               : layout == 2 ? MORVEX_LAYOUT_CONLLU
                             : MORVEX_LAYOUT_LINE;
    o.all = (h[0] & 0x04) != 0;
    o.reverse = (h[0] & 0x08) != 0;
    o.prefix = (h[0] & 0x10) != 0;
    o.insert = (h[0] & 0x20) != 0;
    plan.failingRun = (h[0] & 0x40) != 0;
    o.unknown = h[1] & 3;
    o.jobs = ((h[1] >> 2) & 3) + 1;
    o.field = (h[1] >> 4) + 1;
    o.separator = kSeparators[h[2] & 7];
    o.mark = kMarks[(h[2] >> 3) & 7];
    o.key = kKeys[h[2] >> 6];
    plan.seed = (uint64_t{h[3]} << 8 | h[4]) * 0x100000001B3u + size;
    if ((h[3] & 1) != 0) plan.cacheSize = 4;
    plan.lends = (h[3] & 2) != 0;
    const std::size_t inputs = (h[5] & 3) + 1u;
    plan.chunks = (h[5] >> 2) & 3;
    plan.flushes = (h[5] >> 4) & 3;
    o.kept = kKept[h[5] >> 6];

    std::string_view body(reinterpret_cast<const char*>(data + kHeaderSize), size - kHeaderSize);
    const bool longMode = (h[0] & 0x80) != 0 && (h[7] & 0x80) != 0;
    const std::string text = longMode ? longLines(body, h[6], h[7]) : std::string(body);
    if (!longMode && h[6] != 0)
        plan.blockSize = CMorvexConverter::kMinBlockSize + (h[6] * std::size_t{331}) % 4033;
    uint64_t random = plan.seed ^ 0x5A17u;
    std::vector<std::size_t> cuts{0, text.size()};
    for (std::size_t i = 1; i < inputs; ++i)
        cuts.push_back(static_cast<std::size_t>(nextRandom(random) % (text.size() + 1)));
    std::sort(cuts.begin(), cuts.end());
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
        plan.inputs.push_back(text.substr(cuts[i], cuts[i + 1] - cuts[i]));
    return plan;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < kHeaderSize) return 0;
    const Plan plan = decode(data, size);
    const Expected expected = Reference(plan).run();

    Run oneBlock;
    Driver(plan, expected, oneBlock).drive(false);
    compare("one block against the reference", expected.outcome, oneBlock.outcome, false);
    Run chunked;
    Driver(plan, expected, chunked).drive(true);
    compare("chunks against one block", oneBlock.outcome, chunked.outcome, true);

    // A write that fails part way: what was written is the start of the output, and every call
    // from then on answers MORVEX_E_WRITE.
    const std::string& output = expected.outcome.output;
    if (plan.failingRun && expected.outcome.status == MORVEX_OK && !output.empty()) {
        Run failing;
        failing.failAt = static_cast<std::size_t>(plan.seed % output.size());
        Driver(plan, expected, failing).drive(true);
        check(output.compare(0, failing.outcome.output.size(), failing.outcome.output) == 0,
              "the output before a failed write is not the start of the output");
        check(failing.writeFailed && failing.outcome.status == MORVEX_E_WRITE &&
                  failing.outcome.finish == MORVEX_E_WRITE,
              "a failed write was not reported: results " + std::to_string(failing.outcome.status) +
                  " / finish " + std::to_string(failing.outcome.finish));
    }
    return 0;
}
