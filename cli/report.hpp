// What the command tells its user about a run: a message for each unknown tag (up to
// --max-errors) and for the first line without the tag column, the count of messages not shown,
// the --stats summary and the --unknown-list file.
//
// The messages about lines wait until the output of those lines has been written (release), so
// that a reader who stops early (`morvex big | head -3`) hears nothing about lines it never got.
// Where output is written by a thread of its own, the messages held when output is taken are
// sealed with where that output ends, and go out once it is written.
#ifndef MORVEX_CLI_REPORT_HPP
#define MORVEX_CLI_REPORT_HPP

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "morvex_convert.h"
#include "options.hpp"

namespace morvex::cli {

class Report {
public:
    // `inputs` holds the shown name of every input begun, by input index.
    Report(const Options& options, const std::vector<std::string>& inputs);
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Whether it says anything of a line: quiet, only of the tag that stops the run. The
    // converter need raise no event to a report that says nothing.
    bool listens() const;

    // For CMorvexConverter_setEvents: `context` is the Report.
    static void MORVEX_CALL callback(void* context, int event, std::uint64_t input,
                                     std::uint64_t line, const char* tag, std::size_t headSize,
                                     std::uint64_t size);

    // Writes the messages held back so far.
    void release() noexcept;

    // The messages held (unless some sealed are still waiting) belong to output that ends at
    // byte `mark` of standard output.
    void seal(std::uint64_t mark) noexcept;

    // Writes the sealed messages once `written` bytes of output are written past their mark.
    void release(std::uint64_t written) noexcept;

    // Begins the --unknown-list file, before any input is read: a regular FILE (or a new one)
    // is written to a temporary file beside it, put in its place only by finish(), so that a
    // run cut short (a write error, a signal) leaves the old list as it was. FILE may not be
    // one of the inputs nor standard output. False (said) when it cannot be begun.
    bool openUnknownList();

    // After the run: the count of messages not shown, then --stats and the --unknown-list file.
    // False (said) when the list could not be written, or messages were lost.
    bool finish(const CMorvexConverter* converter);

private:
    void event(int event, std::uint64_t input, std::uint64_t line, const char* tag,
               std::size_t headSize, std::uint64_t size);
    std::string place(std::uint64_t input, std::uint64_t line) const;
    void printStats(const CMorvexConverter* converter) const;
    bool writeUnknownList(const CMorvexConverter* converter);

    const Options& m_options;
    const std::vector<std::string>& m_inputs;
    std::uint64_t m_reported = 0;
    std::uint64_t m_hidden = 0;
    bool m_columnNoted = false;
    bool m_messagesLost = false;  // a message could not be held for want of memory
    std::FILE* m_list = nullptr;
    std::string m_listPath;       // where the list goes in the end (symbolic links followed)
    std::string m_listTemporary;  // empty: m_list writes straight to the file (a device, a pipe)
    std::string m_held;           // messages about lines whose output is not written yet
    std::size_t m_sealed = 0;     // bytes of m_held waiting for output up to m_mark
    std::uint64_t m_mark = 0;
};

}  // namespace morvex::cli

#endif  // MORVEX_CLI_REPORT_HPP
