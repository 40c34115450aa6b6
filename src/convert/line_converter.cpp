#include "line_converter.hpp"

#include <algorithm>
#include <cstring>

#include "scan.hpp"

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

MORVEX_ALWAYS_INLINE bool LineConverter::resolveTag(const Column& column, const char*& pass,
                                                    Line& line, OutputCursor& out,
                                                    LineCounts& counts, Batch& batch) {
    const bool field = m_field;
    const bool misc = m_misc;
    const bool insert = m_settings.insert;
    const int unknown = m_settings.unknown;
    const std::uint32_t tagColumn = m_columns.tag;
    const char* tag = column.start;
    std::uint64_t size = static_cast<std::uint64_t>(column.contentEnd - column.start);
    if (line.streaming) {
        m_long.append(column.start, static_cast<std::size_t>(column.end - column.start));
        if (insert && unknown == MORVEX_UNKNOWN_KEEP)
            m_longBytes.append(column.start, static_cast<std::size_t>(size));
        if (column.contentEnd != column.end) m_long.dropLast();
        size = m_long.size;
    }

    // FIELD 1: a "<" line without a tab is a structure line, and an empty line has no tag.
    if (field && tagColumn == 1 && column.terminator != '\t' && (line.structure || size == 0)) {
        ++counts.withoutTag;
        out.release();
        line.tentative = false;
        return true;
    }
    if (size == 0 || (size == 1 && *tag == '_')) {
        ++counts.withoutTag;
        if (insert) {
            // The new column repeats "_" or the empty column, so every token line has it.
            passTo(out, pass, column.contentEnd);
            out.append('\t');
            out.append(tag, static_cast<std::size_t>(size));
        }
        out.release();
        return true;
    }

    if (misc) {
        // The answer goes into column 10, so the tag counts only once the line proves to have
        // one: it is kept (a long one by its size, first bytes and hash) until then.
        if (!line.streaming) {
            m_long.clear();
            m_long.append(tag, static_cast<std::size_t>(size));
        }
        line.pendingTag = true;
        line.tentative = false;
        return true;  // a line held back stays so until the tag is answered
    }
    return answerTag(tag, size, line.streaming, pass, column, line, out, counts, batch);
}

