// morvex: the command. Reads the command line, runs the library's corpus converter over each
// FILE in turn and decides the exit status.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "explain.hpp"
#include "input.hpp"
#include "message.hpp"
#include "morvex.h"
#include "morvex_convert.h"
#include "option_table.hpp"
#include "options.hpp"
#include "output.hpp"
#include "page_buffer.hpp"
#include "report.hpp"
#include "signals.hpp"

#if defined(_WIN32)
#include "wide.hpp"

// FILE arguments with wildcards are expanded by the run-time, as Windows programs expect; it
// expands the UTF-16 arguments of wmain with the wide calls, so any name matches.
extern "C" {
int _dowildcard = -1;
}
#endif

namespace morvex::cli {

enum ExitStatus { kOk = 0, kStopped = 1, kTrouble = 2 };

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 18;
// Four threads read a file from the page cache faster than any number of jobs converts it.
constexpr unsigned kMostReaders = 4;

// Where the converter's output goes: standard output, after which the messages about the lines
// written may follow.
struct Sink {
    Output& out;
    Report& report;

    static int MORVEX_CALL write(void* context, const char* data, std::size_t size) {
        Sink& sink = *static_cast<Sink*>(context);
        const bool written = sink.out.write(data, size);
        sink.report.release(sink.out.written());
        sink.report.seal(sink.out.taken());
        return written ? 0 : 1;
    }
    // Nothing may be thrown back through the converter.
    static_assert(noexcept(std::declval<Output&>().write(nullptr, 0)));
    static_assert(noexcept(std::declval<Report&>().release(0)));
    static_assert(noexcept(std::declval<Report&>().seal(0)));
};

// Sets the converter up from the options. False (said) when it refuses one.
bool configure(CMorvexConverter* converter, const Options& o, Sink& sink) {
    const Setting* failed = nullptr;
    if (const int result = applySettings(converter, o.settings, &failed); result != MORVEX_OK) {
        message(settingError(*failed, result));
        return false;
    }
    if (CMorvexConverter_setOutput(converter, Sink::write, &sink) != MORVEX_OK) return false;
    // A report that says nothing of the lines gets no events.
    return !sink.report.listens() ||
           CMorvexConverter_setEvents(converter, Report::callback, &sink.report) == MORVEX_OK;
}

// Says why the converter stopped, for a result that is neither MORVEX_OK nor MORVEX_STOPPED.
void converterFailed(int result, const Output& out) {
    if (result == MORVEX_E_WRITE)
        message(out.errorText());
    else
        message(CMorvexConverter_errorText(result));
}

// Takes back a block lent to the converter.
void MORVEX_CALL giveBack(void* input, const void* data) {
    static_cast<Input*>(input)->giveBack(data);
}

class Run {
public:
    explicit Run(const Options& options) : m_options(options), m_report(options, m_inputs) {}
    ~Run() { CMorvexConverter_free(m_converter); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    int convertAll() {
        m_converter = CMorvexConverter_create();
        if (m_converter == nullptr) {
            message(CMorvexConverter_errorText(MORVEX_E_MEMORY));
            return kTrouble;
        }
        if (!configure(m_converter, m_options, m_sink)) return kTrouble;
        PageBuffer buffer(kBlock);
        // Started before any input, so that it says how many threads it converts with.
        int result = CMorvexConverter_feed(m_converter, buffer.data(), 0);
        if (result != MORVEX_OK) {
            converterFailed(result, m_out);
            return kTrouble;
        }
        if (!m_report.openUnknownList()) return kTrouble;
        // A file is read by a thread beside the converting one, and by several for several
        // jobs, which convert faster than one thread reads.
        const std::uint64_t jobs = CMorvexConverter_count(m_converter, MORVEX_COUNT_JOBS);
        m_input.readAhead(static_cast<unsigned>(std::clamp<std::uint64_t>(jobs, 1, kMostReaders)));
        m_input.refuse(fileIdOf(1));
        m_out.begin();
        const std::vector<std::string> standardInput{"-"};
        const std::vector<std::string>& files =
            m_options.files.empty() ? standardInput : m_options.files;
        char lastByte = '\n';    // of the file before
        bool nextBegun = false;  // the input before is ended already, for the next file
        for (const std::string& name : files) {
            // Asked to stop before a file is opened: none is, as a FIFO's open would wait on.
            if (stopSignal() != 0) break;
            // A tag that stops the run may lie in the lines held of the file before: they are
            // converted first, so that no later file is opened (or waited on) once it stopped.
            // A last line without a newline is held until its input ends, so that input is
            // ended here, as opening the next file would end it.
            if (!m_inputs.empty() && !nextBegun && m_options.unknown == MORVEX_UNKNOWN_ERROR) {
                if (lastByte != '\n') {
                    result = columnsRefused(CMorvexConverter_nextInput(m_converter));
                    nextBegun = true;
                }
                // With several jobs the lines are converted on other threads: this waits
                // for them.
                if (result == MORVEX_OK) result = columnsRefused(CMorvexConverter_flush(m_converter));
                writeOut();
                if (result != MORVEX_OK) break;
            }
            if (!m_input.open(name)) {
                // Asked to stop while waiting to open (a FIFO without a writer): no fault.
                if (stopSignal() != 0) break;
                fileFailed(name, result);
                if (result != MORVEX_OK) break;
                continue;
            }
            // The input before ends here: its last line gets a newline, line numbers restart.
            if (!m_inputs.empty() && !nextBegun)
                result = columnsRefused(CMorvexConverter_nextInput(m_converter));
            nextBegun = false;
            m_inputs.push_back(shownName(name));
            m_refusalSaid = false;
            lastByte = '\n';
            while (result == MORVEX_OK) {
                const char* data = nullptr;
                const std::size_t got = m_input.read(buffer.data(), buffer.size(), data);
                if (got == 0 || stopSignal() != 0) break;
                lastByte = data[got - 1];
                // A block read ahead is lent: the converter's threads read it where it lies.
                if (const char* block = m_input.lend())
                    result = CMorvexConverter_lend(m_converter, block, got, giveBack, &m_input);
                else
                    result = CMorvexConverter_feed(m_converter, data, got);
                // A pipe that has no more for now gets every line done so far.
                if (result == MORVEX_OK && m_input.mayWait()) {
                    result = CMorvexConverter_flush(m_converter);
                    if (result == MORVEX_OK) writeOut();
                }
            }
            // A refused column declaration skips the rest of its file alone.
            result = columnsRefused(result);
            // Asked to stop: a read cut short is no fault of the file.
            if (stopSignal() != 0) break;
            if (!m_input.error().empty()) fileFailed(name, result);
            m_input.close();
            if (result != MORVEX_OK) break;
        }
        if (stopSignal() != 0) {
            // Every whole line read so far is written, with its messages; nothing more is said.
            if (result == MORVEX_OK) CMorvexConverter_flush(m_converter);
            writeOut();
            return kTrouble;
        }
        if (result == MORVEX_OK || result == MORVEX_STOPPED) {
            const int finished = columnsRefused(CMorvexConverter_finish(m_converter));
            if (finished != MORVEX_OK) result = finished;
        }
        // What was taken is written whatever happened; a write that fails only now is an
        // error as any other.
        if (!writeOut() && (result == MORVEX_OK || result == MORVEX_STOPPED))
            result = MORVEX_E_WRITE;
        if (result != MORVEX_OK && result != MORVEX_STOPPED) {
            converterFailed(result, m_out);
            return kTrouble;
        }
        if (!m_report.finish(m_converter)) m_trouble = true;
        if (m_trouble) return kTrouble;
        return result == MORVEX_STOPPED ? kStopped : kOk;
    }

private:
    // Writes out all output taken so far, then the messages about its lines. False when the
    // output could not be written.
    bool writeOut() {
        const bool written = m_out.flush();
        m_report.release();
        return written;
    }

    // A CoNLL-U Plus column declaration the converter refused (MORVEX_E_COLUMNS), in the file
    // the call that says so was converting or ended: said once, after the lines before it, as
    // an error of that file's first line; the other files are still converted.
    int columnsRefused(int result) {
        if (result != MORVEX_E_COLUMNS) return result;
        if (!m_refusalSaid) {
            writeOut();
            message((m_inputs.empty() ? std::string("-") : m_inputs.back()) + ":1: " +
                    CMorvexConverter_errorText(result));
            m_refusalSaid = true;
        }
        m_trouble = true;
        return MORVEX_OK;
    }

    // Says that a file could not be opened or read, after the messages of the lines before.
    void fileFailed(const std::string& name, int& result) {
        if (!m_inputs.empty() && result == MORVEX_OK)
            result = columnsRefused(CMorvexConverter_flush(m_converter));
        writeOut();
        message(shownName(name) + ": " + m_input.error());
        m_trouble = true;
    }

    const Options& m_options;
    std::vector<std::string> m_inputs;  // shown names, by input index
    Output m_out;
    Report m_report;
    Sink m_sink{m_out, m_report};
    Input m_input;
    CMorvexConverter* m_converter = nullptr;
    bool m_trouble = false;
    bool m_refusalSaid = false;  // the current file's refused declaration was said
};

bool listTable(Output& out) {
    const std::int32_t rows = CMorvex_rowCount();
    std::string text;
    for (std::int32_t row = 0; row < rows; ++row) {
        text += std::to_string(row);
        text += '\t';
        text += CMorvex_rowPositional(row);
        text += '\t';
        text += CMorvex_rowCompact(row);
        text += '\n';
    }
    return out.write(text);
}

int run(int argc, char** argv) {
    Options options;
    if (const std::string error = parseOptions(argc, argv, options); !error.empty()) {
        message(error);
        message("try \"morvex --help\"");
        return kTrouble;
    }
    if (options.explain && !options.help && !options.version) return explainAll(options);
    if (!options.help && !options.version && !options.list) {
        Run run(options);
        return run.convertAll();
    }
    Output out;
    bool written = false;
    if (options.help)
        written = out.write(usageText());
    else if (options.version)
        written = out.write(std::string("morvex ") + CMorvex_version() + "\n");
    else
        written = listTable(out);
    if (written) return kOk;
    message(out.errorText());
    return kTrouble;
}

}  // namespace
}  // namespace morvex::cli

