/*
 * morvex corpus converter: translates the tags of a whole corpus, line by line, streaming.
 *
 * A caller creates a converter, sets its options, gives it an output callback, feeds it the bytes
 * of one or more inputs in chunks of any size, and finishes it. Every input line gives exactly one
 * output line, in order; the output is the same however the input is cut into chunks. Memory stays
 * bounded whatever the input holds, with three exceptions, where output is held until a column is
 * judged: under MORVEX_UNKNOWN_ERROR a line is held until its tag is known, since nothing of the
 * line that stops the run may be written; in the FIELD layout with the tag in column 1, the long
 * first column of a line starting with "<" is held until a tab (a token line) or the line's end
 * (a structure line, which passes whole) decides it; and under MORVEX_OPTION_INSERT with
 * MORVEX_UNKNOWN_KEEP an unknown tag column longer than a tag is held, to be written twice.
 *
 * Lines end at "\n". A CR right before the newline (or at the end of the last line) is kept but is
 * not part of the line's last column; a UTF-8 byte-order mark at the start of each input passes
 * through and is not part of the first line. A tag of "_" or empty is no tag in every layout. A
 * tag with a NUL byte or longer than MORVEX_MAX_TAG_LENGTH bytes is unknown.
 *
 * The converter reports what happened through an event callback (an unknown tag at line L, a
 * line without the tag column); how that is told to a user is the caller's business. It keeps
 * counts and the distinct unknown tags seen, each with its count and first line.
 *
 * A converter is used by one thread at a time. Both callbacks are called on the thread that calls
 * feed, flush, nextInput or finish, during that call, in input order, also when the converter runs
 * several threads of its own (MORVEX_OPTION_JOBS). A callback may read the converter's counts and
 * unknown tags; feed, flush, nextInput or finish called from inside one of them return
 * MORVEX_E_BUSY and change nothing. A callback must not free its converter.
 *
 * Every function returns MORVEX_OK (0), a positive result that is not an error (MORVEX_STOPPED),
 * or a negative error code; CMorvexConverter_errorText names each. Bad use gets an error code,
 * never undefined behaviour. A failure to get memory or to start a thread, on the caller's thread
 * or in one of the converter's own, ends the converter's work: that call and every later one
 * return MORVEX_E_MEMORY or MORVEX_E_THREAD, and the output written before it stays as it was.
 * A thread that ends inside a callback (pthread_exit, as an interpreter ends its threads at exit)
 * unwinds through the call and ends; the output that call left unfinished is not continued: every
 * later call returns MORVEX_E_WRITE.
 */
#ifndef MORVEX_CONVERT_H
#define MORVEX_CONVERT_H

#include <stddef.h>
#include <stdint.h>

#include "morvex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CMorvexConverter CMorvexConverter;

/* Results. */
#define MORVEX_OK 0
#define MORVEX_STOPPED 1           /* an unknown tag under MORVEX_UNKNOWN_ERROR ended the run */
#define MORVEX_E_NULL (-1)         /* a NULL converter, or a NULL pointer where one is needed */
#define MORVEX_E_OPTION (-2)       /* no such option */
#define MORVEX_E_VALUE (-3)        /* a value outside the option's range */
#define MORVEX_E_TEXT (-4)         /* a text that would break the line or column structure */
#define MORVEX_E_COMBINATION (-5)  /* options that cannot go together */
#define MORVEX_E_STARTED (-6)      /* an option set after the first feed */
#define MORVEX_E_FINISHED (-7)     /* a call after finish */
#define MORVEX_E_WRITE (-8)        /* the output callback failed; nothing more is written */
#define MORVEX_E_MEMORY (-9)       /* memory could not be had */
#define MORVEX_E_THREAD (-10)      /* a worker thread could not be started */
#define MORVEX_E_INDEX (-11)       /* no unknown tag at that index */
#define MORVEX_E_BUSY (-12)        /* a call made from inside one of the converter's own callbacks;
                                      nothing was changed */
#define MORVEX_E_COLUMNS (-13)     /* a CoNLL-U Plus input whose "# global.columns" names no XPOS
                                      column (or, with a MISC key, no MISC column after it),
                                      returned by the call that converts or ends that input: its
                                      declaration line is written and the rest of the input
                                      skipped (feed and flush return this again, finish too for
                                      the last input); nextInput goes on with the next input */

