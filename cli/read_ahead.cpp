#include "read_ahead.hpp"

#include <cerrno>
#include <new>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace morvex::cli {

#if defined(_WIN32)

Slot::Slot() : m_buffer(ReadAhead::kBlock), m_data(m_buffer.data()) {}

Slot::~Slot() = default;

#else

Slot::Slot() {
    // Mapped at twice the size, then cut down to the aligned block inside.
    constexpr std::size_t kSize = ReadAhead::kBlock;
    void* mapping =
        ::mmap(nullptr, 2 * kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(mapping);
    const std::size_t head = (kSize - at % kSize) % kSize;
    m_data = static_cast<char*>(mapping) + head;
    if (head > 0) ::munmap(mapping, head);
    ::munmap(m_data + kSize, kSize - head);
#if defined(MADV_HUGEPAGE)
    ::madvise(m_data, kSize, MADV_HUGEPAGE);
#endif
}

Slot::~Slot() {
    ::munmap(m_data, ReadAhead::kBlock);
}

#endif

char* Slots::take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_free.empty()) {
        char* slot = m_free.back();
        m_free.pop_back();
        return slot;
    }
    m_free.reserve(m_all.size() + 1);
    m_all.push_back(std::make_unique<Slot>());
    return m_all.back()->data();
}

void Slots::giveBack(const void* data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Room for every slot was reserved when it was made: this cannot throw.
    m_free.push_back(static_cast<char*>(const_cast<void*>(data)));
}

#if !defined(_WIN32)

ReadAhead::ReadAhead(int fd, std::uint64_t offset, std::size_t readers, Slots& slots)
    : m_fd(fd), m_start(offset), m_slots(slots), m_reads(2 * readers), m_handed(offset) {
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
    m_threads.clear();
    // The blocks read and not handed on go back.
    for (Read& read : m_reads) {
        if (read.bytes != nullptr) m_slots.giveBack(read.bytes);
        read.bytes = nullptr;
    }
}

void ReadAhead::read() {
    const std::uint64_t window = m_reads.size();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // A block may be read once the one before it in its place is handed on.
        m_changed.wait(lock, [&] { return m_stopping || m_nextToRead < m_nextToHand + window; });
        if (m_stopping) return;
        const std::uint64_t block = m_nextToRead++;
        Read& read = m_reads[block % window];
        lock.unlock();
        std::size_t size = 0;
        int error = 0;
        char* bytes = nullptr;
        try {
            bytes = m_slots.take();
        } catch (const std::bad_alloc&) {
            error = ENOMEM;
        }
        const auto at = static_cast<off_t>(m_start + block * kBlock);
        while (bytes != nullptr && size < kBlock) {
            const ssize_t got =
                ::pread(m_fd, bytes + size, kBlock - size, at + static_cast<off_t>(size));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) error = errno;
            if (got <= 0) break;
            size += static_cast<std::size_t>(got);
        }
        lock.lock();
        read.bytes = bytes;
        read.block = block;
        read.size = size;
        read.error = error;
        read.filled = true;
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
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint64_t block = m_nextToHand;
    Read& read = m_reads[block % m_reads.size()];
    m_changed.wait(lock, [&] { return read.filled && read.block == block; });
    ++m_nextToHand;
    read.filled = false;
    char* const bytes = read.bytes;
    read.bytes = nullptr;
    m_changed.notify_all();
    if (read.size < kBlock) m_ended = true;
    error = read.error;
    if (error != 0 || read.size == 0) {
        if (bytes != nullptr) m_slots.giveBack(bytes);
        return 0;
    }
    data = bytes;
    m_handed += read.size;
    return read.size;
}

#endif

}  // namespace morvex::cli