namespace {

int start(int argc, char** argv) {
    // A reader that has gone ends the command silently, by SIGPIPE (or at the failed write where
    // SIGPIPE is ignored).
    morvex::cli::Output::prepare();
    morvex::cli::catchStopSignals();
    int status = morvex::cli::kTrouble;
    // Memory or a thread that cannot be had ends the run with a message; what was written
    // stays. The messages are written without allocating.
    try {
        status = morvex::cli::run(argc, argv);
    } catch (const std::bad_alloc&) {
        morvex::cli::writeMessages("morvex: out of memory\n");
    } catch (const std::system_error&) {
        morvex::cli::writeMessages("morvex: cannot start a thread\n");
    }
    morvex::cli::Output::restore();
    morvex::cli::endByStopSignal();
    return status;
}

}  // namespace

#if defined(_WIN32)
// The arguments as Windows holds them, in UTF-16, taken on in UTF-8 (built with -municode).
int wmain(int argc, wchar_t** wideArgv) {
    std::vector<std::string> arguments;
    std::vector<char*> argv;
    try {
        for (int i = 0; i < argc; ++i) arguments.push_back(morvex::cli::narrowed(wideArgv[i]));
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
    } catch (const std::bad_alloc&) {
        morvex::cli::writeMessages("morvex: out of memory\n");
        return morvex::cli::kTrouble;
    }
    return start(argc, argv.data());
}
#else
int main(int argc, char** argv) {
    return start(argc, argv);
}
#endif
