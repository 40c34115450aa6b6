// Standard output: what the converter writes and the command's own text. A closed pipe ends the
// command at once and silently, as it ends other filters; any other failed write is kept for one
// message.
//
// By default every write goes straight to the descriptor. After begin(), a pipe or a regular
// file is written by a thread of its own from a ring of page-aligned buffers, so that writing
// overlaps converting: the converting thread only copies into the ring. A pipe is grown (within
// /proc/sys/fs/pipe-max-size) and given the buffers' pages with vmsplice instead of copies. A
// page handed to a pipe may still be read much later, by the reader or by whatever it splices
// them on to, so its contents must never change: once spliced, a buffer's pages are given back
// to the system (MADV_DONTNEED) and the buffer is filled again on fresh pages (a buffer reused
// once FIONREAD shows the pipe drained past it would change pages a splicing reader still
// holds). Anything else (a terminal, /dev/null, a socket) and Windows keep the straight writes.
#ifndef MORVEX_CLI_OUTPUT_HPP
#define MORVEX_CLI_OUTPUT_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace morvex::cli {

class Output {
public:
    Output();
    ~Output();  // writes what is held, as flush() does
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Gives a closed standard input, output or error /dev/null, on which reads and writes
    // fail as they did, so that no file opened later takes its place. Sets standard input and
    // output to binary where the system has text modes. On Windows a console that shows
    // standard output or error is switched to UTF-8, the command's text.
    static void prepare();

    // The standard descriptor, 0 to 2, that `path` names when prepare() found it closed:
    // /dev/stdin, /proc/self/fd/1, /dev/fd/2 or a symbolic link that leads to one of them, which
    // would open the /dev/null standing in its place; -1 for any other path (always on Windows).
    static int closedStandardNamed(const std::string& path);

    // Puts back the console's code page that prepare() changed, as the command ends.
    static void restore() noexcept;

    // Chooses the writer thread for a pipe or a regular file, as above. Where its memory or its
    // thread cannot be had, the writes stay straight: the bytes are the same.
    void begin() noexcept;

    // Takes all of `data` to be written. False when writing failed (then nothing more is
    // written); with the writer thread the failure shows at a later call.
    bool write(const char* data, std::size_t size) noexcept;
    bool write(std::string_view text) noexcept { return write(text.data(), text.size()); }

    // Writes everything taken so far and waits until it is written. False when writing failed.
    bool flush() noexcept;

    // Bytes taken by write() so far, and of them those written to the descriptor.
    std::uint64_t taken() const noexcept { return m_taken; }
    std::uint64_t written() const noexcept;

    bool failed() const noexcept;

    // "write error: No space left on device".
    std::string errorText() const;

private:
    class Writer;

    bool writeStraight(const char* data, std::size_t size) noexcept;

    std::unique_ptr<Writer> m_writer;
    std::uint64_t m_taken = 0;
    bool m_failed = false;
    int m_error = 0;
};

}  // namespace morvex::cli

#endif  // MORVEX_CLI_OUTPUT_HPP
