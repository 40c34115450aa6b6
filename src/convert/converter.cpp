#include "converter.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <thread>

#include "scan.hpp"

using morvex::internal::Batch;
using morvex::internal::DistinctSet;
using morvex::internal::Event;
using morvex::internal::Job;
using morvex::internal::kPadding;
using morvex::internal::LineConverter;
using morvex::internal::TagCache;
using morvex::internal::Workers;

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

int CMorvexConverter::setCacheSize(std::size_t entries) {
    if (m_phase != Phase::kSetup) return MORVEX_E_STARTED;
    if (entries < 2 || entries > TagCache::kMaxEntries || !std::has_single_bit(entries))
        return MORVEX_E_VALUE;
    m_settings.cacheEntries = entries;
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
    std::size_t threads = static_cast<std::size_t>(m_jobs);
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    m_jobs = static_cast<std::int64_t>(threads);
    m_lines = std::make_unique<LineConverter>(m_settings);
    m_lines->beginInput();
    if (threads > 1) {
        m_workers = std::make_unique<Workers>(threads, m_settings, m_blockSize);
        m_current = m_workers->take();
        m_inFlight = 2 * threads;
    } else {
        m_block.assign(m_blockSize + kPadding, '\0');
    }
    m_phase = Phase::kRunning;
    return MORVEX_OK;
}

int CMorvexConverter::gate() {
    if (m_inCallback) return MORVEX_E_BUSY;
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
    if (m_workers) return feedJobs(bytes, size);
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
    if (m_workers) {
        if (const int result = dispatch(true); result != MORVEX_OK) return result;
        if (const int result = drain(); result != MORVEX_OK) return result;
        return write(true);
    }
    if (const int result = process(false); result != MORVEX_OK) return result;
    return write(true);
}

int CMorvexConverter::nextInput() {
    if (const int result = gate(); result != MORVEX_OK) return result;
    if (m_workers) {
        const int result = endInputJobs(true);
        ++m_input;
        return result;
    }
    if (const int result = process(true); result != MORVEX_OK) return result;
    if (m_lines->lastLineOpen()) m_batch.output.append('\n');
    m_lines->beginInput();
    ++m_input;
    return write(false);
}

