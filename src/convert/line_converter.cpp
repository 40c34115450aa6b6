#include "line_converter.hpp"

#include <algorithm>
#include <cstring>

#include "scan.hpp"

#if defined(__GNUC__)
#define MORVEX_ALWAYS_INLINE_LAMBDA __attribute__((always_inline))
#define MORVEX_NOINLINE __attribute__((noinline))
#else
#define MORVEX_ALWAYS_INLINE_LAMBDA
#define MORVEX_NOINLINE
#endif

namespace morvex::internal {
namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr char kColumnsWord[] = "global.columns";

// Where a walk over MISC is, beside the bytes of "KEY=" matched at the start of an item.
constexpr std::uint32_t kItemOther = ~std::uint32_t{0};  // in an item with another key
constexpr std::uint32_t kItemValue = kItemOther - 1;     // in the old value of KEY

// What the ID column of a CoNLL-U line looks like so far: empty, N, "N.", N.M, or anything else.
enum : std::uint8_t { kIdEmpty, kIdNumber, kIdDot, kIdDecimal, kIdOther };

std::uint8_t classifyId(std::uint8_t id, const char* p, const char* end) {
    for (; p < end && id != kIdOther; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            id = id <= kIdNumber ? kIdNumber : kIdDecimal;
        } else if (c == '.' && id == kIdNumber) {
            id = kIdDot;
        } else {
            id = kIdOther;
        }
    }
    return id;
}

// Word lines (N) and empty nodes (N.M) carry a tag; ranges, comments and blank lines do not.
bool isTokenId(std::uint8_t id) {
    return id == kIdNumber || id == kIdDecimal;
}

Columns defaultColumns(const Settings& settings) {
    Columns columns;
    if (settings.layout == MORVEX_LAYOUT_CONLLU) {
        columns.id = 1;
        columns.tag = 5;
        columns.misc = 10;
    } else if (settings.layout == MORVEX_LAYOUT_FIELD) {
        columns.tag = settings.field;
    }
    return columns;
}

}  // namespace

void ColumnDeclaration::take(const char* p, const char* end) {
    for (; p < end && m_step != Step::kNone; ++p) {
        const char c = *p;
        const bool space = c == ' ' || c == '\t';
        switch (m_step) {
            case Step::kHash:
                m_step = c == '#' ? Step::kSpaceBeforeWord : Step::kNone;
                break;
            case Step::kSpaceBeforeWord:
                if (space) break;
                m_step = Step::kWord;
                [[fallthrough]];
            case Step::kWord:
                if (c != kColumnsWord[m_matched]) {
                    m_step = Step::kNone;
                } else if (++m_matched == sizeof kColumnsWord - 1) {
                    m_step = Step::kSpaceBeforeEquals;
                }
                break;
            case Step::kSpaceBeforeEquals:
                if (!space) m_step = c == '=' ? Step::kNames : Step::kNone;
                break;
            case Step::kNames:
                if (space) {
                    endName();
                } else {
                    if (m_nameSize < sizeof m_name) m_name[m_nameSize] = c;
                    ++m_nameSize;
                }
                break;
            case Step::kNone:
                break;
        }
    }
}

void ColumnDeclaration::endName() {
    if (m_nameSize == 0) return;
    ++m_count;
    const auto is = [this](const char* name) {
        return m_nameSize == std::strlen(name) && std::memcmp(m_name, name, m_nameSize) == 0;
    };
    // The first column of each name counts.
    if (m_columns.id == 0 && is("ID")) m_columns.id = m_count;
    if (m_columns.tag == 0 && is("XPOS")) m_columns.tag = m_count;
    if (m_columns.misc == 0 && is("MISC")) m_columns.misc = m_count;
    m_nameSize = 0;
}

bool ColumnDeclaration::finish(bool miscKey, Columns& columns) {
    if (m_step != Step::kNames) return false;
    endName();
    columns = m_columns;
    // An ID after the tag would be judged too late: such a line, as one without an ID column,
    // is a comment when it starts with "#" and a token line otherwise.
    if (columns.id > columns.tag) columns.id = 0;
    columns.refused = columns.tag == 0 || (miscKey && columns.misc <= columns.tag);
    return true;
}

