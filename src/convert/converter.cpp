#include "converter.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "scan.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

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

// The bytes of `data` up to and with its last newline among the first `size`, or 0.
std::size_t lastLine(const char* data, std::size_t size) {
    while (size > 0 && data[size - 1] != '\n') --size;
    return size;
}

bool holds(const std::string& text, char c) {
    return text.find(c) != std::string::npos;
}

// The cores this process may run on: on Linux its affinity (taskset, a container's cpuset),
// elsewhere every core of the machine.
unsigned usableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

CMorvexConverter::CMorvexConverter() = default;

CMorvexConverter::~CMorvexConverter() {
    // Once the threads are stopped no job reads a loan: every loan still out goes back. A
    // release that calls the converter now is refused as from any callback: its threads are gone.
    m_workers.reset();
    const InCallback calling(m_inCallback);
    for (const Loan& loan : m_loans) loan.release(loan.context, loan.data);
}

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
    // A MISC key is written in a column: a tab in it would add one.
    if (option == MORVEX_TEXT_MISC && value.find_first_of("|=\t") != std::string_view::npos)
        return MORVEX_E_TEXT;
    target->assign(value);
    if (option == MORVEX_TEXT_SEPARATOR) m_separatorChosen = true;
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
    if (columns && (holds(m_settings.question.separator, '\t') || holds(m_settings.mark, '\t')))
        return MORVEX_E_COMBINATION;
    if (!m_settings.miscKey.empty()) {
        // In MISC a "|" starts the next item: there the answers are joined by "," (as the values
        // of one feature are), and a separator or mark that would be written holding a "|"
        // would cut the item.
        if (!m_separatorChosen) m_settings.question.separator.assign(1, ',');
        if ((m_settings.question.all && holds(m_settings.question.separator, '|')) ||
            (m_settings.unknown == MORVEX_UNKNOWN_MARK && holds(m_settings.mark, '|')))
            return MORVEX_E_COMBINATION;
    }
    // An empty mark is an empty answer, written as MORVEX_UNKNOWN_EMPTY writes it: "_" in a
    // CoNLL-U column (a field is never empty there), no item in MISC.
    if (m_settings.unknown == MORVEX_UNKNOWN_MARK && m_settings.mark.empty())
        m_settings.unknown = MORVEX_UNKNOWN_EMPTY;
    std::size_t jobs = static_cast<std::size_t>(m_jobs);
    if (jobs == 0) jobs = usableCores();
    m_jobs = static_cast<std::int64_t>(jobs);
    // Nobody is told of a line without its column: the line code need not note them.
    m_settings.columnEvents = m_event != nullptr;
    m_lines = std::make_unique<LineConverter>(m_settings);
    m_workers = std::make_unique<Workers>(jobs, m_settings, m_blockSize);
    m_current = m_workers->take();
    // Threads are kept busy by four blocks each: blocks are settled in input order, so a thread
    // held up a while (the machine is shared) holds up the others once they have converted
    // everything given after its block. One job settles each block as it is given.
    m_inFlight = jobs > 1 ? 4 * jobs : 1;
    m_phase = Phase::kRunning;
    return MORVEX_OK;
}

int CMorvexConverter::gate() {
    if (m_inCallback) return MORVEX_E_BUSY;
    if (m_phase == Phase::kFinished) return MORVEX_E_FINISHED;
    if (m_failure != MORVEX_OK) return m_failure;
    if (m_phase == Phase::kStopped) return MORVEX_STOPPED;
    if (m_phase == Phase::kSetup) return start();
    if (m_refused) return MORVEX_E_COLUMNS;
    return MORVEX_OK;
}

void CMorvexConverter::skipRefused() {
    m_refused = false;
    m_current->size = 0;
    m_noNewline = 0;
    m_stretch = false;
    m_inputBegun = false;
    m_lineBase = 0;
}

int CMorvexConverter::feed(const void* data, std::size_t size) {
    if (data == nullptr && size > 0) return MORVEX_E_NULL;
    if (const int result = gate(); result != MORVEX_OK) return result;
    // Whatever happens, the caller's bytes are copied before the feed returns.
    struct Copied {
        Workers& workers;
        ~Copied() { workers.waitCopied(); }
    } copied{*m_workers};
    return put(static_cast<const char*>(data), size, 0);
}

int CMorvexConverter::lend(const void* data, std::size_t size, CMorvexReleaseFn release,
                           void* context) {
    if (release == nullptr || (data == nullptr && size > 0)) return MORVEX_E_NULL;
    // From here on the loan is given back exactly once, whatever happens.
    try {
        m_loans.push_back({data, release, context});
    } catch (...) {
        release(context, data);
        throw;
    }
    const std::uint64_t loan = m_firstLoan + m_loans.size() - 1;
    struct Returned {
        CMorvexConverter& converter;
        std::uint64_t loan;
        ~Returned() {
            converter.m_loans[loan - converter.m_firstLoan].open = false;
            converter.giveBack();
        }
    } returned{*this, loan};
    if (const int result = gate(); result != MORVEX_OK) return result;
    return put(static_cast<const char*>(data), size, loan);
}

