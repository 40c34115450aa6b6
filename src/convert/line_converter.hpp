// The line rules, one set for every line whatever its length: a cursor over the input that
// passes bytes through as the rules decide. A line may be cut anywhere between two calls; the
// cursor keeps its place in the line and holds back at most one column of up to 16 bytes (a tag
// and the CR that may end the line), left unconsumed for the next call, so that a tag is always
// judged whole. A longer column streams through with its size, first bytes and hash.
//
// The rules are written once, as the walk over one line (walk in line_converter.cpp). It is
// compiled three ways: for lines that end within the bytes given, where no column stays open and
// every step that keeps one open drops out, by the plain rules (the answer replaces the tag
// column, no line is held) and by all of them; and for the line that runs past the bytes given,
// or that began in an earlier call.
#ifndef MORVEX_CONVERT_LINE_CONVERTER_HPP
#define MORVEX_CONVERT_LINE_CONVERTER_HPP

#include <cstddef>
#include <cstdint>
#include <string>

#include "batch.hpp"
#include "morvex_convert.h"
#include "scan.hpp"
#include "tag_cache.hpp"
#include "tag_key.hpp"

namespace morvex::internal {

struct Settings {
    int layout = MORVEX_LAYOUT_LINE;
    std::uint32_t field = 1;
    int unknown = MORVEX_UNKNOWN_MARK;
    bool insert = false;
    Question question;
    std::string mark = "?";
    std::string miscKey;
    std::size_t cacheEntries = TagCache::kMaxEntries;  // of each line code's answer cache
    bool columnEvents = true;  // a line without its column is an event: someone listens
};

// Where the columns of an input are (1-based). CoNLL-U has its ID, XPOS and MISC at 1, 5 and
// 10; a CoNLL-U Plus input names its columns in its first line, "# global.columns = ID FORM ...".
struct Columns {
    std::uint32_t tag = 0;   // the tag column; 0: the whole line is the tag
    std::uint32_t id = 0;    // CONLLU: the ID column, judged before the tag; 0: none, and a line
                             // that starts with "#" is a comment
    std::uint32_t misc = 0;  // CONLLU: MISC
    bool refused = false;    // a declaration without XPOS (or, for a MISC key, no MISC after it)

    bool operator==(const Columns&) const = default;
};

// Reads the first line of a CoNLL-U input a piece at a time: "#", "global.columns", "=" (spaces
// may stand between them) and the names, separated by spaces.
class ColumnDeclaration {
public:
    void clear() { *this = ColumnDeclaration{}; }
    // The next bytes of the line, which ends before any CR that ends it.
    void take(const char* p, const char* end);
    // After the line: false when it declares nothing; else true, with the columns it names.
    bool finish(bool miscKey, Columns& columns);

private:
    enum class Step : std::uint8_t {
        kHash,
        kSpaceBeforeWord,
        kWord,
        kSpaceBeforeEquals,
        kNames,
        kNone
    };

    void endName();

    Step m_step = Step::kHash;
    std::uint32_t m_matched = 0;  // bytes of "global.columns" matched
    std::uint32_t m_count = 0;    // names read
    std::uint32_t m_nameSize = 0;
    char m_name[4] = {};  // the first bytes of the name being read
    Columns m_columns;
};

class LineConverter {
public:
    // The longest column held back whole: a tag and a CR.
    static constexpr std::size_t kHold = MORVEX_MAX_TAG_LENGTH + 1;

    explicit LineConverter(const Settings& settings);

    // Starts at the beginning of a line, counting lines from 1 again; `inputStart`: at the
    // beginning of an input, where a byte-order mark may come and in CoNLL-U a column
    // declaration in the first line; otherwise within an input whose first line declared
    // `columns`.
    void beginBlock(bool inputStart, const Columns& columns);

    // The columns of an input whose first line, whole, is the `size` bytes at `data`, as the
    // line code reads them; a layout other than CoNLL-U has its columns fixed by the settings.
    Columns declaredColumns(const char* data, std::size_t size) const;
    // The columns of the current input, as far as read.
    const Columns& columns() const { return m_columns; }

    // Converts the `size` bytes at `data` (followed by kPadding readable bytes) into `batch`.
    // Returns the bytes consumed: all of them when `last` (the input ends there), otherwise all
    // but at most kHold, which the caller gives again at the start of the next call. After a
    // stop (batch.stopped) nothing more is converted; a stop with batch.failure set is a column
    // declaration refused (MORVEX_E_COLUMNS), whose line is written.
    std::size_t run(const char* data, std::size_t size, bool last, Batch& batch);

    // After the last run of an input: its last line had no newline.
    bool lastLineOpen() const { return m_at.lastLineOpen; }
    std::uint64_t line() const { return m_at.number; }

private:
    enum class State {
        kLineStart,
        kColumn,       // a column before the tag column
        kTag,          // the tag column
        kMiscColumn,   // a column after the tag, before MISC
        kMisc,         // the MISC column
        kRest,         // the rest of the line passes through
        kDeclaration,  // CONLLU: the first line of an input, starting with "#"
    };

    // Where the cursor is in the current line, kept from one run to the next.
    struct Line {
        State state = State::kLineStart;
        bool inputStart = true;
        bool firstLine = false;  // the next line is the input's first
        bool lastLineOpen = false;
        std::uint64_t number = 0;
        std::uint32_t column = 1;
        bool streaming = false;   // the current column began in an earlier call
        bool structure = false;   // FIELD: the line starts with "<"
        std::uint8_t id = 0;      // CONLLU: what the ID column looks like so far
        bool tentative = false;   // a long first column of a "<" line, written until it is judged
        bool hasAnswer = false;   // MISC: something goes into MISC for this line
        bool pendingTag = false;  // MISC: a tag kept in m_long until the MISC column shows up
        bool replaced = false;    // MISC: the answer has taken the place of a KEY= value
        std::uint32_t item = 0;   // MISC: bytes of "KEY=" matched at the start of an item
    };