LineConverter::LineConverter(const Settings& settings)
    : m_settings(settings),
      m_field(settings.layout == MORVEX_LAYOUT_FIELD),
      m_conllu(settings.layout == MORVEX_LAYOUT_CONLLU),
      m_misc(m_conllu && !settings.miscKey.empty()),
      m_replace(!settings.insert && !m_misc),
      m_holdLines(settings.unknown == MORVEX_UNKNOWN_ERROR),
      m_defaultColumns(defaultColumns(settings)),
      m_emptyText(m_conllu ? "_" : ""),
      m_cache(settings.question, settings.cacheEntries),
      m_miscItem(settings.miscKey + "=") {}

void LineConverter::beginBlock(bool inputStart, const Columns& columns) {
    m_at = Line{};
    m_at.inputStart = inputStart;
    m_columns = inputStart ? m_defaultColumns : columns;
}

Columns LineConverter::declaredColumns(const char* data, std::size_t size) const {
    Columns columns = m_defaultColumns;
    if (!m_conllu) return columns;
    const char* end = data + size;
    if (size >= 3 && std::memcmp(data, kBom, 3) == 0) data += 3;
    if (const void* newline = std::memchr(data, '\n', static_cast<std::size_t>(end - data)))
        end = static_cast<const char*>(newline);
    if (end > data && end[-1] == '\r') --end;
    ColumnDeclaration declaration;
    declaration.take(data, end);
    declaration.finish(m_misc, columns);
    return columns;
}

MORVEX_ALWAYS_INLINE void LineConverter::noMisc(Line& line, std::uint32_t column,
                                                LineCounts& counts, Batch& batch) const {
    noColumn(line.number, column, batch);
    // A kept tag of a line that ends before MISC has nowhere to go: the line has no tag.
    if (line.pendingTag) ++counts.withoutTag;
    line.pendingTag = false;
}

MORVEX_ALWAYS_INLINE void LineConverter::replaceInMisc(const char* p, const char* to,
                                                       const char*& pass, Line& line,
                                                       OutputCursor& out) {
    const std::size_t keySize = m_miscItem.size();
    while (p < to) {
        if (line.item == kItemOther || line.item == kItemValue) {
            const auto* bar = static_cast<const char*>(std::memchr(p, '|', to - p));
            // The old value is dropped up to the item's end.
            if (line.item == kItemValue) pass = bar == nullptr ? to : bar;
            if (bar == nullptr) return;
            p = bar + 1;
            line.item = 0;
            continue;
        }
        const std::size_t count = std::min(keySize - line.item, static_cast<std::size_t>(to - p));
        if (std::memcmp(p, m_miscItem.data() + line.item, count) != 0) {
            line.item = kItemOther;
            continue;
        }
        p += count;
        line.item += static_cast<std::uint32_t>(count);
        if (line.item == keySize) {
            passTo(out, pass, p);
            out.append(m_answer);
            line.replaced = true;
            line.item = kItemValue;
        }
    }
}

LineConverter::Rules LineConverter::rules() const {
    Rules r;
    r.field = m_field;
    r.conllu = m_conllu;
    r.misc = m_misc;
    r.replace = m_replace;
    r.insert = m_settings.insert;
    r.holdLines = m_holdLines;
    r.unknown = m_settings.unknown;
    r.tagColumn = m_columns.tag;
    r.idColumn = m_conllu ? m_columns.id : 0;
    r.miscColumn = m_columns.misc;
    r.comments = m_conllu && m_columns.id == 0;
    r.structures = m_field && m_columns.tag == 1;
    return r;
}

