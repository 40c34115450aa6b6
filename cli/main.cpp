// morvex: translates the tags of whole corpora, line by line, streaming.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#else
#  include <unistd.h>
#endif

#include "morvex.h"
#include "options.hpp"
#include "tag_cache.hpp"

namespace morvex::cli {
namespace {

constexpr std::size_t kBlock = std::size_t{1} << 18;
// Room past the data of the input buffer, so the cache may load a tag as two 8-byte words.
constexpr std::size_t kPadding = 16;

enum ExitStatus { kOk = 0, kUnknownTags = 1, kTrouble = 2 };

struct WriteError {
    int error;
};

void message(const std::string& text) {
    const std::string line = "morvex: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void writeFailed(const WriteError& e) {
    message(e.error == 0 ? std::string("write error")
                         : std::string("write error: ") + std::strerror(e.error));
}

// Reads what is there, up to `size` bytes: 0 at the end of input or on an error (then `failed`
// is set). Where POSIX read is at hand it is used, as it returns what a pipe holds instead of
// waiting for a whole block.
std::size_t readSome(std::FILE* file, char* data, std::size_t size, bool& failed) {
#if defined(_WIN32)
    const std::size_t got = std::fread(data, 1, size, file);
    failed = got < size && std::ferror(file);
    return got;
#else
    for (;;) {
        const ssize_t got = ::read(fileno(file), data, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) {
            failed = true;
            return 0;
        }
    }
#endif
}

// Standard output in large blocks; a failed write throws WriteError.
class Output {
public:
    Output() : m_buffer(kBlock) {}

    void put(const char* data, std::size_t size) {
        if (size <= m_buffer.size() - m_used) {
            std::memcpy(m_buffer.data() + m_used, data, size);
            m_used += size;
            return;
        }
        flush();
        if (size >= m_buffer.size()) {
            write(data, size);
        } else {
            std::memcpy(m_buffer.data(), data, size);
            m_used = size;
        }
    }
    void put(std::string_view text) { put(text.data(), text.size()); }

    void flush() {
        if (m_used == 0) return;
        const std::size_t used = m_used;
        m_used = 0;
        write(m_buffer.data(), used);
    }

    void finish() {
        flush();
        errno = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw WriteError{errno};
    }

private:
    static void write(const char* data, std::size_t size) {
        errno = 0;
        if (std::fwrite(data, 1, size, stdout) != size) throw WriteError{errno};
    }

    std::vector<char> m_buffer;
    std::size_t m_used = 0;
};

// Shows a tag in a message as one line of ASCII: quotes and backslashes escaped, other bytes
// outside printable ASCII as \xNN, long tags cut with their size given. Reads no more than the
// first 40 bytes of `tag`.
std::string showTag(const char* tag, std::uint64_t size) {
    constexpr std::size_t kShown = 40;
    std::string text = "\"";
    for (std::size_t i = 0; i < size && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(tag[i]);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        } else {
            text += static_cast<char>(c);
        }
    }
    if (size > kShown) return text + "...\" (" + std::to_string(size) + " bytes)";
    return text + "\"";
}

// What messages and --stats keep of an unknown tag, which may be megabytes long: its first
// bytes, its size and a hash of all of it.
struct TagSummary {
    static constexpr std::size_t kHeadBytes = 64;
    static constexpr std::uint64_t kHashStart = 14695981039346656037u;

    std::string head;
    std::uint64_t size = 0;
    std::uint64_t hash = kHashStart;

    void append(const char* bytes, std::size_t count) {
        if (head.size() < kHeadBytes) head.append(bytes, std::min(count, kHeadBytes - head.size()));
        for (std::size_t i = 0; i < count; ++i)
            hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211u;
        size += count;
    }
};

TagSummary summarise(const char* tag, std::size_t size) {
    TagSummary summary;
    summary.append(tag, size);
    return summary;
}

// Counts of the unknown tags for --stats, with where each first occurred. Bounded: past
// kMaxTracked distinct unknown tags, new ones are only counted in m_untracked.
class UnknownTally {
public:
    void add(const TagSummary& tag, const std::string& file, std::uint64_t line) {
        std::string key = tag.head;
        if (tag.size > TagSummary::kHeadBytes)
            key += '\0' + std::to_string(tag.size) + ':' + std::to_string(tag.hash);
        auto found = m_tags.find(key);
        if (found == m_tags.end()) {
            if (m_tags.size() >= kMaxTracked) {
                ++m_untracked;
                return;
            }
            found = m_tags.emplace(std::move(key),
                                   Entry{showTag(tag.head.data(), tag.size), file, line, 0,
                                         m_tags.size(), tag.size > kMaxTagBytes})
                        .first;
        }
        ++found->second.count;
    }

