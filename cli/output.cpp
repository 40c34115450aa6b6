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

// A pipe whose reader has gone, which the run-time does not report as EPIPE.
bool readerGone() {
    const DWORD error = GetLastError();
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
           error == ERROR_PIPE_NOT_CONNECTED;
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

bool Output::write(const char* data, std::size_t size) {
    if (m_failed) return false;
    while (size > 0) {
        errno = 0;
#if defined(_WIN32)
        constexpr std::size_t kMost = 1u << 30;
        const int done = _write(1, data, static_cast<unsigned>(size < kMost ? size : kMost));
        if (done < 0 && readerGone()) errno = EPIPE;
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

int MORVEX_CALL Output::callback(void* context, const char* data, std::size_t size) {
    return static_cast<Output*>(context)->write(data, size) ? 0 : 1;
}

std::string Output::errorText() const {
    return m_error == 0 ? "write error" : std::string("write error: ") + std::strerror(m_error);
}

}  // namespace morvex::cli