template <bool kPlain, std::size_t kStep>
MORVEX_ALWAYS_INLINE bool LineConverter::resolveTag(const Column& column, const Rules& r,
                                                    const char*& pass, Line& line,
                                                    OutputCursor& out, LineCounts& counts,
                                                    Batch& batch) {
    // Under the plain rules (the answer replaces the tag column, no line is held) the compiler
    // drops the other ways.
    const bool misc = !kPlain && r.misc;
    const bool insert = !kPlain && r.insert;
    const char* tag = column.start;
    std::uint64_t size = static_cast<std::uint64_t>(column.contentEnd - column.start);
    if (column.kept) {
        m_long.append(column.start, static_cast<std::size_t>(column.end - column.start));
        if (insert && r.unknown == MORVEX_UNKNOWN_KEEP)
            m_longBytes.append(column.start, static_cast<std::size_t>(size));
        if (column.contentEnd != column.end) m_long.dropLast();
        size = m_long.size;
    }

    // FIELD 1: a "<" line without a tab is a structure line, and an empty line has no tag.
    if (r.structures && column.lineEnds && (line.structure || size == 0)) {
        ++counts.withoutTag;
        out.release();
        line.tentative = false;
        return true;
    }
    if (size == 0 || (size == 1 && *tag == '_')) {
        ++counts.withoutTag;
        if (insert) {
            // The new column repeats "_" or the empty column, so every token line has it.
            passTo<kStep>(out, pass, column.contentEnd);
            out.append('\t');
            out.append(tag, static_cast<std::size_t>(size));
        }
        out.release();
        return true;
    }

    if (misc) {
        // The answer goes into MISC, so the tag counts only once the line proves to have it:
        // it is kept (a long one by its size, first bytes and hash) until then.
        if (!column.kept) {
            m_long.clear();
            m_long.append(tag, static_cast<std::size_t>(size));
        }
        line.pendingTag = true;
        line.tentative = false;
        return true;  // a line held back stays so until the tag is answered
    }
    return answerTag<kPlain, kStep>(tag, size, column, r, pass, line, out, counts, batch);
}

template <bool kPlain, std::size_t kStep>
MORVEX_ALWAYS_INLINE bool LineConverter::answerTag(const char* tag, std::uint64_t size,
                                                   const Column& column, const Rules& r,
                                                   const char*& pass, Line& line, OutputCursor& out,
                                                   LineCounts& counts, Batch& batch) {
    // Under the plain rules (the answer replaces the tag column, no line is held) the compiler
    // drops the other ways.
    const bool misc = !kPlain && r.misc;
    const bool insert = !kPlain && r.insert;
    const bool replace = kPlain || r.replace;
    const bool kept = column.kept;
    const bool shortTag = !kept && size <= MORVEX_MAX_TAG_LENGTH;
    Answer answer;
    if (shortTag) {
        answer = m_cache.lookup(tag, static_cast<std::size_t>(size));
        if (answer.isNew) [[unlikely]]
            noteNewTag(tag, static_cast<std::size_t>(size), answer.known, batch);
    } else {
        if (!kept) {
            m_long.clear();
            m_long.append(tag, static_cast<std::size_t>(size));
        }
        batch.distinct.push_back({m_long.key(), true});
    }

    const char* text = answer.text;
    std::size_t textSize = answer.size;
    bool write = true;  // the column is written anew (else it stays as it is)
    if (answer.known) {
        ++counts.translated;
    } else {
        ++counts.unknown;
        noteUnknown(tag, size, shortTag, line.number, batch);
        switch (r.unknown) {
            case MORVEX_UNKNOWN_ERROR:
                return false;
            case MORVEX_UNKNOWN_KEEP:
                write = false;
                if (!kept) {
                    text = tag;
                    textSize = static_cast<std::size_t>(size);
                } else {
                    text = m_longBytes.data();
                    textSize = m_longBytes.size();
                }
                break;
            case MORVEX_UNKNOWN_EMPTY:
                text = misc || insert ? "" : m_emptyText.data();
                textSize = misc || insert ? 0 : m_emptyText.size();
                if (misc) write = false;
                break;
            default:
                text = m_settings.mark.data();
                textSize = m_settings.mark.size();
                break;
        }
    }

    if (replace) {
        if (write && answer.known && !column.tentative) {
            // The bytes before the column and the answer that takes its place.
            out.appendPadded<kStep>(pass, static_cast<std::size_t>(column.start - pass), text,
                                    textSize);
            pass = column.contentEnd;
        } else if (write) {
            passTo<kStep>(out, pass, column.start);
            if (column.tentative) out.truncate(out.held());
            pass = column.contentEnd;
            if (answer.known) {
                out.appendPadded<kStep>(text, textSize);
            } else {
                out.append(text, textSize);
            }
        }
    } else if (insert) {
        passTo<kStep>(out, pass, column.contentEnd);
        out.append('\t');
        if (answer.known) {
            out.appendPadded<kStep>(text, textSize);
        } else {
            out.append(text, textSize);
        }
    } else {
        line.hasAnswer = write;
        if (write) m_answer.assign(text, textSize);
    }
    out.release();
    line.tentative = false;
    return true;
}

