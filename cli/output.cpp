#include "output.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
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
#endif

void Output::prepare() {
#if defined(_WIN32)
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
#endif
}

bool Output::write(const char* data, std::size_t size) noexcept {
    if (m_failed) return false;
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
            if (errno == EPIPE) std::_Exit(2);
            m_failed = true;
            m_error = errno;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

std::string Output::errorText() const {
    return m_error == 0 ? "write error" : std::string("write error: ") + std::strerror(m_error);
}

}  // namespace morvex::cli
