// Threads that convert newline-aligned blocks of the input side by side. The caller's thread
// hands them blocks in input order and takes the results back in the same order, so that events,
// counts and output are settled there exactly as one thread would make them.
#ifndef MORVEX_CONVERT_WORKERS_HPP
#define MORVEX_CONVERT_WORKERS_HPP

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "batch.hpp"
#include "line_converter.hpp"

namespace morvex::internal {

// A block of whole lines (the last block of an input may end without a newline) and what the
// line code made of it.
struct Job {
    std::vector<char> data;  // the bytes from `begin` on, with kPadding of room past them
    std::size_t size = 0;
    // Bytes copied from `source` start as far into a cache line as they do there: a copy
    // between two alignments is several times slower on some processors.
    std::size_t begin = 0;
    // Where the bytes still lie, in the caller's memory: the worker copies them into `data`
    // first, and the caller waits for that before its feed returns.
    const char* source = nullptr;
    std::uint64_t input = 0;
    bool inputStart = false;  // the input's first bytes: a byte-order mark may come
    Columns columns;          // of the input, when not its first bytes
    bool last = false;        // the input ends with this block
    bool another = false;     // ...and another input follows
    Batch batch;
    bool lastLineOpen = false;
    // MORVEX_E_MEMORY or MORVEX_E_THREAD when the worker could not convert the block: its batch
    // is then not to be used.
    int failure = 0;

    char* bytes() { return data.data() + begin; }
    bool done = false;     // under the workers' lock
    bool claimed = false;  // under the workers' lock: the caller copies its source itself
};

class Workers {
public:
    // Starts `threads` threads, each with line code of its own (and so its own answer cache).
    Workers(std::size_t threads, const Settings& settings, std::size_t blockSize);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    std::size_t threads() const { return m_threads.size(); }

    // An empty job with room for a block.
    std::unique_ptr<Job> take();
    // Gives `job` the bytes at `source` to copy before it is converted.
    static void copyFrom(Job& job, const char* source, std::size_t size);
    // Queues a job behind those already given.
    void submit(std::unique_ptr<Job> job);
    // Jobs given and not yet collected.
    std::size_t pending() const { return m_order.size(); }
    // The oldest job given, once done: waits for it, or returns null when it is not done yet
    // and `wait` is false (or when there is none).
    std::unique_ptr<Job> collect(bool wait);
    // Returns a collected job for reuse.
    void recycle(std::unique_ptr<Job> job);
    // Waits until every job given with a source has copied it. Allocates nothing and throws
    // nothing, so that a feed that fails still keeps its promise.
    void waitCopied() noexcept;

private:
    void work(std::unique_ptr<LineConverter> lines);
    // Converts a job whose bytes are copied; a failure to get memory is kept in the job.
    void convert(LineConverter& lines, Job& job);

    const std::size_t m_blockSize;
    std::mutex m_mutex;
    std::condition_variable m_queued;          // a job for the workers, or the end
    std::condition_variable m_done;            // a job done, for the caller
    std::deque<Job*> m_queue;                  // given, not yet begun (or claimed)
    std::deque<std::unique_ptr<Job>> m_order;  // given, not yet collected, in input order
    std::vector<std::unique_ptr<Job>> m_free;
    std::size_t m_copying = 0;  // jobs whose source is not yet copied
    bool m_stopping = false;
    bool m_failed = false;  // a job failed: the rest are not converted
    std::vector<std::thread> m_threads;
};

}  // namespace morvex::internal

#endif  // MORVEX_CONVERT_WORKERS_HPP
