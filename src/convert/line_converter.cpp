#include "line_converter.hpp"

#include <cstring>

#include "scan.hpp"

namespace morvex::internal {
namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr std::uint32_t kConlluTagColumn = 5;
constexpr std::uint32_t kMiscColumn = 10;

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

}  // namespace

LineConverter::LineConverter(const Settings& settings)
    : m_settings(settings),
      m_field(settings.layout == MORVEX_LAYOUT_FIELD),
      m_conllu(settings.layout == MORVEX_LAYOUT_CONLLU),
      m_misc(m_conllu && !settings.miscKey.empty()),
      m_replace(!settings.insert && !m_misc),
      m_holdLines(settings.unknown == MORVEX_UNKNOWN_ERROR),
      m_tagColumn(m_conllu  ? kConlluTagColumn
                  : m_field ? settings.field
                            : 0),
      m_emptyText(m_conllu ? "_" : ""),
      m_cache(settings.question) {}

void LineConverter::beginInput() {
    m_state = State::kLineStart;
    m_inputStart = true;
    m_lastLineOpen = false;
    m_line = 0;
}

std::size_t LineConverter::run(const char* data, std::size_t size, bool last, Batch& batch) {
    const char* const begin = data;
    const char* end = data + size;
    // A CR is judged together with the byte after it: it may end the line's last column.
    if (!last && size > 0 && end[-1] == '\r') --end;
    const char* p = begin;
    const char* pass = begin;  // bytes from here to p pass through unchanged, not yet copied
    OutputBuffer& out = batch.output;
    const auto flushTo = [&](const char* q) {
        out.append(pass, static_cast<std::size_t>(q - pass));
        pass = q;
    };
    // Ends the line at q: its newline, or the end of the input.
    const auto endLine = [&](const char* q) {
        out.release();
        m_tentative = false;
        m_state = State::kLineStart;
        m_lastLineOpen = q == end;
        p = q == end ? end : q + 1;
    };
    // A column that is still open at the end of this call; short ones are given again.
    const auto open = [&](const char* q) { return q == end && !last; };

    for (;;) {
        switch (m_state) {
            case State::kLineStart: {
                if (m_inputStart) {
                    const auto avail = static_cast<std::size_t>(end - p);
                    if (!last && avail < 3 && std::memcmp(p, kBom, avail) == 0) goto done;
                    if (avail >= 3 && std::memcmp(p, kBom, 3) == 0) p += 3;
                    m_inputStart = false;
                }
                if (p == end) goto done;
                ++m_line;
                ++batch.counts.lines;
                if (m_holdLines) out.hold(out.size() + static_cast<std::size_t>(p - pass));
                m_column = 1;
                m_streaming = false;
                m_hasAnswer = false;
                m_structure = *p == '<';
                m_id = kIdEmpty;
                m_state = m_tagColumn <= 1 ? State::kTag : State::kColumn;
                break;
            }

            case State::kColumn: {
                const char* q = findSeparator(p, end);
                const bool judgeId = m_conllu && m_column == 1;
                if (open(q)) {
                    if (judgeId && !m_streaming && static_cast<std::size_t>(end - p) <= kHold)
                        goto done;
                    if (judgeId) m_id = classifyId(m_id, p, end);
                    m_streaming = true;
                    p = end;
                    goto done;
                }
                const char t = q == end ? '\0' : *q;
                const char* contentEnd = t != '\t' && q > p && q[-1] == '\r' ? q - 1 : q;
                if (judgeId) {
                    m_id = classifyId(m_id, p, contentEnd);
                    if (!isTokenId(m_id)) {
                        ++batch.counts.withoutTag;
                        if (t == '\t') {
                            p = q + 1;
                            m_state = State::kRest;
                        } else {
                            endLine(q);
                        }
                        break;
                    }
                }
                if (t == '\t') {
                    p = q + 1;
                    m_streaming = false;
                    if (++m_column == m_tagColumn) m_state = State::kTag;
                    break;
                }
                // The line ends before its tag column.
                ++batch.counts.withoutTag;
                const bool emptyLine = m_column == 1 && !m_streaming && contentEnd == p;
                const bool structure = m_field && m_column == 1 && m_structure;
                if (!emptyLine && !structure) noColumn(m_tagColumn, batch);
                endLine(q);
                break;
            }

            case State::kTag: {
                const char* q = m_tagColumn == 0 ? findNewline(p, end) : findSeparator(p, end);
                if (open(q)) {
                    if (!m_streaming) {
                        if (static_cast<std::size_t>(end - p) <= kHold) goto done;
                        m_streaming = true;
                        m_long.clear();
                        m_longBytes.clear();
                        // A long first column of a "<" line may yet prove a structure line,
                        // which passes whole: it is written, and taken back if a tab follows.
                        m_tentative = m_replace && m_field && m_tagColumn == 1 && m_structure &&
                                      m_settings.unknown != MORVEX_UNKNOWN_KEEP;
                        if (m_tentative) out.hold(out.size() + static_cast<std::size_t>(p - pass));
                    }
                    const auto count = static_cast<std::size_t>(end - p);
                    m_long.append(p, count);
                    if (m_settings.insert && m_settings.unknown == MORVEX_UNKNOWN_KEEP)
                        m_longBytes.append(p, count);
                    if (m_replace && !m_tentative && m_settings.unknown != MORVEX_UNKNOWN_KEEP) {
                        flushTo(p);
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
                if (!resolveTag(column, pass, batch)) {
                    // Nothing of the line that stops the run is written.
                    flushTo(q);
                    out.truncate(out.held());
                    out.release();
                    batch.stopped = true;
                    return size;
                }
                if (column.terminator == '\t') {
                    p = q + 1;
                    m_streaming = false;
                    m_column = m_tagColumn + 1;
                    m_state = m_misc ? State::kMiscColumn : State::kRest;
                } else {
                    if (m_misc) noColumn(kMiscColumn, batch);
                    endLine(q);
                }
                break;
            }

            case State::kMiscColumn: {
                const char* q = findSeparator(p, end);
                if (open(q)) {
                    p = end;
                    goto done;
                }
                if (q < end && *q == '\t') {
                    p = q + 1;
                    if (++m_column == kMiscColumn) m_state = State::kMisc;
                    break;
                }
                noColumn(kMiscColumn, batch);
                endLine(q);
                break;
            }

            case State::kMisc: {
                const char* q = findSeparator(p, end);
                if (open(q)) {
                    if (!m_streaming && static_cast<std::size_t>(end - p) <= kHold) goto done;
                    m_streaming = true;
                    p = end;
                    goto done;
                }
                const char t = q == end ? '\0' : *q;
                const char* contentEnd = t != '\t' && q > p && q[-1] == '\r' ? q - 1 : q;
                if (m_hasAnswer) {
                    // An empty MISC ("_") becomes KEY=ANSWER; otherwise "|KEY=ANSWER" is added.
                    const bool blank =
                        !m_streaming && (contentEnd == p || (contentEnd - p == 1 && *p == '_'));
                    if (blank) {
                        flushTo(p);
                        pass = contentEnd;
                    } else {
                        flushTo(contentEnd);
                        out.append('|');
                    }
                    out.append(m_settings.miscKey);
                    out.append('=');
                    out.append(m_answer);
                }
                if (t == '\t') {
                    p = q + 1;
                    m_state = State::kRest;
                } else {
                    endLine(q);
                }
                break;
            }

            case State::kRest: {
                const char* q = findNewline(p, end);
                if (open(q)) {
                    p = end;
                    goto done;
                }
                endLine(q);
                break;
            }
        }
    }
done:
    flushTo(p);
    return static_cast<std::size_t>(p - begin);
}

bool LineConverter::resolveTag(const Column& column, const char*& pass, Batch& batch) {
    OutputBuffer& out = batch.output;
    const auto flushTo = [&](const char* q) {
        out.append(pass, static_cast<std::size_t>(q - pass));
        pass = q;
    };
    const char* tag = column.start;
    std::uint64_t size = static_cast<std::uint64_t>(column.contentEnd - column.start);
    if (m_streaming) {
        m_long.append(column.start, static_cast<std::size_t>(column.end - column.start));
        if (m_settings.insert && m_settings.unknown == MORVEX_UNKNOWN_KEEP)
            m_longBytes.append(column.start, static_cast<std::size_t>(size));
        if (column.contentEnd != column.end) m_long.dropLast();
        size = m_long.size;
    }

    // FIELD 1: a "<" line without a tab is a structure line, and an empty line has no tag.
    if (m_field && m_tagColumn == 1 && column.terminator != '\t' && (m_structure || size == 0)) {
        ++batch.counts.withoutTag;
        out.release();
        m_tentative = false;
        return true;
    }
    if (size == 0 || (size == 1 && *tag == '_')) {
        ++batch.counts.withoutTag;
        if (m_settings.insert) {
            // The new column repeats "_" or the empty column, so every token line has it.
            flushTo(column.contentEnd);
            out.append('\t');
            out.append(tag, static_cast<std::size_t>(size));
        }
        out.release();
        return true;
    }

    ++batch.counts.tokens;
    const bool shortTag = !m_streaming && size <= MORVEX_MAX_TAG_LENGTH;
    Answer answer;
    if (shortTag) {
        answer = m_cache.lookup(tag, static_cast<std::size_t>(size));
        if (answer.isNew)
            batch.distinct.push_back(
                {shortTagKey(tag, static_cast<std::size_t>(size)), !answer.known});
    } else {
        if (!m_streaming) {
            m_long.clear();
            m_long.append(tag, static_cast<std::size_t>(size));
        }
        batch.distinct.push_back({m_long.key(), true});
    }

    const char* text = answer.text;
    std::size_t textSize = answer.size;
    bool write = true;  // the column is written anew (else it stays as it is)
    if (answer.known) {
        ++batch.counts.translated;
    } else {
        ++batch.counts.unknown;
        Event event;
        event.type = MORVEX_EVENT_UNKNOWN;
        event.line = m_line;
        event.size = size;
        event.key = shortTag ? shortTagKey(tag, static_cast<std::size_t>(size)) : m_long.key();
        event.headOffset = static_cast<std::uint32_t>(batch.heads.size());
        event.shown = static_cast<std::uint32_t>(shortTag ? size : m_long.shown());
        batch.heads.append(shortTag ? tag : m_long.head, event.shown);
        batch.events.push_back(event);
        switch (m_settings.unknown) {
            case MORVEX_UNKNOWN_ERROR:
                return false;
            case MORVEX_UNKNOWN_KEEP:
                write = false;
                if (!m_streaming) {
                    text = tag;
                    textSize = static_cast<std::size_t>(size);
                } else {
                    text = m_longBytes.data();
                    textSize = m_longBytes.size();
                }
                break;
            case MORVEX_UNKNOWN_EMPTY:
                text = m_misc || m_settings.insert ? "" : m_emptyText.data();
                textSize = m_misc || m_settings.insert ? 0 : m_emptyText.size();
                if (m_misc) write = false;
                break;
            default:
                text = m_settings.mark.data();
                textSize = m_settings.mark.size();
                break;
        }
    }

    if (m_replace) {
        if (write) {
            flushTo(column.start);
            if (m_tentative) out.truncate(out.held());
            pass = column.contentEnd;
            out.append(text, textSize);
        }
    } else if (m_settings.insert) {
        flushTo(column.contentEnd);
        out.append('\t');
        out.append(text, textSize);
    } else {
        m_hasAnswer = write;
        if (write) m_answer.assign(text, textSize);
    }
    out.release();
    m_tentative = false;
    return true;
}

void LineConverter::noColumn(std::uint32_t column, Batch& batch) {
    Event event;
    event.type = MORVEX_EVENT_NO_COLUMN;
    event.line = m_line;
    event.size = column;
    batch.events.push_back(event);
}

}  // namespace morvex::internal