MORVEX_ALWAYS_INLINE bool LineConverter::answerTag(const char* tag, std::uint64_t size, bool kept,
                                                   const char*& pass, const Column& column,
                                                   Line& line, OutputCursor& out,
                                                   LineCounts& counts, Batch& batch) {
    const bool misc = m_misc;
    const bool replace = m_replace;
    const bool insert = m_settings.insert;
    const int unknown = m_settings.unknown;
    ++counts.tokens;
    const bool shortTag = !kept && size <= MORVEX_MAX_TAG_LENGTH;
    Answer answer;
    if (shortTag) {
        answer = m_cache.lookup(tag, static_cast<std::size_t>(size));
        if (answer.isNew)
            batch.distinct.push_back(
                {shortTagKey(tag, static_cast<std::size_t>(size)), !answer.known});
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
        Event event;
        event.type = MORVEX_EVENT_UNKNOWN;
        event.line = line.number;
        event.size = size;
        event.key = shortTag ? shortTagKey(tag, static_cast<std::size_t>(size)) : m_long.key();
        event.headOffset = static_cast<std::uint32_t>(batch.heads.size());
        event.shown = static_cast<std::uint32_t>(shortTag ? size : m_long.shown());
        batch.heads.append(shortTag ? tag : m_long.head, event.shown);
        batch.events.push_back(event);
        switch (unknown) {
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
        if (write) {
            passTo(out, pass, column.start);
            if (line.tentative) out.truncate(out.held());
            pass = column.contentEnd;
            if (answer.known) {
                out.appendPadded(text, textSize);
            } else {
                out.append(text, textSize);
            }
        }
    } else if (insert) {
        passTo(out, pass, column.contentEnd);
        out.append('\t');
        if (answer.known) {
            out.appendPadded(text, textSize);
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

std::size_t LineConverter::run(const char* data, std::size_t size, bool last, Batch& batch) {
    const char* const begin = data;
    const char* end = data + size;
    // A CR is judged together with the byte after it: it may end the line's last column.
    if (!last && size > 0 && end[-1] == '\r') --end;
    m_map.build(begin, end);
    SeparatorMap::Cursor separators(m_map);
    separators.seek(begin);
    LineCounts counts;
    const char* p = begin;
    // The end of the current line, found when it starts (apart from the walk over its columns,
    // so that the two go on side by side); unknown in a line that began in an earlier call.
    const char* lineEnd = nullptr;
    const char* stopAt = nullptr;  // where the line that stops the run was cut off
    const char* pass = begin;      // bytes from here to p pass through unchanged, not yet copied
    OutputCursor out(batch.output);
    Line line = m_at;
    const bool field = m_field;
    const bool conllu = m_conllu;
    const bool misc = m_misc;
    const bool replace = m_replace;
    const bool holdLines = m_holdLines;
    const bool insert = m_settings.insert;
    const int unknown = m_settings.unknown;
    std::uint32_t tagColumn = m_columns.tag;
    std::uint32_t idColumn = m_columns.id;
    std::uint32_t miscColumn = m_columns.misc;
    // Lines that may take the short way: a tag column replaced by its answer.
    const bool usual = replace && (field || conllu);
    // Ends the line at q: its newline, or the end of the input.
    const auto endLine = [&](const char* q) {
        out.release();
        line.tentative = false;
        line.state = State::kLineStart;
        line.lastLineOpen = q == end;
        p = q == end ? end : q + 1;
    };
    // A column that is still open at the end of this call; short ones are given again.
    const auto open = [&](const char* q) { return q == end && !last; };

    // Each part of a line goes straight on to the next; a call resumes where the last one left.
    switch (line.state) {
        case State::kLineStart:
            goto lineStart;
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
lineStart : {
    if (line.inputStart) {
        const auto avail = static_cast<std::size_t>(end - p);
        if (!last && avail < 3 && std::memcmp(p, kBom, avail) == 0) goto done;
        if (avail >= 3 && std::memcmp(p, kBom, 3) == 0) p += 3;
        line.inputStart = false;
        line.firstLine = conllu;
    }
    if (p == end) goto done;
    if (line.firstLine) {
        // A CoNLL-U line starting with "#" is a comment; the first may declare the columns.
        line.firstLine = false;
        if (*p == '#') {
            ++line.number;
            ++counts.lines;
            ++counts.withoutTag;
            m_declaration.clear();
            line.state = State::kDeclaration;
            goto declaration;
        }
    }
    // Most lines are whole in the window and carry a tag the cache knows: such a line is the
    // bytes before the tag, the answer, and the bytes after it. Any other line, and any line
    // this cannot tell, goes the whole way below, from its start.
    while (usual) {
        const char* newline = m_map.newline(p);
        if (newline == end) break;
        separators.seek(p);
        const char* tagStart = p;
        const char* q = separators.next();
        if (conllu) {
            // A word line (empty nodes and the rest go the whole way).
            if (idColumn != 1 || classifyId(kIdEmpty, p, q) != kIdNumber) break;
        } else if (*p == '<') {
            break;
        }
        std::uint32_t column = 1;
        for (; column < tagColumn && q != newline; ++column) {
            tagStart = q + 1;
            q = separators.next();
        }
        if (column < tagColumn) break;
        const auto size = static_cast<std::size_t>(q - tagStart);
        if (size < 2 || size > MORVEX_MAX_TAG_LENGTH || (q == newline && q[-1] == '\r')) break;
        const Answer answer = m_cache.lookup(tagStart, size);
        if (answer.isNew) batch.distinct.push_back({shortTagKey(tagStart, size), !answer.known});
        if (!answer.known) break;
        ++line.number;
        ++counts.lines;
        ++counts.tokens;
        ++counts.translated;
        passTo(out, pass, tagStart);
        out.appendPadded(answer.text, answer.size);
        pass = q;
        line.lastLineOpen = false;
        p = newline + 1;
        if (p == end) goto done;
    }
    separators.seek(p);
    lineEnd = m_map.newline(p);
    ++line.number;
    ++counts.lines;
    if (holdLines) out.hold(out.size() + static_cast<std::size_t>(p - pass));
    line.column = 1;
    line.streaming = false;
    line.hasAnswer = false;
    line.pendingTag = false;
    line.structure = *p == '<';
    line.id = kIdEmpty;
    if (conllu && idColumn == 0 && *p == '#') {
        ++counts.withoutTag;
        line.state = State::kRest;
        goto rest;
    }
    line.state = tagColumn <= 1 ? State::kTag : State::kColumn;
    if (line.state == State::kTag) goto tag;
    goto column;
}

column : {
    const char* q = separators.next();
    const bool judgeId = conllu && line.column == idColumn;
    if (open(q)) {
        if (judgeId && !line.streaming && static_cast<std::size_t>(end - p) <= kHold) goto done;
        if (judgeId) line.id = classifyId(line.id, p, end);
        line.streaming = true;
        p = end;
        goto done;
    }
    const char t = q == end ? '\0' : *q;
    const char* contentEnd = t != '\t' && q > p && q[-1] == '\r' ? q - 1 : q;
    if (judgeId) {
        line.id = classifyId(line.id, p, contentEnd);
        if (!isTokenId(line.id)) {
            ++counts.withoutTag;
            if (t == '\t') {
                p = q + 1;
                line.state = State::kRest;
                goto rest;
            } else {
                endLine(q);
            }
            goto lineStart;
        }
    }
    if (t == '\t') {
        p = q + 1;
        line.streaming = false;
        if (++line.column == tagColumn) {
            line.state = State::kTag;
            goto tag;
        }
        goto column;
    }
    // The line ends before its tag column.
    ++counts.withoutTag;
    const bool emptyLine = line.column == 1 && !line.streaming && contentEnd == p;
    const bool structure = field && line.column == 1 && line.structure;
    if (!emptyLine && !structure) noColumn(line.number, tagColumn, batch);
    endLine(q);
    goto lineStart;
}

tag : {
    const char* q = tagColumn == 0 ? m_map.newline(p) : separators.next();
    if (open(q)) {
        if (!line.streaming) {
            if (static_cast<std::size_t>(end - p) <= kHold) goto done;
            line.streaming = true;
            m_long.clear();
            m_longBytes.clear();
            // A long first column of a "<" line may yet prove a structure line,
            // which passes whole: it is written, and taken back if a tab follows.
            line.tentative = replace && field && tagColumn == 1 && line.structure &&
                             unknown != MORVEX_UNKNOWN_KEEP;
            if (line.tentative) out.hold(out.size() + static_cast<std::size_t>(p - pass));
        }
        const auto count = static_cast<std::size_t>(end - p);
        m_long.append(p, count);
        if (insert && unknown == MORVEX_UNKNOWN_KEEP) m_longBytes.append(p, count);
        if (replace && !line.tentative && unknown != MORVEX_UNKNOWN_KEEP) {
            passTo(out, pass, p);
            pass = end;
        }
        p = end;
        goto done;
    }
    Column column;
    column.start = p;
    column.end = q;
    column.terminator = q == end ? '\0' : *q;
    column.contentEnd = column.terminator != '\t' && q > p && q[-1] == '\r' ? q - 1 : q;
    if (!resolveTag(column, pass, line, out, counts, batch)) {
        stopAt = q;
        goto stop;
    }
    if (column.terminator == '\t') {
        p = q + 1;
        line.streaming = false;
        line.column = tagColumn + 1;
        line.state = misc ? State::kMiscColumn : State::kRest;
        if (misc) goto miscColumn;
        goto rest;
    } else {
        if (misc) noMisc(line, miscColumn, counts, batch);
        endLine(q);
    }
    goto lineStart;
}

miscColumn : {
    if (line.column == miscColumn) {
        line.state = State::kMisc;
        line.replaced = false;
        line.item = 0;
        if (line.pendingTag) {
            // The line has its MISC column: now the kept tag counts and is answered.
            line.pendingTag = false;
            const bool kept = m_long.size > MORVEX_MAX_TAG_LENGTH;
            const Column none{};
            if (!answerTag(m_long.head, m_long.size, kept, pass, none, line, out, counts, batch)) {
                stopAt = p;
                goto stop;
            }
        }
        goto misc;
    }
    const char* q = separators.next();
    if (open(q)) {
        p = end;
        goto done;
    }
    if (q < end && *q == '\t') {
        p = q + 1;
        ++line.column;
        goto miscColumn;
    }
    noMisc(line, miscColumn, counts, batch);
    endLine(q);
    goto lineStart;
}

misc : {
    const char* q = separators.next();
    if (open(q)) {
        if (!line.streaming && static_cast<std::size_t>(end - p) <= kHold) goto done;
        line.streaming = true;
        if (line.hasAnswer) replaceInMisc(p, end, pass, line, out);
        p = end;
        goto done;
    }
    const char t = q == end ? '\0' : *q;
    const char* contentEnd = t != '\t' && q > p && q[-1] == '\r' ? q - 1 : q;
    if (line.hasAnswer) {
        // An empty MISC ("_") becomes KEY=ANSWER; a KEY= item takes the answer as its value;
        // otherwise "|KEY=ANSWER" is added.
        const bool blank =
            !line.streaming && (contentEnd == p || (contentEnd - p == 1 && *p == '_'));
        if (blank) {
            passTo(out, pass, p);
            pass = contentEnd;
        } else {
            replaceInMisc(p, contentEnd, pass, line, out);
            if (!line.replaced) {
                passTo(out, pass, contentEnd);
                out.append('|');
            }
        }
        if (!line.replaced) {
            out.append(m_settings.miscKey);
            out.append('=');
            out.append(m_answer);
        }
    }
    if (t == '\t') {
        p = q + 1;
        line.state = State::kRest;
        goto rest;
    } else {
        endLine(q);
    }
    goto lineStart;
}

rest : {
    const char* q = lineEnd != nullptr ? lineEnd : m_map.newline(p);
    if (open(q)) {
        p = end;
        goto done;
    }
    endLine(q);
    goto lineStart;
}
declaration : {
    const char* q = m_map.newline(p);
    if (open(q)) {
        m_declaration.take(p, end);
        p = end;
        goto done;
    }
    m_declaration.take(p, q > p && q[-1] == '\r' ? q - 1 : q);
    endLine(q);
    if (m_declaration.finish(misc, m_columns)) {
        if (m_columns.refused) {
            // The declaration is written, and nothing after it.
            passTo(out, pass, p);
            out.store();
            m_at = line;
            batch.stopped = true;
            batch.failure = MORVEX_E_COLUMNS;
            batch.counts.add(counts);
            return size;
        }
        tagColumn = m_columns.tag;
        idColumn = m_columns.id;
        miscColumn = m_columns.misc;
    }
    goto lineStart;
}
done:
    passTo(out, pass, p);
    out.store();
    m_at = line;
    batch.counts.add(counts);
    return static_cast<std::size_t>(p - begin);
stop:
    // Nothing of the line that stops the run is written.
    passTo(out, pass, stopAt);
    out.truncate(out.held());
    out.release();
    out.store();
    m_at = line;
    batch.stopped = true;
    batch.counts.add(counts);
    return size;
}

void LineConverter::noMisc(Line& line, std::uint32_t column, LineCounts& counts, Batch& batch) {
    noColumn(line.number, column, batch);
    // A kept tag of a line that ends before column 10 has nowhere to go: the line has no tag.
    if (line.pendingTag) ++counts.withoutTag;
    line.pendingTag = false;
}

void LineConverter::replaceInMisc(const char* p, const char* to, const char*& pass, Line& line,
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

void LineConverter::noColumn(std::uint64_t line, std::uint32_t column, Batch& batch) {
    Event event;
    event.type = MORVEX_EVENT_NO_COLUMN;
    event.line = line;
    event.size = column;
    batch.events.push_back(event);
}

}  // namespace morvex::internal
