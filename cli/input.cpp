#include "input.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "output.hpp"
#include "signals.hpp"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "wide.hpp"
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace morvex::cli {
namespace {

constexpr std::size_t kRawBlock = std::size_t{1} << 18;
// The smallest file read ahead for a single job.
constexpr std::uint64_t kAheadForOne = std::uint64_t{16} << 20;
// How long an empty pipe may stay empty before the lines done so far are written out.
constexpr int kPatienceMs = 2;

long readSystem(int fd, void* data, std::size_t size) {
#if defined(_WIN32)
    constexpr std::size_t kMost = 1u << 30;
    return _read(fd, data, static_cast<unsigned>(size < kMost ? size : kMost));
#else
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
        // A signal that asks the command to stop ends the reading here.
        if (stopSignal() != 0) return 0;
    }
#endif
}

int openSystem(const std::string& name) {
#if defined(_WIN32)
    return _wopen(widened(name).c_str(), _O_RDONLY | _O_BINARY);
#else
    return ::open(name.c_str(), O_RDONLY);
#endif
}

void closeSystem(int fd) {
#if defined(_WIN32)
    _close(fd);
#else
    ::close(fd);
#endif
}

#if defined(_WIN32)
// A file on a disk, by its volume and file index (what an inode is to POSIX).
FileId identify(HANDLE handle) {
    FileId id;
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return id;
    id.known = true;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return id;
}
#else
FileId identify(int result, const struct stat& info) {
    FileId id;
    if (result == 0 && S_ISREG(info.st_mode)) {
        id.known = true;
        id.device = static_cast<std::uint64_t>(info.st_dev);
        id.inode = static_cast<std::uint64_t>(info.st_ino);
    }
    return id;
}
#endif

}  // namespace

