#include "read_ahead.hpp"

#if !defined(_WIN32)

#include <unistd.h>

#include <cerrno>

namespace morvex::cli {

ReadAhead::ReadAhead(int fd, std::uint64_t offset, std::size_t readers)
    : m_fd(fd), m_start(offset), m_slots(2 * readers), m_handed(offset) {
    try {
        m_threads.reserve(readers);
        for (std::size_t i = 0; i < readers; ++i) m_threads.emplace_back([this] { read(); });
    } catch (...) {
        // The readers begun are ended before the failure goes on to the caller.
        stop();
        throw;
    }
}

ReadAhead::~ReadAhead() {
    stop();
}

void ReadAhead::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void ReadAhead::read() {
    const std::uint64_t slots = m_slots.size();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // A block may be read once the one before it in its slot is handed on and given back.
        m_changed.wait(lock, [&] { return m_stopping || m_nextToRead < m_nextToHand + slots - 1; });
        if (m_stopping) return;
        const std::uint64_t block = m_nextToRead++;
        Slot& slot = m_slots[block % slots];
        lock.unlock();
        std::size_t size = 0;
        int error = 0;
        const auto at = static_cast<off_t>(m_start + block * kBlock);
        while (size < kBlock) {
            const ssize_t got = ::pread(m_fd, slot.bytes.data() + size, kBlock - size,
                                        at + static_cast<off_t>(size));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) error = errno;
            if (got <= 0) break;
            size += static_cast<std::size_t>(got);
        }
        lock.lock();
        slot.block = block;
        slot.size = size;
        slot.error = error;
        slot.filled = true;
        m_changed.notify_all();
        // Past a short block there is nothing more to read (a file that grows meanwhile is
        // read to where it ended then, as a plain read would).
        if (size < kBlock) {
            m_changed.wait(lock, [&] { return m_stopping; });
            return;
        }
    }
}

std::size_t ReadAhead::next(const char*& data, int& error) {
    error = 0;
    if (m_ended) return 0;
    const std::uint64_t slots = m_slots.size();
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t block = m_nextToHand;
    Slot& slot = m_slots[block % slots];
    // The block handed on last is given back by this call.
    if (block > 0) {
        m_slots[(block - 1) % slots].filled = false;
        m_changed.notify_all();
    }
    m_changed.wait(lock, [&] { return slot.filled && slot.block == block; });
    ++m_nextToHand;
    m_changed.notify_all();
    if (slot.size < kBlock) m_ended = true;
    error = slot.error;
    if (error != 0) return 0;
    data = slot.bytes.data();
    m_handed += slot.size;
    return slot.size;
}

}  // namespace morvex::cli

#endif