    // Distinct unknown tags the cache never holds (those over 15 bytes).
    std::uint64_t distinctLong() const {
        std::uint64_t n = 0;
        for (const auto& [key, entry] : m_tags) n += entry.isLong ? 1 : 0;
        return n;
    }
    bool overflowed() const { return m_untracked > 0; }

    std::vector<std::string> top(std::size_t n) const {
        std::vector<const Entry*> entries;
        for (const auto& [key, entry] : m_tags) entries.push_back(&entry);
        const auto before = [](const Entry* a, const Entry* b) {
            return a->count != b->count ? a->count > b->count : a->order < b->order;
        };
        n = std::min(n, entries.size());
        std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n),
                          entries.end(), before);
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < n; ++i) {
            const Entry& e = *entries[i];
            lines.push_back(std::to_string(e.count) + " " + e.shown + " first at " + e.file + ":" +
                            std::to_string(e.line));
        }
        return lines;
    }

private:
    static constexpr std::size_t kMaxTracked = 10000;

    struct Entry {
        std::string shown;
        std::string file;
        std::uint64_t line;
        std::uint64_t count;
        std::size_t order;
        bool isLong;
    };

    std::unordered_map<std::string, Entry> m_tags;
    std::uint64_t m_untracked = 0;
};

struct Counts {
    std::uint64_t lines = 0;
    std::uint64_t translated = 0;
    std::uint64_t unknown = 0;
    std::uint64_t withoutTag = 0;
    std::uint64_t reported = 0;
    std::uint64_t hidden = 0;
};

// Reads files line by line and writes each line with its tag translated.
//
// Lines are taken from a buffer of kBlock bytes. A line that does not fit streams through piece
// by piece, so memory stays bounded whatever the line length; only --unknown=error holds such a
// line whole, as it must write nothing of the line that stops it.
class Converter {
public:
    Converter(const Options& options, Output& out)
        : m_options(options),
          m_out(out),
          m_cache(options.all, options.reverse, options.separator),
          m_emptyText(options.layout == Layout::Conllu ? "_" : ""),
          m_buffer(kBlock + kPadding) {}

    // Converts one open file. Returns false when an unknown tag stopped the command
    // (--unknown=error). Sets readFailed when the file could not be read to its end.
    bool convert(std::FILE* file, const std::string& name, bool& readFailed) {
        m_file = file;
        m_name = &name;
        m_lineNumber = 0;
        m_firstLine = true;
        m_size = 0;
        m_atEnd = false;
        m_shortRead = false;
        m_readFailed = false;
        const bool ok = convertLines();
        readFailed = m_readFailed;
        if (m_buffer.size() > kBlock + kPadding)
            std::vector<char>(kBlock + kPadding).swap(m_buffer);
        return ok;
    }

    void printStats() const {
        message("lines read: " + std::to_string(m_counts.lines));
        message("tags translated: " + std::to_string(m_counts.translated));
        message("tags unknown: " + std::to_string(m_counts.unknown));
        const std::uint64_t distinct = m_cache.distinct() + m_tally.distinctLong();
        message("distinct tags: " + std::string(m_cache.overflowed() || m_tally.overflowed()
                                                    ? "more than "
                                                    : "") +
                std::to_string(distinct));
        message("lines without a tag: " + std::to_string(m_counts.withoutTag));
        const std::vector<std::string> top = m_tally.top(10);
        if (!top.empty()) message("most frequent unknown tags:");
        for (const std::string& line : top) message("  " + line);
    }

    const Counts& counts() const { return m_counts; }

private:
    // What becomes of one tag.
    enum class Outcome {
        NoTag,     // nothing to translate: written as it is
        Replaced,  // translated, or unknown and handled by the policy
        Stop,      // unknown under --unknown=error
    };

    bool convertLines() {
        std::size_t start = 0;  // first byte of the first line not yet written
        std::size_t scanned = 0;
        for (;;) {
            char* data = m_buffer.data();
            while (const void* newline = std::memchr(data + scanned, '\n', m_size - scanned)) {
                const char* end = static_cast<const char*>(newline) + 1;
                if (!line(data + start, end, true)) return false;
                start = scanned = static_cast<std::size_t>(end - data);
            }
            if (m_atEnd) return start == m_size || line(data + start, data + m_size, false);
            const std::size_t rest = m_size - start;
            if (start > 0) std::memmove(data, data + start, rest);
            m_size = scanned = rest;
            start = 0;
            const std::size_t capacity = m_buffer.size() - kPadding;
            if (rest == capacity) {
                if (m_options.unknown == UnknownPolicy::Error) {
                    m_buffer.resize(2 * capacity + kPadding);
                } else {
                    m_pos = 0;
                    streamLine();
                    start = scanned = m_pos;
                    continue;
                }
            }
            fill();
        }
    }

