#include "report.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "input.hpp"
#include "message.hpp"
#include "output.hpp"
#include "signals.hpp"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "wide.hpp"
#else
#include <unistd.h>
#endif

namespace morvex::cli {
namespace {

constexpr std::size_t kTopUnknown = 10;

void removeFile(const std::string& path) {
#if defined(_WIN32)
    _wremove(widened(path).c_str());
#else
    std::remove(path.c_str());
#endif
}

// " (99.9%)": one decimal, where a share that is not the whole is never shown as 100.0 nor
// one that is not nothing as 0.0 (one unknown tag among 100,000 is 0.1%, the rest 99.9%).
std::string percentOf(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return {};
    double share = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    if (part != whole) share = std::min(share, 99.9);
    if (part != 0) share = std::max(share, 0.1);
    char text[32];
    std::snprintf(text, sizeof text, " (%.1f%%)", share);
    return text;
}

// One of the distinct unknown tags the converter kept, most frequent first.
struct UnknownTag {
    std::string_view head;  // its first bytes
    std::uint64_t size = 0;
    std::uint64_t occurrences = 0;
    std::uint64_t input = 0;  // where it was first seen
    std::uint64_t line = 0;
};

std::optional<UnknownTag> unknownTag(const CMorvexConverter* converter, std::size_t index) {
    const char* tag = nullptr;
    std::size_t headSize = 0;
    UnknownTag found;
    if (CMorvexConverter_unknownTag(converter, index, &tag, &headSize, &found.size,
                                    &found.occurrences, &found.input, &found.line) != MORVEX_OK)
        return std::nullopt;
    found.head = std::string_view(tag, headSize);
    return found;
}

}  // namespace

Report::Report(const Options& options, const std::vector<std::string>& inputs)
    : m_options(options), m_inputs(inputs) {}

Report::~Report() {
    if (m_list != nullptr) std::fclose(m_list);
    // Removed before it is forgotten, so that a second stop signal between the two still finds
    // it to remove.
    if (!m_listTemporary.empty()) {
        removeFile(m_listTemporary);
        clearLeftover();
    }
}

void MORVEX_CALL Report::callback(void* context, int event, std::uint64_t input, std::uint64_t line,
                                  const char* tag, std::size_t headSize, std::uint64_t size) {
    Report& report = *static_cast<Report*>(context);
    // Nothing may be thrown back through the converter.
    try {
        report.event(event, input, line, tag, headSize, size);
    } catch (const std::bad_alloc&) {
        report.m_messagesLost = true;
    }
}

std::string Report::place(std::uint64_t input, std::uint64_t line) const {
    const std::string name = input < m_inputs.size() ? m_inputs[input] : "-";
    return name + ":" + std::to_string(line);
}

bool Report::listens() const {
    return !m_options.quiet || m_options.unknown == MORVEX_UNKNOWN_ERROR;
}

void Report::event(int event, std::uint64_t input, std::uint64_t line, const char* tag,
                   std::size_t headSize, std::uint64_t size) {
    // The tag that stops the command is an error, always shown; other events are notes.
    const bool stops = event == MORVEX_EVENT_UNKNOWN && m_options.unknown == MORVEX_UNKNOWN_ERROR;
    if (m_options.quiet && !stops) return;  // as listens() says
    if (event == MORVEX_EVENT_NO_COLUMN) {
        // Usually a wrong --field: said once, changing no exit status.
        if (m_columnNoted) return;
        m_columnNoted = true;
        m_held += messageLine(place(input, line) + ": no column " + std::to_string(size) +
                              "; lines without it pass through unchanged (noted once)");
        return;
    }
    if (event != MORVEX_EVENT_UNKNOWN) return;
    if (m_reported < m_options.maxErrors || stops) {
        ++m_reported;
        m_held += messageLine(place(input, line) + ": no " +
                              (m_options.reverse ? "positional" : "compact") + " tag for " +
                              shownTag(std::string_view(tag, headSize), size));
    } else {
        ++m_hidden;
    }
}

namespace {

// `path` with its symbolic links followed, so that the list replaces what the link points to
// and the link stays; `path` itself when it cannot be resolved (it does not exist yet).
std::string resolved(const std::string& path) {
#if defined(_WIN32)
    return path;
#else
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string text = real;
    std::free(real);
    return text;
#endif
}

// Whether `path` exists and is something other than a regular file (a device such as
// /dev/stderr, a pipe), which is written in place.
bool isSpecial(const std::string& path) {
#if defined(_WIN32)
    struct _stat info;
    return _wstat(widened(path).c_str(), &info) == 0 && (info.st_mode & _S_IFMT) != _S_IFREG;
#else
    struct stat info;
    return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) != S_IFREG;
#endif
}

// Whether `path` names the pipe or socket open as `fd`, as /dev/stdout or /proc/self/fd/1 do:
// a list written there would go into the output, or into the input the command reads (which
// then never ends). A terminal or /dev/null may be both: what is written there is not read back.
bool isStreamOf(const std::string& path, int fd) {
#if defined(_WIN32)
    (void)path;
    (void)fd;
    return false;
#else
    struct stat named;
    struct stat open;
    return stat(path.c_str(), &named) == 0 && (S_ISFIFO(named.st_mode) || S_ISSOCK(named.st_mode)) &&
           fstat(fd, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
#endif
}

// Creates an empty temporary file in the directory of `path`, named after it, with the
// permissions of the file `path` where there is one (it is to take its place), else those a new
// file gets. Returns its name and sets `file`, or an empty name with errno.
std::string createBeside(const std::string& path, std::FILE*& file) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // ".NAME.XXXXXX" must fit in a name of 255 bytes, the longest most file systems take (on
    // Windows 255 UTF-16 units, never more than the bytes): a longer NAME is cut, at the start of
    // a UTF-8 character so that the name stays valid text.
    constexpr std::size_t kLongestName = 255;
    constexpr std::size_t kAround = sizeof "..XXXXXX" - 1;
    std::size_t kept = base.size();
    if (kept > kLongestName - kAround) {
        kept = kLongestName - kAround;
        while (kept > 0 && (static_cast<unsigned char>(base[kept]) & 0xC0) == 0x80) --kept;
    }
    std::string name = directory + "." + base.substr(0, kept) + ".XXXXXX";
#if defined(_WIN32)
    std::wstring wide = widened(name);
    if (_wmktemp_s(wide.data(), wide.size() + 1) != 0) return {};
    name = narrowed(wide);
    const int fd =
        _wopen(wide.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return {};
    file = _fdopen(fd, "wb");
    if (file == nullptr) {
        _close(fd);
        _wremove(wide.c_str());
        return {};
    }
#else
    const int fd = mkstemp(name.data());
    if (fd < 0) return {};
    const mode_t mask = umask(0);
    umask(mask);
    struct stat old;
    const mode_t mode =
        stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 0777 : 0666 & ~mask;
    if (fchmod(fd, mode) != 0 || (file = fdopen(fd, "wb")) == nullptr) {
        const int reason = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = reason;
        return {};
    }
#endif
    return name;
}

// Puts the file `from` in the place of `to`, replacing it.
bool replace(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    if (MoveFileExW(widened(from).c_str(), widened(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

bool Report::openUnknownList() {
    const std::string& name = m_options.unknownList;
    if (name.empty()) return true;
    // Asked to stop already: no wait to open a FIFO that no signal would come to cut short.
    if (stopSignal() != 0) return false;
    // "-" names standard output, as for any output file; the list would go into the output.
    if (name == "-") {
        message("-: the --unknown-list file is standard output");
        return false;
    }
    if (Output::closedStandardNamed(name) >= 0) {
        message(shownName(name) + ": " + std::strerror(EBADF));
        return false;
    }
    m_listPath = resolved(name);
    errno = 0;
    if (isStreamOf(m_listPath, 1)) {
        message(shownName(name) + ": the --unknown-list file is standard output");
        return false;
    }
    if (isStreamOf(m_listPath, 0)) {
        message(shownName(name) + ": the --unknown-list file is standard input");
        return false;
    }
    if (isSpecial(m_listPath)) {
#if defined(_WIN32)
        m_list = _wfopen(widened(m_listPath).c_str(), L"wb");
#else
        m_list = std::fopen(m_listPath.c_str(), "wb");
#endif
    } else {
        // The list would replace an input before it is read, or the output written so far.
        const FileId list = fileIdOf(m_listPath);
        if (list.sameAs(fileIdOf(1))) {
            message(shownName(name) + ": the --unknown-list file is standard output");
            return false;
        }
        // No FILE is standard input, as "-" is.
        const std::vector<std::string> standardInput{"-"};
        const std::vector<std::string>& inputs =
            m_options.files.empty() ? standardInput : m_options.files;
        for (const std::string& input : inputs) {
            if (list.sameAs(fileIdOf(input))) {
                message(shownName(name) + ": the --unknown-list file is " +
                        (input == "-" ? "standard input" : "also an input"));
                return false;
            }
        }
        m_listTemporary = createBeside(m_listPath, m_list);
        if (!m_listTemporary.empty()) {
            setLeftover(m_listTemporary);
        } else if (errno != ENOENT) {
            // The list is written beside FILE and renamed over it: the directory is at fault.
            message(shownName(name) + ": cannot create a file in its directory: " +
                    std::strerror(errno));
            return false;
        }
    }
    if (m_list != nullptr) return true;
    // Waiting to open a FIFO, say, and asked to stop: nothing more is to be said.
    if (stopSignal() != 0) return false;
    message(shownName(name) + ": " + std::strerror(errno));
    return false;
}

void Report::release() noexcept {
    m_sealed = 0;
    if (m_held.empty()) return;
    writeMessages(m_held);
    m_held.clear();
}

void Report::seal(std::uint64_t mark) noexcept {
    // A later mark for messages already sealed could put them off for ever: they keep theirs,
    // and the messages after them are sealed once they are out.
    if (m_sealed != 0) return;
    m_sealed = m_held.size();
    m_mark = mark;
}

void Report::release(std::uint64_t written) noexcept {
    if (m_sealed == 0 || written < m_mark) return;
    writeMessages(std::string_view(m_held).substr(0, m_sealed));
    m_held.erase(0, m_sealed);
    m_sealed = 0;
}

bool Report::finish(const CMorvexConverter* converter) {
    release();
    if (m_messagesLost) {
        message("out of memory: messages about lines were lost");
        return false;
    }
    if (m_hidden > 0 && m_options.maxErrors > 0) {
        message(std::to_string(m_hidden) + " more unknown tag" + (m_hidden == 1 ? "" : "s") +
                " not shown");
    }
    if (m_options.stats) printStats(converter);
    return writeUnknownList(converter);
}

void Report::printStats(const CMorvexConverter* converter) const {
    const auto count = [converter](int which) { return CMorvexConverter_count(converter, which); };
    const std::uint64_t tokens = count(MORVEX_COUNT_TOKENS);
    const std::uint64_t translated = count(MORVEX_COUNT_TRANSLATED);
    const std::uint64_t unknown = count(MORVEX_COUNT_UNKNOWN);
    message("lines read: " + std::to_string(count(MORVEX_COUNT_LINES)));
    message("tokens: " + std::to_string(tokens));
    message("tags translated: " + std::to_string(translated) + percentOf(translated, tokens));
    message("tags unknown: " + std::to_string(unknown) + percentOf(unknown, tokens));
    message("distinct tags: " +
            std::string(count(MORVEX_COUNT_DISTINCT_EXACT) != 0 ? "" : "more than ") +
            std::to_string(count(MORVEX_COUNT_DISTINCT)));
    message("lines without a tag: " + std::to_string(count(MORVEX_COUNT_WITHOUT_TAG)));
    const std::uint64_t kept = count(MORVEX_COUNT_UNKNOWN_KEPT);
    const std::uint64_t distinct = count(MORVEX_COUNT_UNKNOWN_DISTINCT);
    if (distinct > kept) {
        // Only the first distinct tags seen are kept: the most frequent are among those.
        const std::string more =
            std::string(count(MORVEX_COUNT_DISTINCT_EXACT) != 0 ? "" : "at least ") +
            std::to_string(distinct - kept);
        message(kept == 0 ? "most frequent unknown tags: none kept (--unknown-kept; " + more +
                                " distinct only counted)"
                          : "most frequent unknown tags among the first " + std::to_string(kept) +
                                " kept (--unknown-kept; " + more + " more distinct only counted):");
    } else if (kept > 0) {
        message("most frequent unknown tags:");
    }
    for (std::size_t i = 0; i < kept && i < kTopUnknown; ++i) {
        const std::optional<UnknownTag> tag = unknownTag(converter, i);
        if (!tag) break;
        message("  " + std::to_string(tag->occurrences) + " " + shownTag(tag->head, tag->size) +
                " first at " + place(tag->input, tag->line));
    }
}

bool Report::writeUnknownList(const CMorvexConverter* converter) {
    if (m_list == nullptr) return true;
    const std::uint64_t kept = CMorvexConverter_count(converter, MORVEX_COUNT_UNKNOWN_KEPT);
    errno = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        const std::optional<UnknownTag> tag = unknownTag(converter, i);
        if (!tag) break;
        // All the bytes the converter keeps of the tag, cut where it cut them.
        const std::string text = std::to_string(tag->occurrences) + "\t" +
                                 shown(tag->head, tag->size, tag->head.size(), false) + "\t" +
                                 place(tag->input, tag->line) + "\n";
        if (std::fwrite(text.data(), 1, text.size(), m_list) != text.size()) break;
    }
    bool ok = std::fflush(m_list) == 0 && !std::ferror(m_list);
    int reason = errno;
    ok = std::fclose(m_list) == 0 && ok;
    m_list = nullptr;
    if (ok && !m_listTemporary.empty()) {
        errno = 0;
        ok = replace(m_listTemporary, m_listPath);
        reason = errno;
        if (ok) {
            m_listTemporary.clear();
            clearLeftover();
        }
    }
    if (!ok) {
        message(shownName(m_options.unknownList) +
                ": write error: " + std::strerror(reason != 0 ? reason : errno));
        return false;
    }
    const std::uint64_t distinct = CMorvexConverter_count(converter, MORVEX_COUNT_UNKNOWN_DISTINCT);
    if (distinct > kept) {
        // Past the bound of distinct tags remembered, those seen are only a lower bound.
        const bool exact = CMorvexConverter_count(converter, MORVEX_COUNT_DISTINCT_EXACT) != 0;
        message(shownName(m_options.unknownList) + ": " + (exact ? "" : "at least ") +
                std::to_string(distinct - kept) +
                " further distinct unknown tags were counted but not kept (--unknown-kept)");
    }
    return true;
}

}  // namespace morvex::cli