int CMorvexConverter::put(const char* bytes, std::size_t size, std::uint64_t loan) {
    // The whole lines of a large feed, and of any loan, go from where they lie, but for their
    // last kPadding bytes (the line code reads a little past what it converts); the rest is
    // copied.
    const bool inPlace = (loan != 0 || size >= m_blockSize / 4) && size > 2 * kPadding;
    while (size > 0) {
        Job& job = *m_current;
        if (inPlace && !m_stretch && size > kPadding) {
            const std::size_t cut =
                lastLine(bytes, std::min(size - kPadding, m_blockSize - job.size));
            if (cut > 0) {
                Workers::attach(job, bytes, cut, loan);
                if (loan != 0) ++m_loans[loan - m_firstLoan].jobs;
                bytes += cut;
                size -= cut;
                if (const int result = submit(0, false, false); result != MORVEX_OK) return result;
                continue;
            }
        }
        const std::size_t count = std::min(size, m_blockSize - job.size);
        std::memcpy(job.bytes() + job.size, bytes, count);
        job.size += count;
        bytes += count;
        size -= count;
        if (job.size == m_blockSize) {
            if (const int result = dispatch(false); result != MORVEX_OK) return result;
        }
    }
    return collectDone();
}

int CMorvexConverter::flush() {
    if (const int result = gate(); result != MORVEX_OK) return result;
    if (const int result = dispatch(true); result != MORVEX_OK) return result;
    if (const int result = drain(); result != MORVEX_OK) return result;
    return write(true);
}

int CMorvexConverter::nextInput() {
    int result = gate();
    if (result == MORVEX_E_COLUMNS) {
        skipRefused();
        result = MORVEX_OK;
    } else if (result == MORVEX_OK) {
        result = endInput(true);
    } else {
        return result;
    }
    ++m_input;
    return result;
}

int CMorvexConverter::finish() {
    int result = gate();
    // Options that cannot go together may still be put right, and a call from a callback
    // changes nothing.
    if (result == MORVEX_E_FINISHED || result == MORVEX_E_COMBINATION || result == MORVEX_E_BUSY)
        return result;
    // The rest of a refused input is skipped; the refusal stays the result.
    if (result == MORVEX_E_COLUMNS) skipRefused();
    if (result == MORVEX_OK) result = endInput(false);
    if (result == MORVEX_OK) result = drain();
    if (result == MORVEX_OK) result = write(true);
    // After a stop or a failure blocks may still be out: the loans they read go back now.
    discard();
    m_phase = Phase::kFinished;
    return result;
}

int CMorvexConverter::submit(std::size_t keep, bool last, bool another) {
    std::unique_ptr<Job> next = m_workers->take();
    Job& job = *m_current;
    if (keep > 0) {
        std::memcpy(next->bytes(), job.bytes() + job.size - keep, keep);
        next->size = keep;
        job.size -= keep;
    }
    job.input = m_input;
    job.inputStart = !m_inputBegun;
    job.columns = columnsFor(job);
    const bool refused = job.inputStart && job.columns.refused;
    job.last = last;
    job.another = another;
    m_inputBegun = !last;
    m_workers->submit(std::move(m_current));
    m_current = std::move(next);
    m_noNewline = 0;
    // A refused column declaration is settled at once: the call during its input says so.
    if (refused) return drain();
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
    const std::size_t known = std::min(m_noNewline, job.size);
    if (const std::size_t cut = lastLine(job.bytes() + known, job.size - known); cut > 0)
        return submit(job.size - known - cut, false, false);
    m_noNewline = job.size;
    if (flushing || job.size < m_blockSize) return MORVEX_OK;
    // A line longer than the block: the caller's own line code takes it, after every block
    // before it is settled.
    if (const int result = drain(); result != MORVEX_OK) return result;
    m_stretch = true;
    m_lines->beginBlock(!m_inputBegun, m_columns);
    return stretch(false);
}