int CMorvexConverter::finish() {
    int result = gate();
    // Options that cannot go together may still be put right, and a call from a callback
    // changes nothing.
    if (result == MORVEX_E_FINISHED || result == MORVEX_E_COMBINATION || result == MORVEX_E_BUSY)
        return result;
    if (result == MORVEX_OK && m_workers) {
        result = endInputJobs(false);
        if (result == MORVEX_OK) result = drain();
        if (result == MORVEX_OK) result = write(true);
    } else if (result == MORVEX_OK) {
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
    settle(m_batch, m_input, m_lineBase);
    if (!m_batch.stopped) return MORVEX_OK;
    m_phase = Phase::kStopped;
    m_stopInput = m_input;
    m_stopped = true;
    const int written = write(true);
    if (written != MORVEX_OK) return written;
    return m_batch.failure != MORVEX_OK ? fail(m_batch.failure) : MORVEX_STOPPED;
}

void CMorvexConverter::settle(Batch& batch, std::uint64_t input, std::uint64_t lineBase) {
    const InCallback calling(m_inCallback);
    for (const Event& event : batch.events) {
        const std::uint64_t line = lineBase + event.line;
        if (event.type == MORVEX_EVENT_UNKNOWN) {
            const char* head = batch.heads.data() + event.headOffset;
            m_unknown.add(event.key, head, event.shown, input, line);
            if (m_event != nullptr)
                m_event(m_eventContext, event.type, input, line, head, event.shown, event.size);
        } else if (m_event != nullptr) {
            m_event(m_eventContext, event.type, input, line, nullptr, 0, event.size);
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
    if (const int result = emit(out.data(), ready); result != MORVEX_OK) return result;
    out.consume(ready);
    return MORVEX_OK;
}

int CMorvexConverter::emit(const char* data, std::size_t size) {
    if (m_failure != MORVEX_OK) return m_failure;
    if (size == 0 || m_write == nullptr) return MORVEX_OK;
    const InCallback calling(m_inCallback);
    if (m_write(m_writeContext, data, size) != 0) return fail(MORVEX_E_WRITE);
    return MORVEX_OK;
}

int CMorvexConverter::feedJobs(const char* bytes, std::size_t size) {
    // Whatever happens, the caller's bytes are copied before the feed returns.
    struct Copied {
        Workers& workers;
        ~Copied() { workers.waitCopied(); }
    } copied{*m_workers};
    while (size > 0) {
        Job& job = *m_current;
        if (job.size == 0 && !m_stretch) {
            // Whole lines go to the workers from where they lie; the workers copy them.
            const std::size_t take = std::min(size, m_blockSize);
            std::size_t cut = take;
            while (cut > 0 && bytes[cut - 1] != '\n') --cut;
            if (cut > 0) {
                Workers::copyFrom(job, bytes, cut);
                bytes += cut;
                size -= cut;
                if (const int result = submitCurrent(); result != MORVEX_OK) return result;
                continue;
            }
        }
        std::size_t count = std::min(size, m_blockSize - job.size);
        bool complete = false;
        if (!m_stretch && job.size > 0 && size - count >= m_blockSize) {
            // Much more follows: the block takes only up to its next newline and goes, so that
            // the rest can go from where it lies.
            if (const void* newline = std::memchr(bytes, '\n', count)) {
                count = static_cast<std::size_t>(static_cast<const char*>(newline) - bytes) + 1;
                complete = true;
            }
        }
        std::memcpy(job.data.data() + job.size, bytes, count);
        job.size += count;
        bytes += count;
        size -= count;
        if (complete || job.size == m_blockSize) {
            if (const int result = dispatch(false); result != MORVEX_OK) return result;
        }
    }
    return collectDone();
}

int CMorvexConverter::submitCurrent() {
    m_current->input = m_input;
    m_current->inputStart = !m_inputBegun;
    m_current->columns = columnsFor(*m_current);
    m_inputBegun = true;
    m_workers->submit(std::move(m_current));
    m_current = m_workers->take();
    while (m_workers->pending() >= m_inFlight) {
        if (const int result = collect(true, nullptr); result != MORVEX_OK) return result;
    }
    return MORVEX_OK;
}

int CMorvexConverter::dispatch(bool flushing) {
    if (m_stretch) {
        const int result = stretch(false);
        if (result != MORVEX_OK || m_stretch || !flushing) return result;
    }
    Job& job = *m_current;
    std::size_t cut = job.size;
    while (cut > 0 && job.data[cut - 1] != '\n') --cut;
    if (cut == 0) {
        if (flushing || job.size == 0) return MORVEX_OK;
        // A line longer than the block: the caller's own line code takes it, after every
        // block before it is settled.
        if (const int result = drain(); result != MORVEX_OK) return result;
        m_stretch = true;
        m_lines->beginBlock(!m_inputBegun, m_columns);
        return stretch(false);
    }
    std::unique_ptr<Job> next = m_workers->take();
    next->size = job.size - cut;
    std::memcpy(next->data.data(), job.data.data() + cut, next->size);
    job.size = cut;
    job.input = m_input;
    job.inputStart = !m_inputBegun;
    job.columns = columnsFor(job);
    m_inputBegun = true;
    m_workers->submit(std::move(m_current));
    m_current = std::move(next);
    while (m_workers->pending() >= m_inFlight) {
        if (const int result = collect(true, nullptr); result != MORVEX_OK) return result;
    }
    return MORVEX_OK;
}

int CMorvexConverter::stretch(bool last) {
    Job& job = *m_current;
    std::size_t size = job.size;
    if (!last) {
        const void* newline = std::memchr(job.data.data(), '\n', job.size);
        if (newline != nullptr)
            size =
                static_cast<std::size_t>(static_cast<const char*>(newline) - job.data.data()) + 1;
    }
    const bool ends = last || size < job.size || (size > 0 && job.data[size - 1] == '\n');
    if (size == 0 && !last) return MORVEX_OK;
    const std::size_t consumed = m_lines->run(job.data.data(), size, last, m_batch);
    std::memmove(job.data.data(), job.data.data() + consumed, job.size - consumed);
    job.size -= consumed;
    m_inputBegun = true;
    m_columns = m_lines->columns();
    settle(m_batch, m_input, m_lineBase);
    if (m_batch.stopped) {
        m_phase = Phase::kStopped;
        m_stopInput = m_input;
        m_stopped = true;
        const int written = write(true);
        if (written != MORVEX_OK) return written;
        return m_batch.failure != MORVEX_OK ? fail(m_batch.failure) : MORVEX_STOPPED;
    }
    if (!ends) return write(false);
    // The long line is done: what follows goes to the workers again.
    m_stretch = false;
    m_lineBase += m_lines->line();
    return write(true);
}

int CMorvexConverter::endInputJobs(bool another) {
    if (m_stretch) {
        if (const int result = stretch(true); result != MORVEX_OK) return result;
        if (m_lines->lastLineOpen() && another) m_batch.output.append('\n');
        m_lineBase = 0;
        m_inputBegun = false;
        return write(true);
    }
    // The rest of the input, whole lines and perhaps a last one without a newline, goes as one
    // more block; so does an empty rest, which ends the input's count of lines in order.
    std::unique_ptr<Job> next = m_workers->take();
    m_current->input = m_input;
    m_current->inputStart = !m_inputBegun;
    m_current->columns = columnsFor(*m_current);
    m_current->last = true;
    m_current->another = another;
    m_inputBegun = false;
    m_workers->submit(std::move(m_current));
    m_current = std::move(next);
    while (m_workers->pending() >= m_inFlight) {
        if (const int result = collect(true, nullptr); result != MORVEX_OK) return result;
    }
    return collectDone();
}

const morvex::internal::Columns& CMorvexConverter::columnsFor(const Job& job) {
    if (job.inputStart) {
        const char* bytes = job.source != nullptr ? job.source : job.data.data() + job.begin;
        m_columns = m_lines->declaredColumns(bytes, job.size);
    }
    return m_columns;
}

int CMorvexConverter::collect(bool wait, bool* collected) {
    std::unique_ptr<Job> job = m_workers->collect(wait);
    if (collected != nullptr) *collected = job != nullptr;
    if (!job) return MORVEX_OK;
    if (m_phase == Phase::kStopped) {
        m_workers->recycle(std::move(job));
        return m_failure != MORVEX_OK ? m_failure : MORVEX_STOPPED;
    }
    // Nothing of a block the worker could not convert is written; what came before it is.
    if (job->failure != MORVEX_OK) return fail(job->failure);
    const std::uint64_t lines = job->batch.counts.lines;
    settle(job->batch, job->input, m_lineBase);
    m_lineBase += lines;
    int result = emit(job->batch.output.data(), job->batch.output.ready());
    if (job->batch.stopped) {
        m_phase = Phase::kStopped;
        m_stopInput = job->input;
        m_stopped = true;
        if (result == MORVEX_OK)
            result = job->batch.failure != MORVEX_OK ? fail(job->batch.failure) : MORVEX_STOPPED;
    } else if (job->last) {
        if (job->lastLineOpen && job->another && result == MORVEX_OK) result = emit("\n", 1);
        m_lineBase = 0;
    }
    m_workers->recycle(std::move(job));
    return result;
}

int CMorvexConverter::collectDone() {
    for (bool collected = true; collected;) {
        if (const int result = collect(false, &collected); result != MORVEX_OK) return result;
    }
    return MORVEX_OK;
}

int CMorvexConverter::drain() {
    while (m_workers->pending() > 0) {
        if (const int result = collect(true, nullptr); result != MORVEX_OK) return result;
    }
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
            return (m_stopped ? m_stopInput : m_input) + 1;
        case MORVEX_COUNT_JOBS:
            return static_cast<std::uint64_t>(m_jobs);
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
