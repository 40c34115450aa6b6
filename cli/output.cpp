#include "output.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "signals.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#endif

namespace morvex::cli {

#if defined(_WIN32)
namespace {

// Writes to standard output with the system call itself: the run-time's _write reports a pipe
// whose reader has gone as EINVAL and loses the system's reason. Returns the bytes written, or
// -1 with errno set.
long writeSystem(const char* data, std::size_t size) {
    constexpr std::size_t kMost = 1u << 30;
    DWORD done = 0;
    if (WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(1)), data,
                  static_cast<DWORD>(size < kMost ? size : kMost), &done, nullptr))
        return static_cast<long>(done);
    switch (GetLastError()) {
        case ERROR_NO_DATA:
        case ERROR_BROKEN_PIPE:
        case ERROR_PIPE_NOT_CONNECTED:
            errno = EPIPE;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            errno = ENOSPC;
            break;
        case ERROR_ACCESS_DENIED:
            errno = EACCES;
            break;
        case ERROR_INVALID_HANDLE:
            errno = EBADF;
            break;
        default:
            errno = EIO;
            break;
    }
    return -1;
}

}  // namespace

// Windows writes straight.
class Output::Writer {
public:
    bool put(const char*, std::size_t) noexcept { return false; }
    bool drain() noexcept { return true; }
    std::uint64_t written() const noexcept { return 0; }
    int error() const noexcept { return 0; }
};

void Output::begin() noexcept {}

#else

namespace {

// The reader has gone (SIGPIPE ignored, or a system without it): nothing more is wanted, and
// nothing needs saying.
[[noreturn]] void readerGone() {
    removeLeftover();
    std::_Exit(2);
}

// Writes all of `data` to standard output. False with errno on failure.
bool writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        errno = 0;
        const ssize_t done = ::write(1, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (errno == EPIPE) readerGone();
            if (errno == 0) errno = EIO;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// vmsplice, which hands pages to a pipe, is Linux's.
#if defined(__linux__)
constexpr bool kSplice = true;
#else
constexpr bool kSplice = false;
#endif

// Grows the pipe on standard output to `wanted` bytes where the system allows it, so that the
// reader and the writer take turns less often.
void growPipe([[maybe_unused]] std::size_t wanted) {
#if defined(F_SETPIPE_SZ)
    std::size_t most = wanted;
    if (std::FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
        unsigned long value = 0;
        if (std::fscanf(limit, "%lu", &value) == 1) most = value;
        std::fclose(limit);
    }
    const auto size = static_cast<int>(std::min(wanted, most));
    const int now = fcntl(1, F_GETPIPE_SZ);
    if (now >= 0 && now < size) fcntl(1, F_SETPIPE_SZ, size);
#endif
}

}  // namespace

// Copies into the ring with stores that go around the caches where the processor has them:
// the bytes are next read by another thread (or the kernel, for another process), and a plain
// copy would first fetch every line of the buffer from the cache of the thread that wrote it
// out last. At 880 MB of output this saves a tenth of the time. The stores are ordered before
// the buffer is handed on (publish()).
void copyAround(char* to, const char* from, std::size_t size) {
#if defined(__SSE2__)
    constexpr std::size_t kLine = 64;
    const std::size_t head =
        std::min(size, (kLine - reinterpret_cast<std::uintptr_t>(to) % kLine) % kLine);
    std::memcpy(to, from, head);
    to += head;
    from += head;
    size -= head;
    for (; size >= kLine; to += kLine, from += kLine, size -= kLine) {
        for (std::size_t at = 0; at < kLine; at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + at), bytes);
        }
    }
#endif
    std::memcpy(to, from, size);
}

// Makes the bytes copied by copyAround seen by other threads before what follows.
void publish() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

class Output::Writer {
public:
    // One buffer is one huge page where the system has them (a page fault fills it at once).
    static constexpr std::size_t kBuffer = std::size_t{2} << 20;
    static constexpr std::size_t kBuffers = 8;
    static constexpr std::size_t kPage = 4096;

    enum class Kind { Pipe, File };

    // A writer for standard output of that kind, or nullptr when its memory or its thread
    // cannot be had.
    static std::unique_ptr<Writer> make(Kind kind) noexcept {
        const std::size_t size = kBuffers * kBuffer + kBuffer;
        void* mapping =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) return nullptr;
        try {
            return std::unique_ptr<Writer>(new Writer(kind, mapping, size));
        } catch (...) {
            munmap(mapping, size);
            return nullptr;
        }
    }

    ~Writer() {
        drain();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
        munmap(m_mapping, m_mappedSize);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Copies `data` into the ring, handing each full buffer to the thread. False once writing
    // has failed.
    bool put(const char* data, std::size_t size) noexcept {
        while (size > 0) {
            if (m_failed.load(std::memory_order_relaxed)) return false;
            const std::size_t n = std::min(size, kBuffer - m_used);
            copyAround(buffer(m_submitted) + m_used, data, n);
            m_used += n;
            data += n;
            size -= n;
            if (m_used == kBuffer) submit();
        }
        return !m_failed.load(std::memory_order_relaxed);
    }

    // Hands on the buffer begun and waits until every buffer is written. False once writing
    // has failed.
    bool drain() noexcept {
        submit();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done == m_submitted; });
        return !m_failed.load();
    }

    std::uint64_t written() const noexcept { return m_written.load(std::memory_order_acquire); }
    int error() const noexcept { return m_error.load(); }

