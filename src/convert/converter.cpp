#include "converter.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "scan.hpp"

using morvex::internal::Batch;
using morvex::internal::DistinctSet;
using morvex::internal::Event;
using morvex::internal::kPadding;
using morvex::internal::LineConverter;

namespace {

bool isFlag(std::int64_t value) {
    return value == 0 || value == 1;
}

// The most the line code takes at once from a large feed: its data and its map stay in cache.
constexpr std::size_t kPiece = std::size_t{1} << 16;

bool holds(const std::string& text, char c) {
    return text.find(c) != std::string::npos;
}

}  // namespace

CMorvexConverter::CMorvexConverter() = default;
CMorvexConverter::~CMorvexConverter() = default;

int CMorvexConverter::setOption(int option, std::int64_t value) {
    if (m_phase != Phase::kSetup) return MORVEX_E_STARTED;
    const auto inRange = [value](std::int64_t low, std::int64_t high) {
        return value >= low && value <= high;
    };
    switch (option) {
        case MORVEX_OPTION_LAYOUT:
            if (!inRange(MORVEX_LAYOUT_LINE, MORVEX_LAYOUT_CONLLU)) return MORVEX_E_VALUE;
            m_settings.layout = static_cast<int>(value);
            return MORVEX_OK;
        case MORVEX_OPTION_FIELD:
            if (!inRange(1, 1000000)) return MORVEX_E_VALUE;
            m_settings.field = static_cast<std::uint32_t>(value);
            return MORVEX_OK;
        case MORVEX_OPTION_ALL:
            if (!isFlag(value)) return MORVEX_E_VALUE;
            m_settings.question.all = value == 1;
            return MORVEX_OK;
        case MORVEX_OPTION_REVERSE:
            if (!isFlag(value)) return MORVEX_E_VALUE;
            m_settings.question.reverse = value == 1;
            return MORVEX_OK;
        case MORVEX_OPTION_UNKNOWN:
            if (!inRange(MORVEX_UNKNOWN_KEEP, MORVEX_UNKNOWN_ERROR)) return MORVEX_E_VALUE;
            m_settings.unknown = static_cast<int>(value);
            return MORVEX_OK;
        case MORVEX_OPTION_PREFIX:
            if (!isFlag(value)) return MORVEX_E_VALUE;
            m_settings.question.prefix = value == 1;
            return MORVEX_OK;
        case MORVEX_OPTION_INSERT:
            if (!isFlag(value)) return MORVEX_E_VALUE;
            m_settings.insert = value == 1;
            return MORVEX_OK;
        case MORVEX_OPTION_JOBS:
            if (!inRange(0, 256)) return MORVEX_E_VALUE;
            m_jobs = value;
            return MORVEX_OK;
        case MORVEX_OPTION_UNKNOWN_KEPT:
            if (!inRange(0, 10000000)) return MORVEX_E_VALUE;
            m_unknown.setBound(static_cast<std::uint64_t>(value));
            return MORVEX_OK;
        default:
            return MORVEX_E_OPTION;
    }
}

int CMorvexConverter::setText(int option, const char* text, std::size_t size) {
    if (text == nullptr && size > 0) return MORVEX_E_NULL;
    if (m_phase != Phase::kSetup) return MORVEX_E_STARTED;
    std::string* target = nullptr;
    switch (option) {
        case MORVEX_TEXT_SEPARATOR:
            target = &m_settings.question.separator;
            break;
        case MORVEX_TEXT_MARK:
            target = &m_settings.mark;
            break;
        case MORVEX_TEXT_MISC:
            target = &m_settings.miscKey;
            break;
        default:
            return MORVEX_E_OPTION;
    }
    const std::string_view value(text == nullptr ? "" : text, size);
    if (value.find('\n') != std::string_view::npos) return MORVEX_E_TEXT;
    if (option == MORVEX_TEXT_MISC && value.find_first_of("|=") != std::string_view::npos)
        return MORVEX_E_TEXT;
    target->assign(value);
    return MORVEX_OK;
}