    // Reads more input after the m_size bytes in the buffer.
    void fill() {
        // After input that came short the next read may wait: what is done goes out first, so
        // that the command answers line by line in an interactive pipe.
        if (m_shortRead) m_out.flush();
        const std::size_t wanted = m_buffer.size() - kPadding - m_size;
        bool failed = false;
        const std::size_t got = readSome(m_file, m_buffer.data() + m_size, wanted, failed);
        m_size += got;
        m_shortRead = got < wanted;
        if (failed) {
            message(*m_name + ": read error: " + std::strerror(errno));
            m_readFailed = true;
        }
        if (got == 0) m_atEnd = true;
    }

    // Replaces the buffer, all of it consumed, with the next block. False at the end of input.
    bool refill() {
        m_pos = m_size = 0;
        if (m_atEnd) return false;
        fill();
        return m_size > 0;
    }

    // Writes one line held whole; `end` is past its newline when `newline` is set. Returns false
    // to stop.
    bool line(const char* begin, const char* end, bool newline) {
        ++m_lineNumber;
        ++m_counts.lines;
        const char* textEnd = newline ? end - 1 : end;
        const char* text = begin;
        if (m_firstLine) {
            m_firstLine = false;
            if (textEnd - begin >= 3 && std::memcmp(begin, kBom, 3) == 0) text += 3;
        }
        if (textEnd > text && textEnd[-1] == '\r') --textEnd;

        const char* tag = text;
        const char* tagEnd = textEnd;
        if (m_options.layout != Layout::WholeLine && !findField(text, textEnd, tag, tagEnd)) {
            ++m_counts.withoutTag;
            m_out.put(begin, static_cast<std::size_t>(end - begin));
            return true;
        }
        std::string_view replacement;
        const auto size = static_cast<std::size_t>(tagEnd - tag);
        switch (replace(tag, size, replacement)) {
            case Outcome::Stop:
                return false;
            case Outcome::NoTag:
                m_out.put(begin, static_cast<std::size_t>(end - begin));
                return true;
            case Outcome::Replaced:
                m_out.put(begin, static_cast<std::size_t>(tag - begin));
                m_out.put(replacement);
                m_out.put(tagEnd, static_cast<std::size_t>(end - tagEnd));
                return true;
        }
        return true;
    }

    // Decides what a tag held in memory becomes; `tag` may be read 16 bytes from its start.
    Outcome replace(const char* tag, std::size_t size, std::string_view& replacement) {
        if (size == 0 || (m_options.layout == Layout::Conllu && size == 1 && *tag == '_')) {
            ++m_counts.withoutTag;
            return Outcome::NoTag;
        }
        const Answer answer = size <= kMaxTagBytes ? m_cache.lookup(tag, size) : Answer{};
        if (answer.known) {
            ++m_counts.translated;
            replacement = std::string_view(answer.text, answer.size);
            return Outcome::Replaced;
        }
        unknown(summarise(tag, size));
        replacement = unknownText(std::string_view(tag, size));
        return m_options.unknown == UnknownPolicy::Error ? Outcome::Stop : Outcome::Replaced;
    }

    // Counts and reports an unknown tag.
    void unknown(const TagSummary& tag) {
        ++m_counts.unknown;
        if (m_options.stats) m_tally.add(tag, *m_name, m_lineNumber);
        // The tag that stops the command is always shown.
        if (m_counts.reported < m_options.maxErrors || m_options.unknown == UnknownPolicy::Error) {
            ++m_counts.reported;
            message(*m_name + ":" + std::to_string(m_lineNumber) + ": no " +
                    (m_options.reverse ? "positional" : "compact") + " tag for " +
                    showTag(tag.head.data(), tag.size));
        } else {
            ++m_counts.hidden;
        }
    }

    std::string_view unknownText(std::string_view tag) const {
        switch (m_options.unknown) {
            case UnknownPolicy::Keep: return tag;
            case UnknownPolicy::Mark: return m_options.mark;
            default: return m_emptyText;
        }
    }

