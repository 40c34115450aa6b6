// The corpus converter behind the handle of morvex_convert.h: its options, the pipeline of blocks
// that converts the input, and what it remembers of the tags across the whole run.
#ifndef MORVEX_CONVERT_CONVERTER_HPP
#define MORVEX_CONVERT_CONVERTER_HPP

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "batch.hpp"
#include "line_converter.hpp"
#include "morvex_convert.h"
#include "tag_sets.hpp"
#include "workers.hpp"

struct CMorvexConverter {
public:
    // The most input converted as one block.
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
    int lend(const void* data, std::size_t size, CMorvexReleaseFn release, void* context);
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

    // The pipeline, on the caller's thread but for the conversion of blocks (workers.hpp):
    //   gather   feed cuts the input into blocks of whole lines: a large feed's lines go as they
    //            lie in the caller's memory, the rest is copied into the block being filled;
    //   convert  each block goes to the workers (with one job, converted there and then);
    //   settle   blocks come back in input order: their events are raised, their counts and
    //            tags taken into the converter's, their output written.
    // A line longer than a block is the exception: once every block before it is settled, the
    // caller's own line code takes it a block at a time (a stretch), in order, until it ends.

    // Cuts the bytes of a feed or a loan (`loan`, or 0 for a feed) into blocks.
    int put(const char* bytes, std::size_t size, std::uint64_t loan);
    // Takes a job back from the workers once its span is no longer read, and gives back the
    // loans that no job reads any more.
    void retire(std::unique_ptr<morvex::internal::Job> job);
    void giveBack();
    // Waits for every block still out and retires it unsettled.
    void discard();
    // Checks the options together and allocates, at the first feed, flush, nextInput or finish.
    int start();
    // Drops what is held of a refused input, which ends here.
    void skipRefused();
    // The result a working call returns before it works, or MORVEX_OK to go on.
    int gate();
    // Gives the block being filled to the workers, but for its last `keep` bytes, which begin
    // the next one; `last` ends the input with it. Settles blocks while too many are out.
    int submit(std::size_t keep, bool last, bool another);
    // Gives the whole lines of the block being filled to the workers (`flushing`: however few),
    // or begins a stretch when a full block holds no newline.
    int dispatch(bool flushing);
    // Runs the caller's line code over the block being filled, up to the end of the long line
    // (or all of it when `last`).
    int stretch(bool last);
    // Ends the current input; `another` follows.
    int endInput(bool another);
    // The columns of the input of a block given to the workers, read from the block's first
    // line when it starts the input.
    const morvex::internal::Columns& columnsFor(const morvex::internal::Job& job);
    // Settles the oldest block when it is done (waiting for it if `wait`); `collected` tells
    // whether there was one.
    int collect(bool wait, bool* collected);
    int collectDone();
    int drain();
    // Raises the events of a batch of input `input`, whose lines count from `lineBase` + 1, and
    // takes its counts and tags into the converter's.
    void settle(morvex::internal::Batch& batch, std::uint64_t input, std::uint64_t lineBase);
    // The run stops in input `input`, at an unknown tag or at a failure of the line code
    // (`batch`): nothing after it is converted. `result`: of writing what came before.
    int stop(std::uint64_t input, int result, const morvex::internal::Batch& batch);
    // Writes the output of a stretch that is ready: all of it, or only once a block of it is
    // there.
    int write(bool all);
    int emit(const char* data, std::size_t size);
    // Marks the converter as inside one of its callbacks while it lives: the working calls
    // then refuse to run (MORVEX_E_BUSY), as their state is in the middle of a change.
    struct InCallback {
        explicit InCallback(bool& flag) : m_flag(flag), m_was(flag) { m_flag = true; }
        ~InCallback() { m_flag = m_was; }
        InCallback(const InCallback&) = delete;
        InCallback& operator=(const InCallback&) = delete;
        bool& m_flag;
        const bool m_was;  // a loan may be given back from a call made inside a callback
    };

    morvex::internal::Settings m_settings;
    // Whether the caller chose the separator: else it is the layout's own.
    bool m_separatorChosen = false;
    std::int64_t m_jobs = 1;
    std::size_t m_blockSize = kBlockSize;
    CMorvexWriteFn m_write = nullptr;
    void* m_writeContext = nullptr;
    CMorvexEventFn m_event = nullptr;
    void* m_eventContext = nullptr;

    Phase m_phase = Phase::kSetup;
    int m_failure = MORVEX_OK;
    bool m_inCallback = false;

    // Bytes lent by the caller, in the order lent, from number m_firstLoan on: each is given back
    // once its call has returned and no job reads it.
    struct Loan {
        const void* data;
        CMorvexReleaseFn release;
        void* context;
        std::size_t jobs = 0;  // jobs whose span lies in it
        bool open = true;      // its call has not returned yet
    };
    std::deque<Loan> m_loans;
    std::uint64_t m_firstLoan = 1;

    std::unique_ptr<morvex::internal::Workers> m_workers;
    std::unique_ptr<morvex::internal::Job> m_current;  // the block being filled
    // Its first bytes known to hold no newline, so that a flush after every few bytes of a long
    // line does not search the whole block again each time.
    std::size_t m_noNewline = 0;
    std::size_t m_inFlight = 0;    // the most blocks given to the workers at once
    bool m_inputBegun = false;     // bytes of the current input have gone to the line code
    std::uint64_t m_lineBase = 0;  // lines of the current input settled
    morvex::internal::Columns m_columns;  // of the current input
    // A stretch: the caller's line code, what it made, and whether it is inside a long line.
    std::unique_ptr<morvex::internal::LineConverter> m_lines;
    morvex::internal::Batch m_batch;
    bool m_stretch = false;
    // The current input's column declaration was refused (MORVEX_E_COLUMNS): the rest of it is
    // skipped until the next input.
    bool m_refused = false;

    std::uint64_t m_input = 0;
    bool m_stopped = false;
    std::uint64_t m_stopInput = 0;  // the input where a stop came
    morvex::internal::LineCounts m_counts;
    morvex::internal::DistinctSet m_distinct;
    morvex::internal::UnknownTags m_unknown;
    std::uint64_t m_unknownDistinct = 0;
};

#endif  // MORVEX_CONVERT_CONVERTER_HPP