private:
    Writer(Kind kind, void* mapping, std::size_t mappedSize)
        : m_kind(kind), m_mapping(mapping), m_mappedSize(mappedSize) {
        const auto at = reinterpret_cast<std::uintptr_t>(mapping);
        m_memory = static_cast<char*>(mapping) + (kBuffer - at % kBuffer) % kBuffer;
#if defined(MADV_HUGEPAGE)
        madvise(m_memory, kBuffers * kBuffer, MADV_HUGEPAGE);
#endif
        m_thread = std::thread([this] { run(); });
    }

    char* buffer(std::uint64_t index) const {
        return m_memory + index % kBuffers * kBuffer;
    }

    // Hands the buffer being filled to the thread, then waits until the next one is free.
    void submit() noexcept {
        if (m_used == 0) return;
        publish();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_sizes[m_submitted % kBuffers] = m_used;
        ++m_submitted;
        m_used = 0;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_submitted - m_done < kBuffers; });
    }

    // The thread: writes the buffers in turn. After a failure the rest are passed over, so that
    // the converting thread never waits for a writer that has stopped.
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stopping || m_done < m_submitted; });
            if (m_done == m_submitted) return;
            char* const data = buffer(m_done);
            const std::size_t size = m_sizes[m_done % kBuffers];
            lock.unlock();
            const bool ok = !m_failed.load() && writeOut(data, size);
            if (!ok && !m_failed.load()) {
                m_error.store(errno != 0 ? errno : EIO);
                m_failed.store(true);
            }
            if (m_kind == Kind::Pipe && !m_spliceRefused) renew(data);
            if (ok) m_written.fetch_add(size, std::memory_order_release);
            lock.lock();
            ++m_done;
            m_changed.notify_all();
        }
    }

    bool writeOut(const char* data, std::size_t size) {
        if (m_kind == Kind::File || m_spliceRefused) return writeAll(data, size);
#if defined(__linux__)
        iovec part{const_cast<char*>(data), size};
        while (part.iov_len > 0) {
            errno = 0;
            const ssize_t done = vmsplice(1, &part, 1, 0);
            if (done < 0 && errno == EINTR) continue;
            if (done < 0 && (errno == EINVAL || errno == ENOSYS || errno == EPERM) &&
                part.iov_len == size) {
                // A system or sandbox without vmsplice: plain writes from here on.
                m_spliceRefused = true;
                return writeAll(data, size);
            }
            if (done <= 0) {
                if (errno == EPIPE) readerGone();
                if (errno == 0) errno = EIO;
                return false;
            }
            part.iov_base = static_cast<char*>(part.iov_base) + done;
            part.iov_len -= static_cast<std::size_t>(done);
        }
#endif
        return true;
    }

    // The pipe holds the buffer's pages, and may for long after this (a reader that splices
    // them on keeps them in another pipe): they are given back rather than written again, and
    // the buffer gets fresh pages, faulted in here rather than by the converting thread.
    void renew(char* data) {
        madvise(data, kBuffer, MADV_DONTNEED);
        for (std::size_t at = 0; at < kBuffer; at += kPage) data[at] = 0;
    }

    const Kind m_kind;
    void* const m_mapping;
    const std::size_t m_mappedSize;
    char* m_memory = nullptr;         // kBuffers buffers of kBuffer bytes, aligned to kBuffer
    bool m_spliceRefused = !kSplice;  // the thread's own: plain writes to the pipe

    // The buffer being filled is buffer(m_submitted); those from m_done to m_submitted are the
    // thread's. The fill level is the converting thread's own.
    std::size_t m_used = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_sizes[kBuffers] = {};
    std::uint64_t m_submitted = 0;  // under m_mutex
    std::uint64_t m_done = 0;       // under m_mutex
    bool m_stopping = false;        // under m_mutex
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_error{0};
    std::thread m_thread;
};

void Output::begin() noexcept {
    struct stat info;
    if (m_writer != nullptr || fstat(1, &info) != 0) return;
    if (S_ISFIFO(info.st_mode)) {
        growPipe(Writer::kBuffer);
        m_writer = Writer::make(Writer::Kind::Pipe);
    } else if (S_ISREG(info.st_mode)) {
        m_writer = Writer::make(Writer::Kind::File);
    }
}

#endif

Output::Output() = default;

Output::~Output() {
    m_writer.reset();
}

