// The corpus converter behind the handle of morvex_convert.h: its options, the block of input it
// gathers, the line code that converts it, the output waiting to be written, and what it
// remembers of the tags across the whole run.
#ifndef MORVEX_CONVERT_CONVERTER_HPP
#define MORVEX_CONVERT_CONVERTER_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "batch.hpp"
#include "line_converter.hpp"
#include "morvex_convert.h"
#include "tag_sets.hpp"
#include "workers.hpp"

struct CMorvexConverter {
public:
    // Input gathered before the line code runs over it, and the output written at a time.
    static constexpr std::size_t kBlockSize = std::size_t{1} << 18;
    // The smallest block the converter accepts: it must exceed what a run leaves unconsumed.
    static constexpr std::size_t kMinBlockSize = 64;

    CMorvexConverter();
    ~CMorvexConverter();
    CMorvexConverter(const CMorvexConverter&) = delete;
    CMorvexConverter& operator=(const CMorvexConverter&) = delete;

    int setOption(int option, std::int64_t value);
    int setText(int option, const char* text, std::size_t size);
    int setOutput(CMorvexWriteFn write, void* context);
    int setEvents(CMorvexEventFn event, void* context);

    int feed(const void* data, std::size_t size);
    int flush();
    int nextInput();
    int finish();

    std::uint64_t count(int which) const;
    int unknownTag(std::size_t index, const char** tag, std::size_t* shown, std::uint64_t* size,
                   std::uint64_t* count, std::uint64_t* input, std::uint64_t* line) const;

    // The size of a block of input (at least kMinBlockSize), before the first feed: tests make
    // it small so that a small fixture spans many blocks.
    int setBlockSize(std::size_t size);
    // The most answers each cache keeps (a power of two, at least 2), before the first feed:
    // tests and fuzzers make it small so that a small fixture fills it many times.
    int setCacheSize(std::size_t entries);

    // A failure that ends the converter's work (memory, a thread): later calls return it.
    int fail(int result);

private:
    enum class Phase { kSetup, kRunning, kStopped, kFinished };

    // Checks the options together and allocates, at the first feed, flush, nextInput or finish.
    int start();
    // The result a working call returns before it works, or MORVEX_OK to go on.
    int gate();
    // Runs the line code over the block; `last` ends the input there.
    int process(bool last);
    // Settles what a run of the line code made; a stop writes what comes before it.
    int settleRun();
    // Raises the events of a batch of input `input`, whose lines count from `lineBase` + 1, and
    // takes its counts and tags into the converter's.
    void settle(morvex::internal::Batch& batch, std::uint64_t input, std::uint64_t lineBase);
    // Writes the output that is ready: all of it, or only once a block of it is there.
    int write(bool all);
    int emit(const char* data, std::size_t size);
    // Marks the converter as inside one of its callbacks while it lives: the working calls
    // then refuse to run (MORVEX_E_BUSY), as their state is in the middle of a change.
    struct InCallback {
        explicit InCallback(bool& flag) : m_flag(flag) { m_flag = true; }
        ~InCallback() { m_flag = false; }
        InCallback(const InCallback&) = delete;
        InCallback& operator=(const InCallback&) = delete;
        bool& m_flag;
    };

    // With threads (MORVEX_OPTION_JOBS): the block being filled goes to the workers cut after
    // its last newline; a block without one is a line longer than a block, which the caller's
    // own line code takes, in order, until it ends.
    int feedJobs(const char* bytes, std::size_t size);
    int dispatch(bool flushing);
    // Gives the block being filled to the workers and takes a new one.
    int submitCurrent();
    int stretch(bool last);
    int endInputJobs(bool another);
    // The columns of the input of a block given to the workers, read from the block's first
    // line when it starts the input.
    const morvex::internal::Columns& columnsFor(const morvex::internal::Job& job);
    // Settles the oldest job when it is done (waiting for it if `wait`); `collected` tells
    // whether there was one.
    int collect(bool wait, bool* collected);
    int collectDone();
    int drain();

    morvex::internal::Settings m_settings;
    std::int64_t m_jobs = 1;
    std::size_t m_blockSize = kBlockSize;
    CMorvexWriteFn m_write = nullptr;
    void* m_writeContext = nullptr;
    CMorvexEventFn m_event = nullptr;
    void* m_eventContext = nullptr;

    Phase m_phase = Phase::kSetup;
    int m_failure = MORVEX_OK;
    bool m_inCallback = false;
    std::unique_ptr<morvex::internal::LineConverter> m_lines;
    morvex::internal::Batch m_batch;
    std::vector<char> m_block;
    std::size_t m_used = 0;

    std::unique_ptr<morvex::internal::Workers> m_workers;
    std::unique_ptr<morvex::internal::Job> m_current;  // the block being filled
    std::size_t m_inFlight = 0;    // the most blocks given to the workers at once
    bool m_inputBegun = false;     // bytes of the current input have gone to the line code
    bool m_stretch = false;        // the caller's line code is inside a line longer than a block
    std::uint64_t m_lineBase = 0;  // lines of the current input settled
    morvex::internal::Columns m_columns;  // of the current input

    std::uint64_t m_input = 0;
    bool m_stopped = false;
    std::uint64_t m_stopInput = 0;  // the input where a stop came
    morvex::internal::LineCounts m_counts;
    morvex::internal::DistinctSet m_distinct;
    morvex::internal::UnknownTags m_unknown;
    std::uint64_t m_unknownDistinct = 0;
};

#endif  // MORVEX_CONVERT_CONVERTER_HPP