/* Integer options, for CMorvexConverter_setOption. */
#define MORVEX_OPTION_LAYOUT 1   /* where the tag is: MORVEX_LAYOUT_*; default LINE */
#define MORVEX_OPTION_FIELD 2    /* 1-based tag column for MORVEX_LAYOUT_FIELD, 1 to 1000000;
                                    default 1 */
#define MORVEX_OPTION_ALL 3      /* 1: every answer, joined by the separator; default 0 */
#define MORVEX_OPTION_REVERSE 4  /* 1: compact tag in, positional tag out; default 0 */
#define MORVEX_OPTION_UNKNOWN 5  /* what an unknown tag becomes: MORVEX_UNKNOWN_*; default MARK */
#define MORVEX_OPTION_PREFIX 6   /* 1: a tag shorter than 15 bytes is a pattern, as in
                                    CMorvex_findFrom; 0 (default): only a whole 15-byte tag is
                                    translated, a shorter one is unknown */
#define MORVEX_OPTION_INSERT 7   /* 1 (with MORVEX_LAYOUT_FIELD): the answer goes into a new
                                    column right after the tag column, which stays. Every token
                                    line gets it: an unknown tag's per the policy, a "_" or empty
                                    tag's repeats the tag column */
#define MORVEX_OPTION_JOBS 8     /* threads over blocks of the input, 1 to 256; 0: one per core
                                    the process may run on (on Linux its CPU affinity);
                                    default 1. The output, events, counts and unknown tags are
                                    the same for every value. A few blocks per thread are in
                                    flight; a feed returns once its bytes are copied, a flush
                                    once every block fed so far is written */
#define MORVEX_OPTION_UNKNOWN_KEPT 9 /* distinct unknown tags kept for CMorvexConverter_unknownTag,
                                        0 to 10000000; default 100000; past it, new ones are only
                                        counted */

#define MORVEX_LAYOUT_LINE 0    /* the whole line is the tag */
#define MORVEX_LAYOUT_FIELD 1   /* one tab-separated column; lines starting with "<" that hold no
                                   tab are structure lines and pass through, so do empty lines;
                                   other lines without the column pass with
                                   MORVEX_EVENT_NO_COLUMN */
#define MORVEX_LAYOUT_CONLLU 2  /* the XPOS column (5) of CoNLL-U word lines (ID N) and empty
                                   nodes (ID N.M); comments, ranges (N-M) and blank lines pass.
                                   CoNLL-U Plus: an input whose first line is
                                   "# global.columns = NAME ..." has its ID, XPOS and MISC
                                   columns where that line names them; without an ID column
                                   (or with one after XPOS), a line starting with "#" is a
                                   comment and every other line a token line. A declaration
                                   without XPOS is refused: MORVEX_E_COLUMNS */

#define MORVEX_UNKNOWN_KEEP 0   /* kept as it is */
#define MORVEX_UNKNOWN_EMPTY 1  /* made empty ("_" in CoNLL-U) */
#define MORVEX_UNKNOWN_MARK 2   /* replaced by the mark */
#define MORVEX_UNKNOWN_ERROR 3  /* the run stops before that line: MORVEX_STOPPED */

/* Text options, for CMorvexConverter_setText. */
#define MORVEX_TEXT_SEPARATOR 1  /* joins the answers under MORVEX_OPTION_ALL; default "|",
                                    and "," with MORVEX_TEXT_MISC (in MISC a "|" would start
                                    the next item) */
#define MORVEX_TEXT_MARK 2       /* what MORVEX_UNKNOWN_MARK writes; default "?". An empty mark
                                    is written as MORVEX_UNKNOWN_EMPTY writes ("_" in CoNLL-U,
                                    nothing added to MISC) */
#define MORVEX_TEXT_MISC 3       /* with MORVEX_LAYOUT_CONLLU: the XPOS stays and the answer is
                                    added to MISC as KEY=ANSWER (a MISC of "_" or empty becomes
                                    KEY=ANSWER; each KEY= item already there takes ANSWER as its
                                    value; another MISC gets "|KEY=ANSWER"); an unknown tag adds
                                    KEY=MARK under MARK, nothing under KEEP or EMPTY, where MISC
                                    stays as it is. A word line
                                    without MISC raises MORVEX_EVENT_NO_COLUMN (10). Empty
                                    (default): off */

