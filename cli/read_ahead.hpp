// Reading a regular file side by side with the converter's threads: a few threads read the
// blocks that follow with pread, each into a slot of its own, while the blocks before are
// converted; the blocks are handed on in file order. With several jobs one thread alone cannot
// read as fast as they convert, so it would decide the time. A block handed on stays with its
// taker until given back to the slots, so that the converter's threads can read it where it lies
// instead of a copy. Not on Windows, which has no pread.
#ifndef MORVEX_CLI_READ_AHEAD_HPP
#define MORVEX_CLI_READ_AHEAD_HPP

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "page_buffer.hpp"

namespace morvex::cli {

// The memory of one slot: ReadAhead::kBlock bytes on a page boundary. Where the system has
// huge pages a slot is one of them, aligned to its size: its first read faults it in at once
// instead of page by page, and it goes back at the end as one page, which matters with several
// jobs, whose slots are most of the command's memory.
class Slot {
public:
    Slot();  // throws std::bad_alloc
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    char* data() { return m_data; }

private:
#if defined(_WIN32)
    PageBuffer m_buffer;
#endif
    char* m_data = nullptr;
};

// Slots, made when none is free and kept for reuse. A slot may be given back from any thread,
// and outlives the ReadAhead that filled it.
class Slots {
public:
    // A free slot, or a new one; throws std::bad_alloc.
    char* take();
    void giveBack(const void* data);

private:
    std::mutex m_mutex;
    std::vector<char*> m_free;
    std::vector<std::unique_ptr<Slot>> m_all;
};

class ReadAhead {
public:
    // Reads `fd` from byte `offset` on, with `readers` threads, into slots of `slots`. Throws
    // std::system_error when the threads cannot be had.
    ReadAhead(int fd, std::uint64_t offset, std::size_t readers, Slots& slots);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next block, in a slot that is the caller's until it gives it back to the slots; 0 at
    // the end of the file, or on failure with the errno in `error`.
    std::size_t next(const char*& data, int& error);

    // Where the bytes handed on end in the file.
    std::uint64_t offset() const { return m_handed; }

    static constexpr std::size_t kBlock = std::size_t{1} << 21;

private:
    // A block being read or read, not yet handed on.
    struct Read {
        char* bytes = nullptr;
        std::uint64_t block = 0;  // which block of the file it holds or is to hold
        std::size_t size = 0;
        int error = 0;
        bool filled = false;
    };

    void read();
    void stop();

    const int m_fd;
    const std::uint64_t m_start;
    Slots& m_slots;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Read> m_reads;       // block b at b % size: the blocks read ahead at most
    std::uint64_t m_nextToRead = 0;  // the next block a reader takes
    std::uint64_t m_nextToHand = 0;  // the next block handed on
    std::uint64_t m_handed = 0;
    bool m_ended = false;     // a short block, an error or the end was handed on
    bool m_stopping = false;  // under m_mutex
    std::vector<std::thread> m_threads;
};

}  // namespace morvex::cli

#endif  // MORVEX_CLI_READ_AHEAD_HPP