int CMorvexConverter::setOutput(CMorvexWriteFn write, void* context) {
    if (m_phase != Phase::kSetup) return MORVEX_E_STARTED;
    m_write = write;
    m_writeContext = context;
    return MORVEX_OK;
}

int CMorvexConverter::setEvents(CMorvexEventFn event, void* context) {
    if (m_phase != Phase::kSetup) return MORVEX_E_STARTED;
    m_event = event;
    m_eventContext = context;
    return MORVEX_OK;
}

int CMorvexConverter::setBlockSize(std::size_t size) {
    if (m_phase != Phase::kSetup) return MORVEX_E_STARTED;
    if (size < kMinBlockSize) return MORVEX_E_VALUE;
    m_blockSize = size;
    return MORVEX_OK;
}

int CMorvexConverter::fail(int result) {
    m_failure = result;
    return result;
}

int CMorvexConverter::start() {
    const bool columns = m_settings.layout != MORVEX_LAYOUT_LINE;
    if (m_settings.insert && m_settings.layout != MORVEX_LAYOUT_FIELD) return MORVEX_E_COMBINATION;
    if (!m_settings.miscKey.empty() && m_settings.layout != MORVEX_LAYOUT_CONLLU)
        return MORVEX_E_COMBINATION;
    // A tab in what the converter writes would add a column.
    if (columns && (holds(m_settings.question.separator, '\t') || holds(m_settings.mark, '\t') ||
                    holds(m_settings.miscKey, '\t')))
        return MORVEX_E_COMBINATION;
    m_lines = std::make_unique<LineConverter>(m_settings);
    m_lines->beginInput();
    m_block.assign(m_blockSize + kPadding, '\0');
    m_phase = Phase::kRunning;
    return MORVEX_OK;
}

int CMorvexConverter::gate() {
    if (m_phase == Phase::kFinished) return MORVEX_E_FINISHED;
    if (m_failure != MORVEX_OK) return m_failure;
    if (m_phase == Phase::kStopped) return MORVEX_STOPPED;
    if (m_phase == Phase::kSetup) return start();
    return MORVEX_OK;
}

int CMorvexConverter::feed(const void* data, std::size_t size) {
    if (data == nullptr && size > 0) return MORVEX_E_NULL;
    if (const int result = gate(); result != MORVEX_OK) return result;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        if (size > 2 * kPadding && size >= m_blockSize / 4) {
            // A large feed is converted where it lies, but for its last bytes, which go into
            // the block (the line code reads a little past what it converts). The block's own
            // bytes first become whole lines, so that the rest can follow on from them.
            if (m_used > 0) {
                const void* newline = std::memchr(bytes, '\n', size - kPadding);
                const std::size_t count =
                    newline == nullptr
                        ? 0
                        : static_cast<std::size_t>(static_cast<const char*>(newline) - bytes) + 1;
                if (count == 0 || count > m_blockSize - m_used) goto copy;
                std::memcpy(m_block.data() + m_used, bytes, count);
                m_used += count;
                bytes += count;
                size -= count;
                if (const int result = process(false); result != MORVEX_OK) return result;
                if (m_used > 0 || size <= 2 * kPadding) continue;
            }
            const std::size_t piece = std::min(size - kPadding, kPiece);
            const std::size_t consumed = m_lines->run(bytes, piece, false, m_batch);
            bytes += consumed;
            size -= consumed;
            if (const int result = settleRun(); result != MORVEX_OK) return result;
            continue;
        }
    copy:
        const std::size_t count = std::min(size, m_blockSize - m_used);
        std::memcpy(m_block.data() + m_used, bytes, count);
        m_used += count;
        bytes += count;
        size -= count;
        if (m_used == m_blockSize) {
            if (const int result = process(false); result != MORVEX_OK) return result;
        }
    }
    return write(false);
}

int CMorvexConverter::flush() {
    if (const int result = gate(); result != MORVEX_OK) return result;
    if (const int result = process(false); result != MORVEX_OK) return result;
    return write(true);
}

