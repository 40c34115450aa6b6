#include "report.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <optional>
#include <string_view>

#include "message.hpp"

namespace morvex::cli {
namespace {

constexpr std::size_t kTopUnknown = 10;
// The bytes of a tag the converter keeps, all of them shown in the --unknown-list file.
constexpr std::size_t kShownInList = 64;

std::string percentOf(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return {};
    char text[32];
    std::snprintf(text, sizeof text, " (%.1f%%)",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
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
}

void MORVEX_CALL Report::callback(void* context, int event, std::uint64_t input, std::uint64_t line,
                                  const char* tag, std::size_t headSize, std::uint64_t size) {
    static_cast<Report*>(context)->event(event, input, line, tag, headSize, size);
}

std::string Report::place(std::uint64_t input, std::uint64_t line) const {
    const std::string name = input < m_inputs.size() ? m_inputs[input] : "-";
    return name + ":" + std::to_string(line);
}

void Report::event(int event, std::uint64_t input, std::uint64_t line, const char* tag,
                   std::size_t headSize, std::uint64_t size) {
    // The tag that stops the command is an error, always shown; other events are notes.
    const bool stops = event == MORVEX_EVENT_UNKNOWN && m_options.unknown == MORVEX_UNKNOWN_ERROR;
    if (m_options.quiet && !stops) return;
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

bool Report::openUnknownList() {
    if (m_options.unknownList.empty()) return true;
    errno = 0;
    m_list = std::fopen(m_options.unknownList.c_str(), "wb");
    if (m_list != nullptr) return true;
    message(shownName(m_options.unknownList) + ": " + std::strerror(errno));
    return false;
}

void Report::release() {
    if (m_held.empty()) return;
    writeMessages(m_held);
    m_held.clear();
}

bool Report::finish(const CMorvexConverter* converter) {
    release();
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
    if (kept > 0) message("most frequent unknown tags:");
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
        const std::string text = std::to_string(tag->occurrences) + "\t" +
                                 shown(tag->head, tag->size, kShownInList, false) + "\t" +
                                 place(tag->input, tag->line) + "\n";
        if (std::fwrite(text.data(), 1, text.size(), m_list) != text.size()) break;
    }
    const bool ok = std::fflush(m_list) == 0 && !std::ferror(m_list);
    const int reason = errno;
    const bool closed = std::fclose(m_list) == 0;
    m_list = nullptr;
    if (ok && closed) {
        const std::uint64_t distinct =
            CMorvexConverter_count(converter, MORVEX_COUNT_UNKNOWN_DISTINCT);
        if (distinct > kept)
            message(shownName(m_options.unknownList) + ": " + std::to_string(distinct - kept) +
                    " further distinct unknown tags were counted but not kept");
        return true;
    }
    message(shownName(m_options.unknownList) +
            ": write error: " + std::strerror(reason != 0 ? reason : errno));
    return false;
}

}  // namespace morvex::cli