/* Events, for the event callback. */
#define MORVEX_EVENT_UNKNOWN 1    /* a tag that no row accepts */
#define MORVEX_EVENT_NO_COLUMN 2  /* a line that has no tag column (too few columns) */

/* Counts, for CMorvexConverter_count. */
#define MORVEX_COUNT_LINES 1            /* lines read */
#define MORVEX_COUNT_TOKENS 2           /* lines with a tag: translated + unknown */
#define MORVEX_COUNT_TRANSLATED 3       /* tags translated */
#define MORVEX_COUNT_UNKNOWN 4          /* tags unknown */
#define MORVEX_COUNT_WITHOUT_TAG 5      /* lines without a tag */
#define MORVEX_COUNT_DISTINCT 6         /* distinct tags seen, known and unknown */
#define MORVEX_COUNT_DISTINCT_EXACT 7   /* 1 when MORVEX_COUNT_DISTINCT is exact, 0 when it is a
                                           lower bound (past the bound of what is remembered:
                                           about a million distinct tags) */
#define MORVEX_COUNT_UNKNOWN_DISTINCT 8 /* distinct unknown tags seen (exact while DISTINCT is) */
#define MORVEX_COUNT_UNKNOWN_KEPT 9     /* distinct unknown tags kept for CMorvexConverter_unknownTag */
#define MORVEX_COUNT_INPUTS 10          /* inputs begun: 1 + the number of nextInput calls */
#define MORVEX_COUNT_JOBS 11            /* threads it converts with: MORVEX_OPTION_JOBS, 0 made the
                                           number of usable cores once the first feed, flush,
                                           nextInput or finish has started it */

/*
 * Receives output: `size` bytes at `data`, valid during the call. Returns 0 when they were
 * written, anything else when they could not be (the converter then writes nothing more and its
 * calls return MORVEX_E_WRITE).
 */
typedef int(MORVEX_CALL* CMorvexWriteFn)(void* context, const char* data, size_t size);

/*
 * Receives an event of input `input` (0 for the first, counted by nextInput) at line `line`
 * (1-based within that input). For MORVEX_EVENT_UNKNOWN, `tag` holds the first `shown` bytes (at
 * most 64) of the tag, whose whole size is `size` bytes. For MORVEX_EVENT_NO_COLUMN, `tag` is NULL,
 * `shown` is 0 and `size` is the number of the column the line lacks. Valid during the call only.
 */
typedef void(MORVEX_CALL* CMorvexEventFn)(void* context, int event, uint64_t input, uint64_t line,
                                          const char* tag, size_t shown, uint64_t size);

/*
 * Takes back bytes lent with CMorvexConverter_lend: `data` is the pointer that call was given.
 * It must not call the converter.
 */
typedef void(MORVEX_CALL* CMorvexReleaseFn)(void* context, const void* data);

/* A new converter with the default options, or NULL when memory could not be had. */
MORVEX_API CMorvexConverter* MORVEX_CALL CMorvexConverter_create(void);

/* Frees a converter and everything it holds (its threads are stopped first). NULL is ignored. */
MORVEX_API void MORVEX_CALL CMorvexConverter_free(CMorvexConverter* converter);

/*
 * Sets an integer option (MORVEX_OPTION_*). Only before the first feed. Options that cannot go
 * together (MORVEX_OPTION_INSERT without MORVEX_LAYOUT_FIELD, MORVEX_TEXT_MISC without
 * MORVEX_LAYOUT_CONLLU, a separator or mark holding a tab in a column layout, or holding a "|"
 * with MORVEX_TEXT_MISC) are refused by the first feed, flush, nextInput or finish with
 * MORVEX_E_COMBINATION.
 */
MORVEX_API int MORVEX_CALL CMorvexConverter_setOption(CMorvexConverter* converter, int option,
                                                      int64_t value);

/*
 * Sets a text option (MORVEX_TEXT_*) to the `size` bytes at `text` (copied). Only before the first
 * feed. A newline in any of them is MORVEX_E_TEXT; so is "|", "=" or a tab in a MISC key.
 */