    // What a walk goes by: the settings and the columns of the current input.
    struct Rules {
        bool field;      // FIELD layout
        bool conllu;     // CONLLU layout
        bool misc;       // the answer goes into MISC
        bool replace;    // the answer replaces the tag column
        bool insert;     // the answer goes into a new column after the tag column
        bool holdLines;  // MORVEX_UNKNOWN_ERROR: a line is held until its tag is known
        int unknown;
        std::uint32_t tagColumn;
        std::uint32_t idColumn;  // CONLLU: the ID column judged before the tag; 0: none
        std::uint32_t miscColumn;
        bool comments;    // CONLLU without an ID column: a line starting with "#" passes
        bool structures;  // FIELD 1: a "<" line without a tab is a structure line
    };

    // What a run walks over, and where it stands between one walk and the next.
    struct Walk {
        Walk(const SeparatorMap& map, Line& at, const Rules& rules, const char* begin,
             const char* end, bool last)
            : end(end), last(last), p(begin), pass(begin), separators(map), at(at), rules(rules) {
            separators.seek(begin);
        }

        const char* const end;
        const bool last;  // the input ends at `end`
        const char* p;
        const char* pass;              // bytes from here to p pass through, not yet copied
        const char* stopAt = nullptr;  // where the line that stops the run was cut off
        SeparatorMap::Cursor separators;
        LineCounts counts;
        Line& at;  // the place in the current line, kept from one run to the next
        Rules rules;
    };

    // How a walk ended.
    enum class Step {
        kLine,     // at the line's end: the next line follows
        kWindow,   // at the end of the bytes given, within the line
        kStop,     // at an unknown tag under MORVEX_UNKNOWN_ERROR
        kRefused,  // after a column declaration that is refused
    };

    // What a finished tag column holds, and where.
    struct Column {
        const char* start;       // of the column's bytes in this call (all of them when short)
        const char* contentEnd;  // before the CR that ends the line
        const char* end;         // the tab or newline, or the end of the input
        bool lineEnds;           // the line ends with the column (no tab follows)
        bool kept;               // the column began in an earlier call: the tag is in m_long
        bool tentative;          // it was written while it might prove a structure line
    };

    Rules rules() const;
    // The line rules: whole lines (`kWhole`) as long as they come, or else the one line that
    // runs past the window or began in an earlier call; `kPlain`: by the plain rules;
    // `kAhead`: whole lines whose walk goes on past the tag column (CoNLL-U), each of which
    // moves the cursor to its start; the plain instance of whole lines without it walks the
    // other layouts, which have no ID column, comments or column declaration. `kNear`: each
    // line moves the cursor to its start (seekNear).
    template <bool kWhole, bool kPlain, bool kAhead = false, bool kNear = false>
    Step walk(Walk& w, Batch& batch);
    // Judges a finished tag column. Returns false when the run stops. `kPlain`: by the plain
    // rules (Rules::replace without Rules::holdLines).
    template <bool kPlain, std::size_t kStep>
    bool resolveTag(const Column& column, const Rules& r, const char*& pass, Line& line,
                    OutputCursor& out, LineCounts& counts, Batch& batch);
    // Looks the tag up, counts it, reports it if unknown and writes what takes its place;
    // column.kept: the tag is the long one in m_long. Returns false when the run stops.
    template <bool kPlain, std::size_t kStep>
    bool answerTag(const char* tag, std::uint64_t size, const Column& column, const Rules& r,
                   const char*& pass, Line& line, OutputCursor& out, LineCounts& counts,
                   Batch& batch);
    // Out of the walk, so that it keeps no tag's key: a short tag new to the cache, and the
    // event of an unknown tag (a short one at `tag`, else the one in m_long).
    void noteNewTag(const char* tag, std::size_t size, bool known, Batch& batch) const;
    void noteUnknown(const char* tag, std::uint64_t size, bool shortTag, std::uint64_t line,
                     Batch& batch) const;
    void noColumn(std::uint64_t line, std::uint32_t column, Batch& batch) const;
    // MISC: the line ends before its MISC column.
    void noMisc(Line& line, std::uint32_t column, LineCounts& counts, Batch& batch) const;
    // MISC: walks its bytes in [p, to), writing the answer in place of the value of each
    // KEY= item and dropping the old value.
    void replaceInMisc(const char* p, const char* to, const char*& pass, Line& line,
                       OutputCursor& out);

    const Settings m_settings;
    const bool m_field;              // FIELD layout
    const bool m_conllu;             // CONLLU layout
    const bool m_misc;               // the answer goes into MISC
    const bool m_replace;            // the answer replaces the tag column
    const bool m_holdLines;          // MORVEX_UNKNOWN_ERROR: a line is held until its tag is known
    const Columns m_defaultColumns;  // of an input that declares none
    const std::string m_emptyText;   // what MORVEX_UNKNOWN_EMPTY writes
    TagCache m_cache;
    SeparatorMap m_map;

    Line m_at;
    Columns m_columns;
    ColumnDeclaration m_declaration;
    LongTag m_long;
    std::string m_longBytes;       // a long tag kept whole, to be written twice (INSERT, KEEP)
    std::string m_answer;          // MISC: what goes into it
    const std::string m_miscItem;  // MISC: "KEY=", which starts the item of the answer
};

}  // namespace morvex::internal

#endif  // MORVEX_CONVERT_LINE_CONVERTER_HPP
