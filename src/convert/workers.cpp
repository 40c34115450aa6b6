#include "workers.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "morvex_convert.h"
#include "scan.hpp"

namespace morvex::internal {
namespace {

constexpr std::size_t kLine = 64;  // bytes of a cache line
// The most the line code takes at once: a piece and its map of separators stay in cache.
constexpr std::size_t kPiece = std::size_t{1} << 16;

// Runs the line code over whole lines in pieces; `last` ends the input with them.
void runPieces(LineConverter& lines, const char* data, std::size_t size, bool last, Batch& batch) {
    for (;;) {
        const bool whole = size <= kPiece;
        const std::size_t consumed = lines.run(data, whole ? size : kPiece, last && whole, batch);
        if (whole || batch.stopped) return;
        data += consumed;
        size -= consumed;
    }
}

}  // namespace

Workers::Workers(std::size_t jobs, const Settings& settings, std::size_t blockSize)
    : m_blockSize(blockSize) {
    if (jobs <= 1) {
        m_inline = std::make_unique<LineConverter>(settings);
        return;
    }
    std::vector<std::unique_ptr<LineConverter>> lines;
    for (std::size_t i = 0; i < jobs; ++i)
        lines.push_back(std::make_unique<LineConverter>(settings));
    try {
        for (auto& each : lines)
            m_threads.emplace_back(
                [this, mine = std::move(each)]() mutable { work(std::move(mine)); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_queued.notify_all();
        for (std::thread& thread : m_threads) thread.join();
        throw;
    }
}

Workers::~Workers() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_queued.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

std::unique_ptr<Job> Workers::take() {
    std::unique_ptr<Job> job;
    if (!m_free.empty()) {
        job = std::move(m_free.back());
        m_free.pop_back();
    } else {
        job = std::make_unique<Job>();
        job->data.reset(new char[m_blockSize + kPadding + kLine]);
    }
    job->size = 0;
    job->begin = 0;
    job->source = nullptr;
    job->sourceSize = 0;
    job->loan = 0;
    job->inputStart = job->last = job->another = job->lastLineOpen = job->done = false;
    job->claimed = false;
    job->failure = 0;
    job->batch.output.clear();
    job->batch.clearReports();
    job->batch.stopped = false;
    job->batch.failure = 0;
    return job;
}

void Workers::attach(Job& job, const char* source, std::size_t size, std::uint64_t loan) {
    // The head moves to where the span, copied after it, keeps its alignment.
    const auto from = reinterpret_cast<std::uintptr_t>(source);
    const auto to = reinterpret_cast<std::uintptr_t>(job.data.get()) + job.size;
    const auto begin = static_cast<std::size_t>((from - to) % kLine);
    if (begin != job.begin && job.size > 0)
        std::memmove(job.data.get() + begin, job.bytes(), job.size);
    job.begin = begin;
    job.source = source;
    job.sourceSize = size;
    job.loan = loan;
}

void Workers::copySpan(Job& job) {
    std::memcpy(job.bytes() + job.size, job.source, job.sourceSize);
    job.size += job.sourceSize;
}

void Workers::submit(std::unique_ptr<Job> job) {
    Job* queued = job.get();
    if (m_inline) {
        // One job: converted now, its span where it lies.
        convert(*m_inline, *queued);
        queued->source = nullptr;
        queued->done = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_order.push_back(std::move(job));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(queued);
        try {
            m_order.push_back(std::move(job));
        } catch (...) {
            m_queue.pop_back();
            throw;
        }
        if (queued->copies()) ++m_copying;
    }
    m_queued.notify_one();
}

std::unique_ptr<Job> Workers::collect(bool wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_order.empty()) return nullptr;
    if (wait) {
        m_done.wait(lock, [this] { return m_order.front()->done; });
    } else if (!m_order.front()->done) {
        return nullptr;
    }
    std::unique_ptr<Job> job = std::move(m_order.front());
    m_order.pop_front();
    return job;
}

void Workers::recycle(std::unique_ptr<Job> job) {
    m_free.push_back(std::move(job));
}

void Workers::waitCopied() noexcept {
    // Jobs no worker has begun are copied here, one at a time, the rest waited for: idle
    // workers copy, busy ones leave it to the caller, whose feed must not return before its
    // bytes are copied. A claimed job stays in the queue, where no worker takes it.
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        Job* mine = nullptr;
        for (Job* job : m_queue) {
            if (job->copies() && !job->claimed) {
                mine = job;
                break;
            }
        }
        if (mine == nullptr) break;
        mine->claimed = true;
        lock.unlock();
        copySpan(*mine);
        lock.lock();
        mine->source = nullptr;
        mine->claimed = false;
        --m_copying;
        m_queued.notify_one();
    }
    m_done.wait(lock, [this] { return m_copying == 0; });
}

void Workers::work(std::unique_ptr<LineConverter> lines) {
    for (;;) {
        Job* job = nullptr;
        bool failed = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            const auto next = [this] {
                return std::find_if(m_queue.begin(), m_queue.end(),
                                    [](const Job* each) { return !each->claimed; });
            };
            m_queued.wait(lock, [&] { return m_stopping || next() != m_queue.end(); });
            // Blocks not begun when the converter goes are dropped.
            if (m_stopping) return;
            const auto found = next();
            job = *found;
            m_queue.erase(found);
            failed = m_failed;
        }
        if (job->copies()) {
            if (!failed) copySpan(*job);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                job->source = nullptr;
                --m_copying;
            }
            m_done.notify_all();
        }
        if (failed) {
            job->failure = MORVEX_E_MEMORY;
        } else {
            convert(*lines, *job);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (job->failure != 0) m_failed = true;
            job->done = true;
        }
        m_done.notify_all();
    }
}

void Workers::convert(LineConverter& lines, Job& job) {
    // The caller's thread turns a failure into the converter's result; letting it leave a
    // worker's thread would end the process.
    try {
        lines.beginBlock(job.inputStart, job.columns);
        if (job.source == nullptr) {
            job.pad();
            runPieces(lines, job.bytes(), job.size, job.last, job.batch);
        } else {
            // The span is converted where it lies; the line that the head begins is made whole
            // first, with the span's bytes up to its first newline.
            const char* span = job.source;
            std::size_t rest = job.sourceSize;
            if (job.size > 0) {
                const auto* newline = static_cast<const char*>(std::memchr(span, '\n', rest));
                const std::size_t count =
                    newline == nullptr ? rest : static_cast<std::size_t>(newline - span) + 1;
                std::memcpy(job.bytes() + job.size, span, count);
                job.size += count;
                span += count;
                rest -= count;
                job.pad();
                runPieces(lines, job.bytes(), job.size, job.last && rest == 0, job.batch);
            }
            if (!job.batch.stopped && (rest > 0 || job.size == 0))
                runPieces(lines, span, rest, job.last, job.batch);
        }
        job.lastLineOpen = lines.lastLineOpen();
    } catch (const std::system_error&) {
        job.failure = MORVEX_E_THREAD;
    } catch (...) {
        job.failure = MORVEX_E_MEMORY;
    }
}

}  // namespace morvex::internal