FileId fileIdOf(int fd) {
#if defined(_WIN32)
    return identify(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
#else
    struct stat info;
    const int result = fstat(fd, &info);
    return identify(result, info);
#endif
}

FileId fileIdOf(const std::string& name) {
    if (name == "-") return fileIdOf(0);
#if defined(_WIN32)
    const HANDLE handle = CreateFileW(widened(name).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    const FileId id = identify(handle);
    CloseHandle(handle);
    return id;
#else
    struct stat info;
    const int result = stat(name.c_str(), &info);
    return identify(result, info);
#endif
}

Input::Input() : m_raw(kRawBlock) {}

Input::~Input() {
    close();
}

bool Input::open(const std::string& name) {
    close();
    m_error.clear();
    if (name == "-") {
        m_fd = 0;
    } else if (Output::closedStandardNamed(name) >= 0) {
        // As "-" would be read: a closed descriptor, though /dev/null holds its number.
        m_error = std::strerror(EBADF);
        return false;
    } else {
        errno = 0;
        m_fd = openSystem(name);
        if (m_fd < 0) {
            const int reason = errno;
#if defined(_WIN32)
            // Windows refuses to open a directory at all; say what a POSIX read would say.
            struct _stat info;
            if (_wstat(widened(name).c_str(), &info) == 0 && (info.st_mode & _S_IFDIR) != 0) {
                failed(std::string("read error: ") + std::strerror(EISDIR));
                return false;
            }
            // A wildcard that matched no file is left as it was given, and a name holding "*"
            // or "?" cannot be opened: there is no such file.
            if (reason == EINVAL && name.find_first_of("*?") != std::string::npos) {
                m_error = std::strerror(ENOENT);
                return false;
            }
#endif
            m_error = std::strerror(reason);
            return false;
        }
        m_ownsFd = true;
    }
    struct stat info;
    const bool stated = fstat(m_fd, &info) == 0;
    m_regular = stated && S_ISREG(info.st_mode);
    m_size = m_regular ? static_cast<std::uint64_t>(info.st_size) : 0;
    // As cat: a regular file that is also standard output would grow while it is read.
    if (fileIdOf(m_fd).sameAs(m_refused)) {
        m_error = "input file is output file";
        return false;
    }
    // Enough of the start to see whether it is compressed.
    for (;;) {
        bool undecided = false;
        m_compression = sniffCompression(m_raw.data(), m_rawEnd, undecided);
        if (!undecided || m_atEnd || !fill()) break;
    }
    if (!m_error.empty()) return false;
    if (m_compression != Compression::None) {
        m_decoder = makeDecoder(m_compression);
        if (m_decoder == nullptr) {
            m_error = std::string(compressionName(m_compression)) +
                      " input cannot be read by this build of morvex";
            return false;
        }
    }
    return true;
}

const char* Input::lend() {
#if !defined(_WIN32)
    const char* block = m_handedBlock;
    m_handedBlock = nullptr;
    return block;
#else
    return nullptr;
#endif
}

void Input::close() {
#if !defined(_WIN32)
    if (m_handedBlock != nullptr) m_slots.giveBack(m_handedBlock);
    m_handedBlock = nullptr;
    // A standard input shared with others is left where the reading ended, as after reads.
    if (m_ahead != nullptr && !m_ownsFd)
        ::lseek(m_fd, static_cast<off_t>(m_ahead->offset()), SEEK_SET);
    m_ahead.reset();
#endif
    if (m_ownsFd) closeSystem(m_fd);
    m_fd = -1;
    m_ownsFd = false;
    m_rawBegin = m_rawEnd = 0;
    m_atEnd = false;
    m_lastShort = false;
    m_regular = false;
    m_plainReads = false;
    m_decoder.reset();
    m_compression = Compression::None;
}

#if !defined(_WIN32)
bool Input::readOnPlainly() {
    const auto offset = static_cast<off_t>(m_ahead->offset());
    m_ahead.reset();
    m_plainReads = true;
    return ::lseek(m_fd, offset, SEEK_SET) == offset;
}
#endif

void Input::failed(const std::string& reason) {
    m_error = reason;
    m_atEnd = true;
}

bool Input::fill() {
    if (m_rawBegin == m_rawEnd) m_rawBegin = m_rawEnd = 0;
    const std::size_t wanted = m_raw.size() - m_rawEnd;
    errno = 0;
    const long got = readSystem(m_fd, m_raw.data() + m_rawEnd, wanted);
    if (got < 0) {
        failed(std::string("read error: ") + std::strerror(errno));
        return false;
    }
    m_lastShort = static_cast<std::size_t>(got) < wanted;
    if (got == 0) {
        m_atEnd = true;
        return false;
    }
    m_rawEnd += static_cast<std::size_t>(got);
    return true;
}

std::size_t Input::read(char* data, std::size_t size, const char*& at) {
    at = data;
    if (m_fd < 0 || size == 0) return 0;
    if (m_decoder != nullptr) return readDecoded(data, size);
    if (m_rawBegin == m_rawEnd) {
        if (m_atEnd) return 0;
#if !defined(_WIN32)
        // One reader beside a single job pays for its thread and slots only on a large file.
        if (m_regular && (m_readers > 1 || (m_readers == 1 && m_size >= kAheadForOne))) {
            if (m_ahead == nullptr && !m_plainReads) {
                const off_t offset = ::lseek(m_fd, 0, SEEK_CUR);
                // Reading ahead only makes reading faster: without the memory or the threads
                // for it, the file is read as any other, from where the reading stands.
                try {
                    if (offset >= 0)
                        m_ahead = std::make_unique<ReadAhead>(
                            m_fd, static_cast<std::uint64_t>(offset), m_readers, m_slots);
                } catch (const std::bad_alloc&) {
                    m_plainReads = true;
                } catch (const std::system_error&) {
                    m_plainReads = true;
                }
            }
            if (m_ahead != nullptr) {
                // The block handed on before goes back, unless it was lent.
                if (m_handedBlock != nullptr) m_slots.giveBack(m_handedBlock);
                m_handedBlock = nullptr;
                int error = 0;
                const std::size_t got = m_ahead->next(at, error);
                if (got > 0) m_handedBlock = at;
                // Without memory for the next slot the rest is read without reading ahead,
                // from where the blocks handed on end.
                if (error != ENOMEM || !readOnPlainly()) {
                    if (error != 0) failed(std::string("read error: ") + std::strerror(error));
                    if (got == 0) m_atEnd = true;
                    return got;
                }
            }
        }
#endif
        // Straight into the caller's buffer, once what was read at open is handed on.
        errno = 0;
        const long got = readSystem(m_fd, data, size);
        if (got < 0) {
            failed(std::string("read error: ") + std::strerror(errno));
            return 0;
        }
        m_lastShort = static_cast<std::size_t>(got) < size;
        if (got == 0) m_atEnd = true;
        return static_cast<std::size_t>(got);
    }
    const std::size_t n = size < m_rawEnd - m_rawBegin ? size : m_rawEnd - m_rawBegin;
    std::memcpy(data, m_raw.data() + m_rawBegin, n);
    m_rawBegin += n;
    return n;
}

std::size_t Input::readDecoded(char* data, std::size_t size) {
    auto* out = reinterpret_cast<unsigned char*>(data);
    for (;;) {
        // A fault is told after the bytes decoded before it are handed on.
        if (!m_error.empty()) return 0;
        const unsigned char* in = m_raw.data() + m_rawBegin;
        std::size_t inSize = m_rawEnd - m_rawBegin;
        std::string reason;
        const std::size_t produced = m_decoder->decode(in, inSize, out, size, m_atEnd, reason);
        m_rawBegin = m_rawEnd - inSize;
        if (!reason.empty()) {
            failed("read error: " + reason);
            m_rawBegin = m_rawEnd;
        } else if (m_decoder->trailingGarbage()) {
            // As gzip -dc: what was decoded stands, the rest is skipped with a warning.
            failed("decompression OK, trailing garbage ignored");
            m_rawBegin = m_rawEnd;
        }
        if (produced > 0) return produced;
        if (!m_error.empty()) return 0;
        if (m_atEnd) {
            if (!m_decoder->complete() || m_rawBegin != m_rawEnd)
                m_error = std::string("read error: unexpected end of ") +
                          compressionName(m_compression) + " data";
            return 0;
        }
        if (m_rawBegin > 0 && m_rawBegin == m_rawEnd) m_rawBegin = m_rawEnd = 0;
        if (m_rawEnd == m_raw.size()) {
            // The decoder holds the buffer's bytes it has not taken; move them to the front.
            std::memmove(m_raw.data(), m_raw.data() + m_rawBegin, m_rawEnd - m_rawBegin);
            m_rawEnd -= m_rawBegin;
            m_rawBegin = 0;
        }
        fill();
    }
}

bool Input::mayWait() const {
    if (m_fd < 0 || m_atEnd || !m_lastShort || m_rawBegin != m_rawEnd) return false;
    // A pipe that is empty for a moment is usually a fast writer between two writes: only one
    // that stays empty for kPatience is taken as waiting, so a corpus piped in is not written
    // out (and its blocks in flight drained) at every pipe buffer.
#if defined(_WIN32)
    // A pipe tells what it holds; a console or anything else is taken as waiting.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(m_fd));
    if (GetFileType(handle) != FILE_TYPE_PIPE) return true;
    for (int waited = 0;; ++waited) {
        DWORD held = 0;
        if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &held, nullptr)) return true;
        if (held > 0) return false;
        if (waited == kPatienceMs) return true;
        Sleep(1);
    }
#else
    pollfd ready{m_fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 0 && ::poll(&ready, 1, kPatienceMs) == 0;
#endif
}

}  // namespace morvex::cli
