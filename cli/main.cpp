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
// outside printable ASCII as \xNN, long tags cut with their size given.
std::string showTag(const char* tag, std::size_t size) {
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

// Counts of the unknown tags for --stats, with where each first occurred. Bounded: past
// kMaxTracked distinct unknown tags, new ones are only counted in m_untracked.
class UnknownTally {
public:
    void add(const char* tag, std::size_t size, const std::string& file, std::uint64_t line) {
        std::string key(tag, std::min(size, kKeyBytes));
        if (size > kKeyBytes) {
            // A long tag is known by its first bytes, its size and a hash of all of it.
            std::uint64_t hash = 14695981039346656037u;
            for (std::size_t i = 0; i < size; ++i)
                hash = (hash ^ static_cast<unsigned char>(tag[i])) * 1099511628211u;
            key += '\0' + std::to_string(size) + ':' + std::to_string(hash);
        }
        auto found = m_tags.find(key);
        if (found == m_tags.end()) {
            if (m_tags.size() >= kMaxTracked) {
                ++m_untracked;
                return;
            }
            found = m_tags.emplace(std::move(key),
                                   Entry{showTag(tag, size), file, line, 0, m_tags.size(),
                                         size > kMaxTagBytes})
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
    static constexpr std::size_t kKeyBytes = 64;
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
        m_name = &name;
        m_lineNumber = 0;
        m_firstLine = true;
        if (m_buffer.size() > kBlock + kPadding) std::vector<char>(kBlock + kPadding).swap(m_buffer);
        std::size_t capacity = kBlock;
        std::size_t size = 0;   // bytes in the buffer
        std::size_t start = 0;  // start of the first line not yet written
        std::size_t scanned = 0;
        bool atEnd = false;
        for (;;) {
            char* data = m_buffer.data();
            while (true) {
                const void* newline = std::memchr(data + scanned, '\n', size - scanned);
                if (newline == nullptr) break;
                const char* end = static_cast<const char*>(newline) + 1;
                if (!line(data + start, end, true)) return false;
                start = scanned = static_cast<std::size_t>(end - data);
            }
            if (atEnd) {
                if (start < size && !line(data + start, data + size, false)) return false;
                return true;
            }
            const std::size_t rest = size - start;
            if (start > 0) std::memmove(data, data + start, rest);
            scanned = size = rest;
            start = 0;
            if (capacity > kBlock && rest < kBlock / 2) {
                // Back to the usual size after a long line.
                capacity = kBlock;
                std::vector<char>(m_buffer.begin(), m_buffer.begin() + rest).swap(m_buffer);
                m_buffer.resize(capacity + kPadding);
            } else if (rest == capacity) {
                capacity *= 2;
                m_buffer.resize(capacity + kPadding);
            }
            data = m_buffer.data();
            const std::size_t got = std::fread(data + size, 1, capacity - size, file);
            size += got;
            if (got < capacity - rest) {
                if (std::ferror(file)) {
                    message(name + ": read error: " + std::strerror(errno));
                    readFailed = true;
                }
                atEnd = true;
            }
        }
    }

    void printStats(const UnknownTally& tally) const {
        message("lines read: " + std::to_string(m_counts.lines));
        message("tags translated: " + std::to_string(m_counts.translated));
        message("tags unknown: " + std::to_string(m_counts.unknown));
        const std::uint64_t distinct = m_cache.distinct() + tally.distinctLong();
        message("distinct tags: " + std::string(m_cache.overflowed() || tally.overflowed()
                                                    ? "more than "
                                                    : "") +
                std::to_string(distinct));
        message("lines without a tag: " + std::to_string(m_counts.withoutTag));
        const std::vector<std::string> top = tally.top(10);
        if (!top.empty()) message("most frequent unknown tags:");
        for (const std::string& line : top) message("  " + line);
    }

    const Counts& counts() const { return m_counts; }
    UnknownTally& tally() { return m_tally; }

private:
    // Writes one line; `end` is past its newline when `newline` is set. Returns false to stop.
    bool line(const char* begin, const char* end, bool newline) {
        ++m_lineNumber;
        ++m_counts.lines;
        const char* textEnd = newline ? end - 1 : end;
        const char* text = begin;
        if (m_firstLine) {
            m_firstLine = false;
            if (textEnd - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) text += 3;
        }
        if (textEnd > text && textEnd[-1] == '\r') --textEnd;

        const char* tag = text;
        const char* tagEnd = textEnd;
        if (m_options.layout != Layout::WholeLine && !findField(text, textEnd, tag, tagEnd)) {
            passThrough(begin, end);
            return true;
        }
        const auto size = static_cast<std::size_t>(tagEnd - tag);
        if (size == 0 || (m_options.layout == Layout::Conllu && size == 1 && *tag == '_')) {
            passThrough(begin, end);
            return true;
        }

        const Answer answer = size <= kMaxTagBytes ? m_cache.lookup(tag, size) : Answer{};
        if (answer.known) {
            ++m_counts.translated;
            m_out.put(begin, static_cast<std::size_t>(tag - begin));
            m_out.put(answer.text, answer.size);
            m_out.put(tagEnd, static_cast<std::size_t>(end - tagEnd));
            return true;
        }
        ++m_counts.unknown;
        if (m_options.stats) m_tally.add(tag, size, *m_name, m_lineNumber);
        // The tag that stops the command is always shown.
        if (m_counts.reported < m_options.maxErrors || m_options.unknown == UnknownPolicy::Error) {
            ++m_counts.reported;
            message(*m_name + ":" + std::to_string(m_lineNumber) + ": no " +
                    (m_options.reverse ? "positional" : "compact") + " tag for " +
                    showTag(tag, size));
        } else {
            ++m_counts.hidden;
        }
        switch (m_options.unknown) {
            case UnknownPolicy::Keep:
                m_out.put(begin, static_cast<std::size_t>(end - begin));
                return true;
            case UnknownPolicy::Error:
                return false;
            case UnknownPolicy::Empty:
            case UnknownPolicy::Mark:
                m_out.put(begin, static_cast<std::size_t>(tag - begin));
                m_out.put(m_options.unknown == UnknownPolicy::Mark ? m_options.mark : m_emptyText);
                m_out.put(tagEnd, static_cast<std::size_t>(end - tagEnd));
                return true;
        }
        return true;
    }

    void passThrough(const char* begin, const char* end) {
        ++m_counts.withoutTag;
        m_out.put(begin, static_cast<std::size_t>(end - begin));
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

    const Options& m_options;
    Output& m_out;
    TagCache m_cache;
    UnknownTally m_tally;
    std::string m_emptyText;
    std::vector<char> m_buffer;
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
        message(std::string("write error: ") + std::strerror(e.error));
        return kTrouble;
    }
    const Counts& counts = converter.counts();
    if (counts.hidden > 0) {
        message(std::to_string(counts.hidden) + " more unknown tag" +
                (counts.hidden == 1 ? "" : "s") + " not shown");
    }
    if (options.stats) converter.printStats(converter.tally());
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
        message(std::string("write error: ") + std::strerror(e.error));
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