int CMorvexConverter::nextInput() {
    if (const int result = gate(); result != MORVEX_OK) return result;
    if (const int result = process(true); result != MORVEX_OK) return result;
    if (m_lines->lastLineOpen()) m_batch.output.append('\n');
    m_lines->beginInput();
    ++m_input;
    return write(false);
}

int CMorvexConverter::finish() {
    int result = gate();
    // Options that cannot go together may still be put right.
    if (result == MORVEX_E_FINISHED || result == MORVEX_E_COMBINATION) return result;
    if (result == MORVEX_OK) {
        result = process(true);
        if (result == MORVEX_OK) result = write(true);
    }
    m_phase = Phase::kFinished;
    return result;
}

int CMorvexConverter::process(bool last) {
    const std::size_t consumed = m_lines->run(m_block.data(), m_used, last, m_batch);
    std::memmove(m_block.data(), m_block.data() + consumed, m_used - consumed);
    m_used -= consumed;
    return settleRun();
}

int CMorvexConverter::settleRun() {
    settle(m_batch);
    if (!m_batch.stopped) return MORVEX_OK;
    m_phase = Phase::kStopped;
    const int written = write(true);
    return written != MORVEX_OK ? written : MORVEX_STOPPED;
}

void CMorvexConverter::settle(Batch& batch) {
    for (const Event& event : batch.events) {
        if (event.type == MORVEX_EVENT_UNKNOWN) {
            const char* head = batch.heads.data() + event.headOffset;
            m_unknown.add(event.key, head, event.shown, m_input, event.line);
            if (m_event != nullptr)
                m_event(m_eventContext, event.type, m_input, event.line, head, event.shown,
                        event.size);
        } else if (m_event != nullptr) {
            m_event(m_eventContext, event.type, m_input, event.line, nullptr, 0, event.size);
        }
    }
    for (const auto& tag : batch.distinct) {
        if (m_distinct.add(tag.key) == DistinctSet::Result::kAdded && tag.unknown)
            ++m_unknownDistinct;
    }
    m_counts.add(batch.counts);
    batch.clearReports();
}

int CMorvexConverter::write(bool all) {
    auto& out = m_batch.output;
    const std::size_t ready = out.ready();
    if (ready == 0 || (!all && ready < m_blockSize)) return MORVEX_OK;
    if (m_write != nullptr && m_write(m_writeContext, out.data(), ready) != 0)
        return fail(MORVEX_E_WRITE);
    out.consume(ready);
    return MORVEX_OK;
}

std::uint64_t CMorvexConverter::count(int which) const {
    switch (which) {
        case MORVEX_COUNT_LINES:
            return m_counts.lines;
        case MORVEX_COUNT_TOKENS:
            return m_counts.tokens;
        case MORVEX_COUNT_TRANSLATED:
            return m_counts.translated;
        case MORVEX_COUNT_UNKNOWN:
            return m_counts.unknown;
        case MORVEX_COUNT_WITHOUT_TAG:
            return m_counts.withoutTag;
        case MORVEX_COUNT_DISTINCT:
            return m_distinct.size();
        case MORVEX_COUNT_DISTINCT_EXACT:
            return m_distinct.overflowed() ? 0 : 1;
        case MORVEX_COUNT_UNKNOWN_DISTINCT:
            return m_unknownDistinct;
        case MORVEX_COUNT_UNKNOWN_KEPT:
            return m_unknown.kept();
        case MORVEX_COUNT_INPUTS:
            return m_input + 1;
        default:
            return 0;
    }
}

int CMorvexConverter::unknownTag(std::size_t index, const char** tag, std::size_t* shown,
                                 std::uint64_t* size, std::uint64_t* count, std::uint64_t* input,
                                 std::uint64_t* line) const {
    if (index >= m_unknown.kept()) return MORVEX_E_INDEX;
    const auto& entry = m_unknown.byFrequency(index);
    if (tag != nullptr) *tag = entry.head;
    if (shown != nullptr) *shown = entry.shown;
    if (size != nullptr) *size = entry.size;
    if (count != nullptr) *count = entry.count;
    if (input != nullptr) *input = entry.input;
    if (line != nullptr) *line = entry.line;
    return MORVEX_OK;
}