    // Streams a line longer than the buffer, which holds its first m_size bytes. Leaves m_pos
    // past the line's newline. The same rules as line(), taken a piece at a time.
    void streamLine() {
        ++m_lineNumber;
        ++m_counts.lines;
        const char* data = m_buffer.data();
        if (m_firstLine) {
            m_firstLine = false;
            if (std::memcmp(data, kBom, 3) == 0) {
                m_out.put(data, 3);
                m_pos = 3;
            }
        }
        if (m_options.layout == Layout::WholeLine) {
            streamTag();
            return;
        }
        const char* text = data + m_pos;
        const char* p = text;
        if (m_options.layout == Layout::Conllu)
            while (p < data + m_size && *p >= '0' && *p <= '9') ++p;
        const bool noTag = m_options.layout == Layout::Field
                               ? *text == '<'
                               : p == text || p == data + m_size || *p != '\t';
        if (noTag) {
            ++m_counts.withoutTag;
            streamRest();
            return;
        }
        if (!streamColumns(m_options.field - 1)) {
            ++m_counts.withoutTag;
            noteShortLine();
            return;
        }
        if (streamTag()) streamRest();
    }

    // Writes the line through to its end.
    void streamRest() {
        do {
            const char* data = m_buffer.data();
            const auto* newline =
                static_cast<const char*>(std::memchr(data + m_pos, '\n', m_size - m_pos));
            const std::size_t end =
                newline == nullptr ? m_size : static_cast<std::size_t>(newline - data) + 1;
            m_out.put(data + m_pos, end - m_pos);
            m_pos = end;
            if (newline != nullptr) return;
        } while (refill());
    }

    // Writes `tabs` columns through. False when the line ends first (a short line, all written).
    bool streamColumns(int tabs) {
        if (tabs == 0) return true;
        do {
            const char* data = m_buffer.data();
            for (std::size_t i = m_pos; i < m_size; ++i) {
                if (data[i] != '\t' && data[i] != '\n') continue;
                m_out.put(data + m_pos, i + 1 - m_pos);
                m_pos = i + 1;
                if (data[i] == '\n') return false;
                if (--tabs == 0) return true;
            }
            m_out.put(data + m_pos, m_size - m_pos);
            m_pos = m_size;
        } while (refill());
        return false;
    }

    // Streams the tag column from m_pos and writes what it becomes, then the byte that ended
    // it. True when a tab ended it (the rest of the line follows).
    bool streamTag() {
        // A column of up to 16 bytes is held back: a tag of 15 and a CR that may end the line.
        constexpr std::size_t kHeld = kMaxTagBytes + 1;
        char held[kHeld + kPadding] = {};
        TagSummary tag;
        std::uint64_t hashBeforeLast = tag.hash;
        char last = 0;
        bool passing = false;  // a long tag under --unknown=keep, written as it comes
        char stop = 0;         // the tab or newline after the column; 0 at the end of input
        const bool tabEnds = m_options.layout != Layout::WholeLine;
        while (m_pos < m_size || refill()) {
            const char* data = m_buffer.data();
            std::size_t end = m_pos;
            while (end < m_size && data[end] != '\n' && !(tabEnds && data[end] == '\t')) ++end;
            const char* piece = data + m_pos;
            const std::size_t count = end - m_pos;
            if (count > 0) {
                if (tag.size + count <= kHeld) {
                    std::memcpy(held + tag.size, piece, count);
                } else if (m_options.unknown == UnknownPolicy::Keep) {
                    if (!passing) m_out.put(held, static_cast<std::size_t>(tag.size));
                    passing = true;
                    m_out.put(piece, count);
                }
                // The last byte apart, so that a final CR can be taken back out of the hash.
                tag.append(piece, count - 1);
                hashBeforeLast = tag.hash;
                tag.append(piece + count - 1, 1);
                last = piece[count - 1];
            }
            m_pos = end;
            if (end < m_size) {
                stop = data[end];
                ++m_pos;
                break;
            }
        }
        const bool wasHeld = tag.size <= kHeld;
        // A CR before the newline (or the end of input) belongs to the line, not to the tag.
        const bool crAfter = stop != '\t' && last == '\r';
        if (crAfter) {
            --tag.size;
            tag.hash = hashBeforeLast;
            if (tag.head.size() > tag.size) tag.head.pop_back();
        }
        if (wasHeld) {
            const auto size = static_cast<std::size_t>(tag.size);
            std::string_view replacement(held, size);
            replace(held, size, replacement);
            m_out.put(replacement);
        } else {
            unknown(tag);
            if (!passing) m_out.put(unknownText({}));
        }
        if (crAfter && !passing) m_out.put("\r");
        if (stop != 0) m_out.put(&stop, 1);
        return stop == '\t';
    }

