// The stage of the converter's pipeline that runs the line code over blocks of whole lines. With
// one job a block is converted on the caller's thread as soon as it is given; with more, threads
// convert blocks side by side. Either way the caller gives blocks in input order and takes the
// results back in the same order, so that events, counts and output are settled on its thread
// exactly as one thread makes them.
#ifndef MORVEX_CONVERT_WORKERS_HPP
#define MORVEX_CONVERT_WORKERS_HPP

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "batch.hpp"
#include "line_converter.hpp"
#include "scan.hpp"

namespace morvex::internal {

// A block of whole lines (the last block of an input may end without a newline) and what the
// line code made of it. Its bytes are a head copied into `data` and a span that still lies in
// the caller's memory, either of which may be empty.
struct Job {
    // The head from `begin` on, then room for the span and kPadding; not zeroed, as every byte
    // is written before it is read.
    std::unique_ptr<char[]> data;
    std::size_t size = 0;  // bytes at bytes(): the head, and the span once copied after it
    // Bytes copied into `data` start as far into a cache line as they do in the caller's
    // memory: a copy between two alignments is several times slower on some processors.
    std::size_t begin = 0;
    // The span: whole lines at `source`, followed there by at least kPadding readable bytes.
    // A fed span is valid until the feed that gave it returns (it waits for it to be copied);
    // a lent one (`loan` is its number) until the converter gives the loan back, and is
    // converted where it lies.
    const char* source = nullptr;
    std::size_t sourceSize = 0;
    std::uint64_t loan = 0;
    std::uint64_t input = 0;
    bool inputStart = false;  // the input's first bytes: a byte-order mark may come
    Columns columns;          // of the input, when not its first bytes
    bool last = false;        // the input ends with this block
    bool another = false;     // ...and another input follows
    Batch batch;
    bool lastLineOpen = false;
    // MORVEX_E_MEMORY or MORVEX_E_THREAD when the block could not be converted: its batch is
    // then not to be used.
    int failure = 0;

    char* bytes() { return data.get() + begin; }
    // A span still to be copied into `data`.
    bool copies() const { return source != nullptr && loan == 0; }
    // Makes the kPadding bytes after the head readable as zeros before the line code runs
    // over it: the line code reads them, though what they hold changes nothing.
    void pad() { std::memset(bytes() + size, 0, kPadding); }
    bool done = false;     // under the workers' lock
    bool claimed = false;  // under the workers' lock: the caller copies its span itself
};

class Workers {
public:
    // Converts up to `jobs` blocks at once: one on the caller's thread, or more on as many
    // threads, each with line code of its own (and so its own answer cache).
    Workers(std::size_t jobs, const Settings& settings, std::size_t blockSize);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // An empty job with room for a block.
    std::unique_ptr<Job> take();
    // Gives `job` the span of `size` bytes at `source`, after its head; `loan`: lent by the
    // caller as that loan, or 0 for bytes to be copied before the feed returns.
    static void attach(Job& job, const char* source, std::size_t size, std::uint64_t loan);
    // Queues a job behind those already given; with one job, converts it at once.
    void submit(std::unique_ptr<Job> job);
    // Jobs given and not yet collected.
    std::size_t pending() const { return m_order.size(); }
    // The oldest job given, once done: waits for it, or returns null when it is not done yet
    // and `wait` is false (or when there is none).
    std::unique_ptr<Job> collect(bool wait);
    // Returns a collected job for reuse.
    void recycle(std::unique_ptr<Job> job);
    // Waits until every span given has been copied. Allocates nothing and throws nothing, so
    // that a feed that fails still keeps its promise.
    void waitCopied() noexcept;

private:
    void work(std::unique_ptr<LineConverter> lines);
    // Copies a job's span after its head.
    static void copySpan(Job& job);
    // Runs the line code over a job (its span where it lies, if it has one left); a failure to
    // get memory is kept in the job.
    static void convert(LineConverter& lines, Job& job);

    const std::size_t m_blockSize;
    std::unique_ptr<LineConverter> m_inline;  // with one job: the line code of the caller's thread
    std::mutex m_mutex;
    std::condition_variable m_queued;          // a job for the workers, or the end
    std::condition_variable m_done;            // a job done, for the caller
    std::deque<Job*> m_queue;                  // given, not yet begun (or claimed)
    std::deque<std::unique_ptr<Job>> m_order;  // given, not yet collected, in input order
    std::vector<std::unique_ptr<Job>> m_free;
    std::size_t m_copying = 0;  // jobs whose fed span is not yet copied
    bool m_stopping = false;
    bool m_failed = false;  // a job failed: the rest are not converted
    std::vector<std::thread> m_threads;
};

}  // namespace morvex::internal

#endif  // MORVEX_CONVERT_WORKERS_HPP
