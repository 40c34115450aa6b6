#include "workers.hpp"

#include <cstring>
#include <utility>

#include "scan.hpp"

namespace morvex::internal {
namespace {

constexpr std::size_t kLine = 64;  // bytes of a cache line

}  // namespace

Workers::Workers(std::size_t threads, const Settings& settings, std::size_t blockSize)
    : m_blockSize(blockSize) {
    std::vector<std::unique_ptr<LineConverter>> lines;
    for (std::size_t i = 0; i < threads; ++i)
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
        job->data.assign(m_blockSize + kPadding + kLine, '\0');
    }
    job->size = 0;
    job->begin = 0;
    job->source = nullptr;
    job->inputStart = job->last = job->another = job->lastLineOpen = job->done = false;
    job->batch.output.clear();
    job->batch.clearReports();
    job->batch.stopped = false;
    return job;
}

void Workers::copyFrom(Job& job, const char* source, std::size_t size) {
    const auto from = reinterpret_cast<std::uintptr_t>(source);
    const auto to = reinterpret_cast<std::uintptr_t>(job.data.data());
    job.begin = static_cast<std::size_t>((from - to) % kLine);
    job.source = source;
    job.size = size;
}

void Workers::submit(std::unique_ptr<Job> job) {
    Job* queued = job.get();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (queued->source != nullptr) ++m_copying;
        m_order.push_back(std::move(job));
        m_queue.push_back(queued);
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

void Workers::waitCopied() {
    // Jobs no worker has begun are copied here, the rest waited for: idle workers copy, busy
    // ones leave it to the caller, whose feed must not return before its bytes are copied.
    std::vector<Job*> mine;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if ((*it)->source != nullptr) {
                mine.push_back(*it);
                it = m_queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Job* job : mine) std::memcpy(job->bytes(), job->source, job->size);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (Job* job : mine) job->source = nullptr;
    m_copying -= mine.size();
    // They come before the jobs given after them, as the caller collects in that order.
    m_queue.insert(m_queue.begin(), mine.begin(), mine.end());
    if (!mine.empty()) m_queued.notify_all();
    m_done.wait(lock, [this] { return m_copying == 0; });
}

void Workers::work(std::unique_ptr<LineConverter> lines) {
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_queued.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Blocks not begun when the converter goes are dropped.
            if (m_stopping) return;
            job = m_queue.front();
            m_queue.pop_front();
        }
        if (job->source != nullptr) {
            std::memcpy(job->bytes(), job->source, job->size);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                job->source = nullptr;
                --m_copying;
            }
            m_done.notify_all();
        }
        lines->beginBlock(job->inputStart);
        lines->run(job->bytes(), job->size, job->last, job->batch);
        job->lastLineOpen = lines->lastLineOpen();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            job->done = true;
        }
        m_done.notify_all();
    }
}

}  // namespace morvex::internal
