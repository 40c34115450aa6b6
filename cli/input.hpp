// One FILE argument as a stream of bytes: opened, read with the system's own read call (which
// returns what a pipe holds instead of waiting for a whole block), and decompressed when it
// starts with the magic bytes of gzip or xz.
#ifndef MORVEX_CLI_INPUT_HPP
#define MORVEX_CLI_INPUT_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decompress.hpp"
#include "read_ahead.hpp"

namespace morvex::cli {

// Which file a descriptor or a name is, by device and inode (on Windows, volume and file
// index), to tell when two are one regular file.
struct FileId {
    bool known = false;  // a regular file, identified
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool sameAs(const FileId& other) const {
        return known && other.known && device == other.device && inode == other.inode;
    }
};

FileId fileIdOf(int fd);
FileId fileIdOf(const std::string& name);  // "-": standard input

class Input {
public:
    Input();
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Opens `name` ("-": standard input). On failure returns false with the reason in error().
    bool open(const std::string& name);

    // A regular file that open() refuses as "input file is output file": the command's own
    // standard output, which it would read back forever.
    void refuse(const FileId& output) { m_refused = output; }

    // A regular file that is not compressed is read ahead by `readers` threads side by side
    // (where the system has pread), for a converter with several jobs; with one reader, only a
    // file of 16 MiB or more, where the thread and its slots pay for themselves.
    void readAhead(std::size_t readers) { m_readers = readers; }

    // Reads up to `size` bytes of the content into `data`, or hands on a block read ahead:
    // `at` tells where the bytes are, valid until the next read. Returns 0 at the end of the
    // content, or on failure with the reason in error().
    std::size_t read(char* data, std::size_t size, const char*& at);

    // Takes over the block the last read handed on, when it was read ahead: it then stays valid
    // and unchanged, whatever is read, closed or opened after, until given back with giveBack()
    // (from any thread, before the Input goes). Null for bytes read otherwise.
    const char* lend();
    void giveBack(const void* data) { m_slots.giveBack(data); }

    // True when the next read may wait for input to arrive (a pipe or terminal that has given
    // all it holds), so that what is done should be written out first.
    bool mayWait() const;

    // "No such file or directory", "read error: corrupt gzip data", ...; empty when all is well.
    const std::string& error() const { return m_error; }

    void close();

private:
    // Reads more raw bytes after the m_rawEnd in the buffer. False at the end or on failure.
    bool fill();
    std::size_t readDecoded(char* data, std::size_t size);
    void failed(const std::string& reason);
    // Ends reading ahead and goes on from where the blocks handed on end. False when the file
    // cannot be read on from there.
    bool readOnPlainly();

    int m_fd = -1;
    bool m_ownsFd = false;
    bool m_regular = false;    // a regular file, which can be read at any offset
    bool m_plainReads = false;  // reading ahead could not be started: plain reads
    std::uint64_t m_size = 0;  // a regular file's size when it was opened
    std::size_t m_readers = 0;
    FileId m_refused;
    Slots m_slots;  // of every file read ahead, and of blocks lent out
#if !defined(_WIN32)
    std::unique_ptr<ReadAhead> m_ahead;
    const char* m_handedBlock = nullptr;  // the last block read ahead, not lent
#endif
    std::vector<unsigned char> m_raw;
    std::size_t m_rawBegin = 0;  // raw bytes not yet handed on: [m_rawBegin, m_rawEnd)
    std::size_t m_rawEnd = 0;
    bool m_atEnd = false;
    bool m_lastShort = false;  // the last raw read gave less than asked
    std::unique_ptr<Decoder> m_decoder;
    Compression m_compression = Compression::None;
    std::string m_error;
};

}  // namespace morvex::cli

#endif  // MORVEX_CLI_INPUT_HPP