MORVEX_API int MORVEX_CALL CMorvexConverter_setText(CMorvexConverter* converter, int option,
                                                    const char* text, size_t size);

/* Sets the output callback; without one, output is dropped. Only before the first feed. */
MORVEX_API int MORVEX_CALL CMorvexConverter_setOutput(CMorvexConverter* converter,
                                                      CMorvexWriteFn write, void* context);

/* Sets the event callback; without one, events are only counted. Only before the first feed. */
MORVEX_API int MORVEX_CALL CMorvexConverter_setEvents(CMorvexConverter* converter,
                                                      CMorvexEventFn event, void* context);

/*
 * Converts the next `size` bytes of the current input. Complete lines may be written at once or
 * held until more arrive (at most a few blocks); flush writes them. Returns MORVEX_OK,
 * MORVEX_STOPPED (then and on every later feed: nothing of the stopping line or after it is
 * written), or an error.
 */
MORVEX_API int MORVEX_CALL CMorvexConverter_feed(CMorvexConverter* converter, const void* data,
                                                 size_t size);

/*
 * As CMorvexConverter_feed, but the bytes are lent instead of copied: the converter's threads
 * read them where they lie, and the converter calls release(context, data) once it no longer
 * reads them. Until then they must stay readable and unchanged. Whatever this call returns, the
 * converter calls release exactly once for it: before it returns, or from within a later call on
 * the converter on the caller's thread, at the latest CMorvexConverter_finish or
 * CMorvexConverter_free. Loans go back in the order they were made, and the converter keeps no
 * more of them than its blocks in flight (a few per thread) hold. MORVEX_E_NULL (a NULL converter
 * or release, or NULL data with a size) lends nothing and calls nothing. Worth it for large
 * buffers (a megabyte or more) that a reader fills while the converter works.
 */
MORVEX_API int MORVEX_CALL CMorvexConverter_lend(CMorvexConverter* converter, const void* data,
                                                 size_t size, CMorvexReleaseFn release,
                                                 void* context);

/* Writes every complete line fed so far, for callers that answer an interactive pipe. */
MORVEX_API int MORVEX_CALL CMorvexConverter_flush(CMorvexConverter* converter);

/*
 * Ends the current input; another follows. Its last line, when it has no newline, is written with
 * one. Line numbers start again at 1 and a UTF-8 byte-order mark at the start of the next input
 * passes through.
 */
MORVEX_API int MORVEX_CALL CMorvexConverter_nextInput(CMorvexConverter* converter);

/*
 * Ends the last input: its last line is written (without a newline when it had none) and
 * everything is written out. Afterwards only the counts and the unknown tags can be read; feed,
 * flush, nextInput and finish return MORVEX_E_FINISHED. After a stop it returns MORVEX_STOPPED
 * (the line that stopped the run is counted: a line read, its tag unknown).
 */
MORVEX_API int MORVEX_CALL CMorvexConverter_finish(CMorvexConverter* converter);

/* A count (MORVEX_COUNT_*) of what has been converted so far; 0 for a NULL converter or no such count. */
MORVEX_API uint64_t MORVEX_CALL CMorvexConverter_count(const CMorvexConverter* converter,
                                                       int which);

/*
 * The distinct unknown tag at `index` (0 to MORVEX_COUNT_UNKNOWN_KEPT - 1), most frequent first,
 * equal counts in the order first seen; valid after finish. Receives the first `shown` bytes (at
 * most 64) of the tag at `tag` (valid until the converter is freed), its whole size, how often it
 * occurred and the input and line where it first did. Any output pointer may be NULL.
 */
MORVEX_API int MORVEX_CALL CMorvexConverter_unknownTag(const CMorvexConverter* converter,
                                                       size_t index, const char** tag,
                                                       size_t* shown, uint64_t* size,
                                                       uint64_t* count, uint64_t* input,
                                                       uint64_t* line);

/* A static English text for a result code ("unknown option", ...); "unknown result" for others. */
MORVEX_API const char* MORVEX_CALL CMorvexConverter_errorText(int result);

#ifdef __cplusplus
}
#endif

#endif /* MORVEX_CONVERT_H */