#if defined(_WIN32)
namespace {

// The console's code page before prepare() set UTF-8; 0 while unchanged. Put back by the main
// thread or by the console's handler thread, whichever comes first.
std::atomic<UINT> g_consoleCodePage{0};

// Ctrl+C or a closed console window: the code page goes back before the default handler ends
// the command.
BOOL WINAPI onConsoleEnd(DWORD) {
    Output::restore();
    return FALSE;
}

bool isConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace
#endif

#if !defined(_WIN32)
namespace {
bool g_closedAtStart[3] = {};
}  // namespace
#endif

int Output::closedStandardNamed(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return -1;
#else
    if (!g_closedAtStart[0] && !g_closedAtStart[1] && !g_closedAtStart[2]) return -1;
    // The process's descriptors, as /proc/self/fd and the calling thread's /proc/thread-self/fd
    // resolve.
    std::string descriptors[2];
    const char* const folders[2] = {"/proc/self/fd", "/proc/thread-self/fd"};
    for (int i = 0; i < 2; ++i) {
        if (char* real = realpath(folders[i], nullptr)) {
            descriptors[i] = real;
            std::free(real);
        }
    }
    if (descriptors[0].empty()) return -1;
    // Links are followed one at a time: the last, /proc/self/fd/N, would lead to /dev/null.
    std::string name = path;
    for (int links = 0; links < 40; ++links) {
        const std::size_t slash = name.find_last_of('/');
        const std::string directory =
            slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
        const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
        if (base.size() == 1 && base[0] >= '0' && base[0] <= '2' && g_closedAtStart[base[0] - '0']) {
            char* real = realpath(directory.c_str(), nullptr);
            const bool descriptor =
                real != nullptr && (descriptors[0] == real || descriptors[1] == real);
            std::free(real);
            if (descriptor) return base[0] - '0';
        }
        struct stat info;
        if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return -1;
        std::string target(static_cast<std::size_t>(info.st_size) + 256, '\0');
        const ssize_t size = readlink(name.c_str(), target.data(), target.size());
        if (size <= 0 || static_cast<std::size_t>(size) == target.size()) return -1;
        target.resize(static_cast<std::size_t>(size));
        name = target[0] == '/' ? target : directory + "/" + target;
    }
    return -1;
#endif
}

void Output::prepare() {
#if !defined(_WIN32)
    // A standard descriptor closed by whoever started the command gets /dev/null, opened the
    // other way round, so that reading or writing it still fails as on a closed one (EBADF)
    // while no file the command opens later can take its number and receive the output or
    // the messages. Windows needs none of this: its run-time holds descriptors 0 to 2 open
    // from the start, with or without a handle behind them.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        // The lowest free number, which is fd; anything else is not kept.
        if (opened >= 0 && opened != fd) ::close(opened);
        g_closedAtStart[fd] = true;
    }
#else
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    // What the command writes is UTF-8 (the lines it converts, its messages, its help), which a
    // console shows in its own code page unless switched; a pipe or a file gets the same bytes
    // either way.
    if (isConsole(STD_OUTPUT_HANDLE) || isConsole(STD_ERROR_HANDLE)) {
        const UINT before = GetConsoleOutputCP();
        if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
            g_consoleCodePage = before;
            SetConsoleCtrlHandler(onConsoleEnd, TRUE);
        }
    }
#endif
}

void Output::restore() noexcept {
#if defined(_WIN32)
    if (const UINT before = g_consoleCodePage.exchange(0); before != 0) SetConsoleOutputCP(before);
#endif
}

bool Output::write(const char* data, std::size_t size) noexcept {
    if (m_failed) return false;
    if (m_writer != nullptr) {
        if (!m_writer->put(data, size)) {
            m_failed = true;
            m_error = m_writer->error();
            return false;
        }
        m_taken += size;
        return true;
    }
    if (!writeStraight(data, size)) return false;
    m_taken += size;
    return true;
}

bool Output::writeStraight(const char* data, std::size_t size) noexcept {
    while (size > 0) {
        errno = 0;
#if defined(_WIN32)
        const long done = writeSystem(data, size);
#else
        const ssize_t done = ::write(1, data, size);
        if (done < 0 && errno == EINTR) continue;
#endif
        if (done <= 0) {
            // The reader has gone (SIGPIPE ignored, or a system without it): nothing more is
            // wanted, and nothing needs saying.
            if (errno == EPIPE) {
                removeLeftover();
                restore();
                std::_Exit(2);
            }
            m_failed = true;
            m_error = errno;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool Output::flush() noexcept {
    if (m_failed) return false;
    if (m_writer != nullptr && !m_writer->drain()) {
        m_failed = true;
        m_error = m_writer->error();
    }
    return !m_failed;
}

std::uint64_t Output::written() const noexcept {
    return m_writer != nullptr ? m_writer->written() : m_taken;
}

bool Output::failed() const noexcept {
    return m_failed;
}

std::string Output::errorText() const {
    return m_error == 0 ? "write error" : std::string("write error: ") + std::strerror(m_error);
}

}  // namespace morvex::cli