    // Finds the tag column in [text, textEnd). False for a line that carries no tag.
    bool findField(const char* text, const char* textEnd, const char*& tag, const char*& tagEnd) {
        if (text == textEnd) return false;
        if (m_options.layout == Layout::Field) {
            if (*text == '<') return false;
        } else {
            // CoNLL-U token lines start with an integer ID; "1-2", "1.1" and "#" lines do not.
            const char* p = text;
            while (p < textEnd && *p >= '0' && *p <= '9') ++p;
            if (p == text || (p < textEnd && *p != '\t')) return false;
        }
        const char* p = text;
        for (int column = 1; column < m_options.field; ++column) {
            const void* tab = std::memchr(p, '\t', static_cast<std::size_t>(textEnd - p));
            if (tab == nullptr) {
                noteShortLine();
                return false;
            }
            p = static_cast<const char*>(tab) + 1;
        }
        const void* tab = std::memchr(p, '\t', static_cast<std::size_t>(textEnd - p));
        tag = p;
        tagEnd = tab == nullptr ? textEnd : static_cast<const char*>(tab);
        return true;
    }

    // A line too short to hold the tag column usually means a wrong --field: said once, as a
    // note that changes no exit status.
    void noteShortLine() {
        if (m_shortLineNoted) return;
        m_shortLineNoted = true;
        message(*m_name + ":" + std::to_string(m_lineNumber) + ": no column " +
                std::to_string(m_options.field) +
                "; lines without it pass through unchanged (noted once)");
    }

    static constexpr const char* kBom = "\xEF\xBB\xBF";

    const Options& m_options;
    Output& m_out;
    TagCache m_cache;
    UnknownTally m_tally;
    std::string m_emptyText;
    std::vector<char> m_buffer;
    std::size_t m_size = 0;  // bytes in the buffer
    std::size_t m_pos = 0;   // next byte of a streamed line
    bool m_atEnd = false;
    bool m_shortRead = false;
    bool m_readFailed = false;
    std::FILE* m_file = nullptr;
    const std::string* m_name = nullptr;
    std::uint64_t m_lineNumber = 0;
    bool m_firstLine = true;
    bool m_shortLineNoted = false;
    Counts m_counts;
};

void listTable(Output& out) {
    const std::int32_t rows = CMorvex_rowCount();
    std::string line;
    for (std::int32_t row = 0; row < rows; ++row) {
        line = std::to_string(row);
        line += '\t';
        line += CMorvex_rowPositional(row);
        line += '\t';
        line += CMorvex_rowCompact(row);
        line += '\n';
        out.put(line);
    }
}

int convertFiles(const Options& options, Output& out) {
    Converter converter(options, out);
    const std::vector<std::string> stdinOnly{"-"};
    const std::vector<std::string>& files = options.files.empty() ? stdinOnly : options.files;
    bool trouble = false;
    bool stopped = false;
    try {
        for (const std::string& name : files) {
            const bool isStdin = name == "-";
            errno = 0;
            std::FILE* file = isStdin ? stdin : std::fopen(name.c_str(), "rb");
            if (file == nullptr) {
                message(name + ": " + std::strerror(errno));
                trouble = true;
                continue;
            }
            bool readFailed = false;
            stopped = !converter.convert(file, name, readFailed);
            if (isStdin) std::clearerr(stdin);
            else std::fclose(file);
            trouble = trouble || readFailed;
            if (stopped) break;
        }
        out.finish();
    } catch (const WriteError& e) {
        writeFailed(e);
        return kTrouble;
    }
    const Counts& counts = converter.counts();
    if (counts.hidden > 0) {
        message(std::to_string(counts.hidden) + " more unknown tag" +
                (counts.hidden == 1 ? "" : "s") + " not shown");
    }
    if (options.stats) converter.printStats();
    if (trouble) return kTrouble;
    return counts.unknown > 0 ? kUnknownTags : kOk;
}

int run(int argc, const char* const* argv) {
    Options options;
    if (const std::string error = parseOptions(argc, argv, options); !error.empty()) {
        message(error);
        message("try \"morvex --help\"");
        return kTrouble;
    }
    Output out;
    try {
        if (options.help) {
            out.put(usageText());
        } else if (options.version) {
            out.put(std::string("morvex ") + CMorvex_version() + "\n");
        } else if (options.list) {
            listTable(out);
        } else {
            return convertFiles(options, out);
        }
        out.finish();
    } catch (const WriteError& e) {
        writeFailed(e);
        return kTrouble;
    }
    return kOk;
}

}  // namespace
}  // namespace morvex::cli

int main(int argc, char** argv) {
#if defined(SIGPIPE)
    // A closed pipe shows as a failed write, reported once, rather than a silent death.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // Output leaves in the command's own large blocks.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return morvex::cli::run(argc, argv);
}