int CMorvexConverter::stretch(bool last) {
    Job& job = *m_current;
    char* const bytes = job.bytes();
    std::size_t size = job.size;
    if (!last) {
        if (const void* newline = std::memchr(bytes, '\n', job.size))
            size = static_cast<std::size_t>(static_cast<const char*>(newline) - bytes) + 1;
    }
    const bool ends = last || size < job.size || (size > 0 && bytes[size - 1] == '\n');
    if (size == 0 && !last) return MORVEX_OK;
    job.pad();
    const std::size_t consumed = m_lines->run(bytes, size, last, m_batch);
    std::memmove(bytes, bytes + consumed, job.size - consumed);
    job.size -= consumed;
    m_noNewline = 0;
    m_inputBegun = true;
    m_columns = m_lines->columns();
    settle(m_batch, m_input, m_lineBase);
    if (m_batch.stopped && m_batch.failure == MORVEX_E_COLUMNS) {
        // The declaration's line is written; the rest of the input is skipped.
        m_batch.stopped = false;
        m_batch.failure = MORVEX_OK;
        m_stretch = false;
        job.size = 0;
        m_noNewline = 0;
        const int result = write(true);
        if (result != MORVEX_OK) return result;
        if (!last) m_refused = true;
        return MORVEX_E_COLUMNS;
    }
    if (m_batch.stopped) return stop(m_input, write(true), m_batch);
    if (!ends) return write(false);
    // The long line is done: what follows goes to the workers again.
    m_stretch = false;
    m_lineBase += m_lines->line();
    return write(true);
}

int CMorvexConverter::endInput(bool another) {
    if (m_stretch) {
        // A refused declaration ends the input as its last line would.
        const int result = stretch(true);
        if (result != MORVEX_OK && result != MORVEX_E_COLUMNS) return result;
        if (m_lines->lastLineOpen() && another) m_batch.output.append('\n');
        m_lineBase = 0;
        m_inputBegun = false;
        const int written = write(true);
        return written != MORVEX_OK ? written : result;
    }
    // The rest of the input, whole lines and perhaps a last one without a newline, goes as one
    // more block; so does an empty rest, which ends the input's count of lines in order.
    if (const int result = submit(0, true, another); result != MORVEX_OK) return result;
    return collectDone();
}

const morvex::internal::Columns& CMorvexConverter::columnsFor(const Job& job) {
    if (!job.inputStart) return m_columns;
    // The input's first line may begin in the head and end in the span.
    const char* head = job.data.get() + job.begin;
    if (job.source == nullptr || std::memchr(head, '\n', job.size) != nullptr) {
        m_columns = m_lines->declaredColumns(head, job.size);
    } else {
        const void* newline = std::memchr(job.source, '\n', job.sourceSize);
        const std::size_t rest =
            newline == nullptr
                ? job.sourceSize
                : static_cast<std::size_t>(static_cast<const char*>(newline) - job.source) + 1;
        std::string line(head, job.size);
        line.append(job.source, rest);
        m_columns = m_lines->declaredColumns(line.data(), line.size());
    }
    return m_columns;
}

int CMorvexConverter::collect(bool wait, bool* collected) {
    std::unique_ptr<Job> job = m_workers->collect(wait);
    if (collected != nullptr) *collected = job != nullptr;
    if (!job) return MORVEX_OK;
    if (m_phase == Phase::kStopped) {
        retire(std::move(job));
        return m_failure != MORVEX_OK ? m_failure : MORVEX_STOPPED;
    }
    // Nothing of a block that could not be converted is written; what came before it is.
    if (job->failure != MORVEX_OK) {
        const int failure = job->failure;
        retire(std::move(job));
        return fail(failure);
    }
    const std::uint64_t lines = job->batch.counts.lines;
    settle(job->batch, job->input, m_lineBase);
    m_lineBase += lines;
    int result = emit(job->batch.output.data(), job->batch.output.ready());
    // A refused column declaration ends only its input: the rest of it is skipped.
    const bool refused = job->batch.stopped && job->batch.failure == MORVEX_E_COLUMNS;
    if (job->batch.stopped && !refused) {
        result = stop(job->input, result, job->batch);
    } else if (job->last) {
        if (job->lastLineOpen && job->another && result == MORVEX_OK) result = emit("\n", 1);
        m_lineBase = 0;
    }
    if (refused && result == MORVEX_OK) {
        m_refused = !job->last;
        result = MORVEX_E_COLUMNS;
    }
    retire(std::move(job));
    return result;
}

void CMorvexConverter::retire(std::unique_ptr<Job> job) {
    const std::uint64_t loan = job->loan;
    if (loan != 0) --m_loans[loan - m_firstLoan].jobs;
    m_workers->recycle(std::move(job));
    if (loan != 0) giveBack();
}

void CMorvexConverter::giveBack() {
    while (!m_loans.empty() && m_loans.front().jobs == 0 && !m_loans.front().open) {
        const Loan loan = m_loans.front();
        m_loans.pop_front();
        ++m_firstLoan;
        const InCallback calling(m_inCallback);
        loan.release(loan.context, loan.data);
    }
}

void CMorvexConverter::discard() {
    while (m_workers && m_workers->pending() > 0) retire(m_workers->collect(true));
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

int CMorvexConverter::stop(std::uint64_t input, int result, const Batch& batch) {
    m_phase = Phase::kStopped;
    m_stopInput = input;
    m_stopped = true;
    if (result != MORVEX_OK) return result;
    return batch.failure != MORVEX_OK ? fail(batch.failure) : MORVEX_STOPPED;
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