// The line rules, one line at a time: whole lines (`kWhole`: each ends in the window, so that no
// column stays open for the next call and the compiler drops every step that keeps one open) as
// long as they come, or else the one line that runs past the window or resumes.
// `kPlain`: by the plain rules (Rules::replace without Rules::holdLines). Each instance is a
// function of its own, whose locals the compiler keeps in registers rather than loading them
// again after each byte of output written.
template <bool kWhole, bool kPlain, bool kAhead, bool kNear>
MORVEX_NOINLINE LineConverter::Step LineConverter::walk(Walk& w, Batch& batch) {
    static_assert(kWhole || !kAhead);
    // run() gives the plain whole lines of CoNLL-U to kAhead: the other plain instance walks
    // layouts without an ID column, comments or a column declaration.
    constexpr bool kIdless = kWhole && kPlain && !kAhead;
    // The pieces between two tags of a CoNLL-U line are long, those of other layouts short.
    constexpr std::size_t kStep = kAhead ? 64 : 32;
    const char* const end = w.end;
    const bool last = w.last;
    const char* p = w.p;
    const char* pass = w.pass;
    const char* lineEnd = nullptr;
    const char* stopAt = nullptr;
    SeparatorMap::Cursor separators = w.separators;
    // The cursor stands behind p: the line before ended past the last separator it gave.
    bool stale = true;
    LineCounts counts;
    OutputCursor out(batch.output);
    Line& at = w.at;
    const std::uint64_t firstNumber = at.number;
    std::uint64_t number = firstNumber;
    bool firstLine = at.firstLine;
    Rules r = w.rules;

    // One line, from where the walk stands in it to the line's end or to the end of the window.
    const auto walkLine = [&]() MORVEX_ALWAYS_INLINE_LAMBDA -> Step {
        const bool misc = !kPlain && r.misc;
        const bool insert = !kPlain && r.insert;
        const bool replace = kPlain || r.replace;
        const bool holdLines = !kPlain && r.holdLines;
        // A whole line has its place in a fresh local, which the compiler keeps in registers.
        Line fresh;
        Line& line = kWhole ? fresh : at;
        // A column still open at the end of this call; short ones are given again.
        const auto open = [&](const char* q) { return !kWhole && q == end && !last; };
        // What a line that ends in the window never needs to remember.
        const auto setState = [&](State state) {
            if constexpr (!kWhole) line.state = state;
        };
        const auto streaming = [&] { return !kWhole && line.streaming; };
        // A whole line ends before the end of the window: no separator it asks for is the end.
        const auto nextSeparator = [&]() MORVEX_ALWAYS_INLINE_LAMBDA {
            if constexpr (kWhole) {
                return separators.nextWithin<kAhead, kNear>();
            } else {
                return separators.next();
            }
        };
        // Whether the separator q ends the line. A whole line's separators are its tabs and its
        // newline, so the byte tells; the line that runs past the window has its end found first.
        const auto endsLine = [&](const char* q) MORVEX_ALWAYS_INLINE_LAMBDA {
            if constexpr (kWhole) {
                return *q == '\n';
            } else {
                return q == lineEnd;
            }
        };
        // The line's newline, past the columns the cursor has not walked: the cursor is left
        // behind, to be moved to the next line's start.
        const auto toLineEnd = [&]() MORVEX_ALWAYS_INLINE_LAMBDA {
            stale = true;
            if constexpr (kAhead) {
                return m_map.farNewline(p);
            } else if constexpr (kWhole) {
                return m_map.newline(p);
            } else {
                return lineEnd;
            }
        };
        // Ends the line at q: its newline, or the end of the input.
        const auto endLine = [&](const char* q) {
            // A whole line by the plain rules never holds output back.
            if constexpr (!kWhole || !kPlain) out.release();
            if constexpr (!kWhole) {
                line.tentative = false;
                line.state = State::kLineStart;
                line.lastLineOpen = q == end;
            }
            p = !kWhole && q == end ? end : q + 1;
            return Step::kLine;
        };

        // Each part of a line goes straight on to the next; a call resumes where the last one
        // left.
        if constexpr (!kWhole) {
            switch (line.state) {
                case State::kLineStart:
                    break;
                case State::kColumn:
                    goto column;
                case State::kTag:
                    goto tag;
                case State::kMiscColumn:
                    goto miscColumn;
                case State::kMisc:
                    goto misc;
                case State::kRest:
                    goto rest;
                case State::kDeclaration:
                    goto declaration;
            }
        }
        if (kNear || stale) {
            // A line that the cursor is moved to mostly has the columns it asks for within 64
            // bytes of its start.
            if constexpr (kNear) {
                separators.seekNear(p);
            } else if constexpr (kAhead) {
                separators.seekAhead(p);
            } else {
                separators.seek(p);
            }
            stale = false;
        }
        line.number = ++number;
        if (!kIdless && firstLine) {
            // A CoNLL-U line starting with "#" is a comment; the first may declare the columns.
            firstLine = false;
            if (*p == '#') {
                ++counts.withoutTag;
                m_declaration.clear();
                setState(State::kDeclaration);
                goto declaration;
            }
        }
        if (holdLines) out.hold(out.size() + static_cast<std::size_t>(p - pass));
        line.column = 1;
        line.streaming = false;
        line.hasAnswer = false;
        line.pendingTag = false;
        line.structure = *p == '<';
        line.id = kIdEmpty;
        if (!kIdless && r.comments) [[unlikely]] {
            if (*p == '#') {
                ++counts.withoutTag;
                setState(State::kRest);
                goto rest;
            }
        }
        if (r.tagColumn <= 1) {
            setState(State::kTag);
            goto tag;
        }
        setState(State::kColumn);

    column : {
        // The columns before the tag pass through but for the ID column, which is judged.
        const char* q;
        bool idEndsLine;
        const std::uint32_t idColumn = kIdless ? 0 : r.idColumn;
        if (line.column != idColumn) {
            const std::uint32_t until = line.column < idColumn ? idColumn : r.tagColumn;
            do {
                q = nextSeparator();
                if (endsLine(q)) goto columnEnds;
            } while (++line.column != until);
            p = q + 1;
            line.streaming = false;
            if (line.column == r.tagColumn) {
                setState(State::kTag);
                goto tag;
            }
        }
        q = nextSeparator();
        if (open(q)) {
            if (!streaming() && static_cast<std::size_t>(end - p) <= kHold) return Step::kWindow;
            line.id = classifyId(line.id, p, end);
            line.streaming = true;
            p = end;
            return Step::kWindow;
        }
        idEndsLine = endsLine(q);
        line.id = classifyId(line.id, p, idEndsLine && q > p && q[-1] == '\r' ? q - 1 : q);
        if (!isTokenId(line.id)) {
            ++counts.withoutTag;
            if (idEndsLine) return endLine(q);
            p = q + 1;
            setState(State::kRest);
            goto rest;
        }
        if (idEndsLine) goto columnEnds;
        p = q + 1;
        line.streaming = false;
        if (++line.column != r.tagColumn) goto column;
        setState(State::kTag);
        goto tag;

    columnEnds:
        if (open(q)) {
            line.streaming = true;
            p = end;
            return Step::kWindow;
        }
        // The line ends before its tag column.
        ++counts.withoutTag;
        const char* contentEnd = q > p && q[-1] == '\r' ? q - 1 : q;
        const bool emptyLine = line.column == 1 && !streaming() && contentEnd == p;
        const bool structure = r.field && line.column == 1 && line.structure;
        if (!emptyLine && !structure) noColumn(line.number, r.tagColumn, batch);
        return endLine(q);
    }

    tag : {
        const char* q;
        if (r.tagColumn != 0) {
            q = nextSeparator();
        } else if constexpr (kWhole) {
            // The whole line is the tag; its first separator is most often its newline, and the
            // cursor stays in step with the lines.
            do {
                q = separators.nextWithin<kAhead, kNear>();
            } while (*q != '\n');
        } else {
            q = lineEnd;
        }
        if (open(q)) {
            if (!line.streaming) {
                if (static_cast<std::size_t>(end - p) <= kHold) return Step::kWindow;
                line.streaming = true;
                m_long.clear();
                m_longBytes.clear();
                // A long first column of a "<" line may yet prove a structure line,
                // which passes whole: it is written, and taken back if a tab follows.
                line.tentative = replace && r.field && r.tagColumn == 1 && line.structure &&
                                 r.unknown != MORVEX_UNKNOWN_KEEP;
                if (line.tentative) out.hold(out.size() + static_cast<std::size_t>(p - pass));
            }
            const auto count = static_cast<std::size_t>(end - p);
            m_long.append(p, count);
            if (insert && r.unknown == MORVEX_UNKNOWN_KEEP) m_longBytes.append(p, count);
            if (replace && !line.tentative && r.unknown != MORVEX_UNKNOWN_KEEP) {
                passTo<kStep>(out, pass, p);
                pass = end;
            }
            p = end;
            return Step::kWindow;
        }
        Column column;
        column.start = p;
        column.end = q;
        column.lineEnds = endsLine(q);
        column.contentEnd = column.lineEnds && q > p && q[-1] == '\r' ? q - 1 : q;
        column.kept = streaming();
        column.tentative = !kWhole && line.tentative;
        if (!resolveTag<kPlain, kStep>(column, r, pass, line, out, counts, batch)) {
            stopAt = q;
            return Step::kStop;
        }
        if (column.lineEnds) {
            if (misc) noMisc(line, r.miscColumn, counts, batch);
            return endLine(q);
        }
        p = q + 1;
        line.streaming = false;
        line.column = r.tagColumn + 1;
        if (!misc) {
            setState(State::kRest);
            goto rest;
        }
        setState(State::kMiscColumn);
    }

    miscColumn : {
        if (line.column == r.miscColumn) {
            setState(State::kMisc);
            line.replaced = false;
            line.item = 0;
            if (line.pendingTag) {
                // The line has its MISC column: now the kept tag counts and is answered.
                line.pendingTag = false;
                Column none{};
                none.kept = m_long.size > MORVEX_MAX_TAG_LENGTH;
                if (!answerTag<kPlain, kStep>(m_long.head, m_long.size, none, r, pass, line, out,
                                              counts, batch)) {
                    stopAt = p;
                    return Step::kStop;
                }
            }
            goto misc;
        }
        const char* q = nextSeparator();
        if (open(q)) {
            p = end;
            return Step::kWindow;
        }
        if (!endsLine(q)) {
            p = q + 1;
            ++line.column;
            goto miscColumn;
        }
        noMisc(line, r.miscColumn, counts, batch);
        return endLine(q);
    }

    misc : {
        const char* q = nextSeparator();
        if (open(q)) {
            if (!streaming() && static_cast<std::size_t>(end - p) <= kHold) return Step::kWindow;
            line.streaming = true;
            if (line.hasAnswer) replaceInMisc(p, end, pass, line, out);
            p = end;
            return Step::kWindow;
        }
        const bool miscEndsLine = endsLine(q);
        const char* contentEnd = miscEndsLine && q > p && q[-1] == '\r' ? q - 1 : q;
        if (line.hasAnswer) {
            // An empty MISC ("_") becomes KEY=ANSWER; a KEY= item takes the answer as its
            // value; otherwise "|KEY=ANSWER" is added.
            const bool blank =
                !streaming() && (contentEnd == p || (contentEnd - p == 1 && *p == '_'));
            if (blank) {
                passTo<kStep>(out, pass, p);
                pass = contentEnd;
            } else {
                replaceInMisc(p, contentEnd, pass, line, out);
                if (!line.replaced) {
                    passTo<kStep>(out, pass, contentEnd);
                    out.append('|');
                }
            }
            if (!line.replaced) {
                out.append(m_settings.miscKey);
                out.append('=');
                out.append(m_answer);
            }
        }
        if (miscEndsLine) return endLine(q);
        p = q + 1;
        setState(State::kRest);
    }

    rest:
        if constexpr (!kWhole) {
            if (open(lineEnd)) {
                p = end;
                return Step::kWindow;
            }
        }
        return endLine(toLineEnd());

    declaration : {
        if constexpr (!kWhole) {
            if (open(lineEnd)) {
                m_declaration.take(p, end);
                p = end;
                return Step::kWindow;
            }
        }
        const char* const q = toLineEnd();
        m_declaration.take(p, q > p && q[-1] == '\r' ? q - 1 : q);
        endLine(q);
        if (m_declaration.finish(misc, m_columns)) {
            if (m_columns.refused) return Step::kRefused;
            r = rules();
        }
        return Step::kLine;
    }
    };

    Step step = Step::kLine;
    if constexpr (kWhole) {
        // The lines up to the window's last newline are whole.
        const char* const linesEnd = m_map.afterLastNewline(p);
        while (p != linesEnd) {
            step = walkLine();
            if (step != Step::kLine) break;
        }
    } else {
        lineEnd = m_map.newline(p);
        step = walkLine();
    }
    at.number = number;
    at.firstLine = firstLine;
    w.rules = r;
    w.p = p;
    w.pass = pass;
    w.stopAt = stopAt;
    w.separators = separators;
    // Every line begun is numbered, every tag answered translated or unknown.
    counts.lines = number - firstNumber;
    counts.tokens = counts.translated + counts.unknown;
    w.counts.add(counts);
    out.store();
    return step;
}

