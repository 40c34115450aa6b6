/*
 * morvex: translates Czech morphological tags from the 15-character positional notation
 * ("NNFS1-----A----") into the compact notation ("NFS1A").
 *
 * The library holds one table of 1872 rows, each pairing a positional tag pattern with a compact
 * tag. A search scans the rows in table order for the first row whose pattern accepts the caller's
 * tag; a walk then steps through every further accepting row in table order.
 *
 * All strings are NUL-terminated 8-bit text. Nothing here allocates, throws or logs.
 */
#ifndef MORVEX_H
#define MORVEX_H

#include <stdint.h>

#include "morvex_version.h"

#if defined(_WIN32)
#  if defined(MORVEX_BUILDING)
#    define MORVEX_API __declspec(dllexport)
#  elif defined(MORVEX_STATIC)
/* The library's objects are linked into the program itself, not loaded from morvex.dll. */
#    define MORVEX_API
#  else
#    define MORVEX_API __declspec(dllimport)
#  endif
#  define MORVEX_CALL __cdecl
#else
#  define MORVEX_API __attribute__((visibility("default")))
#  define MORVEX_CALL
#endif

/* The longest tag that any row can accept or equal: the width of a positional tag. */
#define MORVEX_MAX_TAG_LENGTH 15

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Starts a walk: returns the compact tag of the first row that accepts `positionalTag`, or NULL
 * when no row accepts it (any tag longer than 15 characters, for one). A tag shorter than 15
 * characters is matched as a prefix; the empty tag is accepted by every row.
 *
 * The result points into the library's read-only table: do not write through it or free it; it
 * stays valid while the library is loaded, and the same row always gives the same address.
 *
 * The library keeps the pointer `positionalTag` (not a copy) for CMorvex_toCompactNext, so the
 * caller's string must stay alive and unchanged for the whole walk. NULL returns NULL and leaves
 * the walk state as it was.
 *
 * The walk state is one per loaded library, shared by every caller and thread, and unlocked:
 * callers on several threads must serialise their calls across a whole walk.
 */
MORVEX_API const char* MORVEX_CALL CMorvex_toCompact(const char* positionalTag);

/*
 * Continues the walk: returns the compact tag of the next row after the last one found that
 * accepts the tag given to the last CMorvex_toCompact, or NULL when no further row accepts it
 * (and NULL again on every further call). NULL before any CMorvex_toCompact. Same ownership and
 * same shared, unlocked state as CMorvex_toCompact.
 */
MORVEX_API const char* MORVEX_CALL CMorvex_toCompactNext(void);

/*
 * The compact-to-positional direction is not implemented here: always returns the static text
 * "##Not Implemented" (callers may test for the leading "##"). `compactTag` is never read and may
 * be NULL; the function changes no state, so a walk in progress is not disturbed.
 */
MORVEX_API const char* MORVEX_CALL CMorvex_toPos(const char* compactTag);

/*
 * Reentrant functions. They keep no state in the library and read nothing but their arguments and
 * the read-only table, so any number of threads may call them at once without a lock, alongside a
 * walk of the functions above, which they neither read nor change. They read a tag only during
 * the call (at most 16 characters of it) and keep no pointer to it. Every returned pointer points
 * into the read-only table, as with CMorvex_toCompact: never write through it or free it; it
 * stays valid while the library is loaded, and the same row always gives the same address.
 */

/*
 * Returns the compact tag of the first row at or after row `start` that accepts `positionalTag`,
 * with the matcher of CMorvex_toCompact, or NULL when there is none. When `rowIndex` is not NULL
 * it receives that row's index, or -1 whenever the result is NULL.
 *
 * To walk every answer, pass `start` 0, then the index found + 1, until the result is NULL: this
 * yields the answers of the CMorvex_toCompact / CMorvex_toCompactNext walk of the same tag, in the
 * same order and at the same addresses. After the last row the next `start` equals the row count,
 * which gives NULL.
 *
 * NULL `positionalTag`, or `start` below 0 or at or past the row count, gives NULL and -1 (never a
 * crash). A tag of 16 or more characters is accepted by no row.
 */
MORVEX_API const char* MORVEX_CALL CMorvex_findFrom(const char* positionalTag, int32_t start,
                                                    int32_t* rowIndex);

/*
 * The reverse direction: returns the positional tag of the first row at or after row `start`
 * whose compact tag equals `compactTag` exactly (byte for byte, whole string: no prefix, no case
 * folding), or NULL. `rowIndex`, the walk by index + 1 and bad arguments as for CMorvex_findFrom.
 * Every compact tag of the table has one row, except "CBP2", which has two (rows 728 and 729).
 * CMorvex_toPos is unchanged by this function and still answers "##Not Implemented".
 */
MORVEX_API const char* MORVEX_CALL CMorvex_findPosFrom(const char* compactTag, int32_t start,
                                                       int32_t* rowIndex);

/* The number of rows in the table (1872); valid row indexes are 0 .. row count - 1. */
MORVEX_API int32_t MORVEX_CALL CMorvex_rowCount(void);

/*
 * The positional tag (15 characters) of row `row`, or NULL when `row` is outside
 * 0 .. row count - 1.
 */
MORVEX_API const char* MORVEX_CALL CMorvex_rowPositional(int32_t row);

/*
 * The compact tag of row `row`, at the address the searches return for that row, or NULL outside
 * 0 .. row count - 1.
 */
MORVEX_API const char* MORVEX_CALL CMorvex_rowCompact(int32_t row);

/*
 * The version of the loaded library as a static string, "2.0.0.1": the MORVEX_VERSION_STRING it
 * was built with, which a host may compare with the one it was compiled against.
 */
MORVEX_API const char* MORVEX_CALL CMorvex_version(void);

/*
 * What the positions and values of a positional tag mean, in words. Position 1 is the part of
 * speech, 2 the detailed part of speech, 3 the gender, and so on to 15, the variant. Each name is
 * a static NUL-terminated UTF-8 string in the library's read-only data: do not write through it or
 * free it; it stays valid while the library is loaded. Like the reentrant functions, these keep no
 * state and may be called from any number of threads at once. A compact tag is explained through
 * the rows that carry it: the positional tag of each row CMorvex_findPosFrom finds for it.
 */
#define MORVEX_LANGUAGE_ENGLISH 0
#define MORVEX_LANGUAGE_CZECH 1

/*
 * The name of the category at `position` (1 to 15) in `language` (MORVEX_LANGUAGE_ENGLISH:
 * "case"; MORVEX_LANGUAGE_CZECH: "pád" at position 5), or NULL for any other position or
 * language.
 */
MORVEX_API const char* MORVEX_CALL CMorvex_positionName(int32_t position, int32_t language);

/*
 * The meaning of the byte `value` (0 to 255, as an unsigned char) at `position` (1 to 15) in
 * `language`: "nominative" for '1' at position 5, "not applicable" for '-' where the category does
 * not apply, "any case" for 'X' where the tagset has it, "masculine, animate or inanimate" for the
 * group letter 'Y' at position 3. NULL when the tagset defines no such value at that position
 * (never a guess), and for a position, value or language out of range. Every character of every
 * row's positional tag has a meaning at its position.
 */
MORVEX_API const char* MORVEX_CALL CMorvex_valueMeaning(int32_t position, int32_t value,
                                                        int32_t language);

#ifdef __cplusplus
}
#endif

#endif /* MORVEX_H */