std::size_t LineConverter::run(const char* data, std::size_t size, bool last, Batch& batch) {
    const char* const begin = data;
    const char* end = data + size;
    // A CR is judged together with the byte after it: it may end the line's last column.
    if (!last && size > 0 && end[-1] == '\r') --end;
    m_map.build(begin, end);
    Walk w(m_map, m_at, rules(), begin, end, last);  // m_at is walked in place
    Step step = Step::kLine;
    if (w.at.state != State::kLineStart) {
        step = walk<false, false>(w, batch);
    } else if (w.at.inputStart) {
        // A byte-order mark may begin the input: it passes, and is not part of the first line.
        const auto avail = static_cast<std::size_t>(end - w.p);
        if (!last && avail < 3 && std::memcmp(w.p, kBom, avail) == 0) step = Step::kWindow;
        if (avail >= 3 && std::memcmp(w.p, kBom, 3) == 0) w.p += 3;
        w.at.inputStart = step == Step::kWindow;
        w.at.firstLine = m_conllu;
    }
    // Most lines end in the window, and most runs go by the plain rules: CoNLL-U's by the
    // instance that knows its ID column.
    const bool plain = w.rules.replace && !w.rules.holdLines;
    while (step == Step::kLine && w.p != end) {
        if (!plain) {
            step = walk<true, false>(w, batch);
        } else if (m_conllu) {
            step = walk<true, true, true>(w, batch);
        } else if (m_field) {
            step = walk<true, true, false, true>(w, batch);
        } else {
            step = walk<true, true>(w, batch);
        }
        if (step == Step::kLine && w.p != end) step = walk<false, false>(w, batch);
    }

    OutputCursor out(batch.output);
    if (step == Step::kStop) {
        // Nothing of the line that stops the run is written.
        passTo(out, w.pass, w.stopAt);
        out.truncate(out.held());
        out.release();
    } else {
        // What is left passes through; after a refused declaration, the declaration is written.
        passTo(out, w.pass, w.p);
    }
    out.store();
    batch.counts.add(w.counts);
    if (step == Step::kStop || step == Step::kRefused) {
        batch.stopped = true;
        if (step == Step::kRefused) batch.failure = MORVEX_E_COLUMNS;
        return size;
    }
    return static_cast<std::size_t>(w.p - begin);
}

void LineConverter::noteNewTag(const char* tag, std::size_t size, bool known, Batch& batch) const {
    batch.distinct.push_back({shortTagKey(tag, size), !known});
}

void LineConverter::noteUnknown(const char* tag, std::uint64_t size, bool shortTag,
                                std::uint64_t line, Batch& batch) const {
    Event event;
    event.type = MORVEX_EVENT_UNKNOWN;
    event.line = line;
    event.size = size;
    event.key = shortTag ? shortTagKey(tag, static_cast<std::size_t>(size)) : m_long.key();
    event.headOffset = static_cast<std::uint32_t>(batch.heads.size());
    event.shown = static_cast<std::uint32_t>(shortTag ? size : m_long.shown());
    batch.heads.append(shortTag ? tag : m_long.head, event.shown);
    batch.events.push_back(event);
}

void LineConverter::noColumn(std::uint64_t line, std::uint32_t column, Batch& batch) const {
    if (!m_settings.columnEvents) return;
    Event event;
    event.type = MORVEX_EVENT_NO_COLUMN;
    event.line = line;
    event.size = column;
    batch.events.push_back(event);
}

}  // namespace morvex::internal
