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
 * Reentrant functions. They keep no state in the library, so any number of threads may call them
 * at once without a lock. They use the same matcher and the same table, and return the same
 * addresses, as the functions above.
 */

/*
 * Returns the compact tag of the first row at or after row `start` that accepts `positionalTag`,
 * or NULL when there is none. When `rowIndex` is not NULL, it receives that row's index, or -1
 * when the result is NULL. Walk every answer by passing the index found + 1 as the next `start`.
 * NULL `positionalTag`, or `start` below 0 or at or past the row count, gives NULL (never a
 * crash). The result points into the read-only table, as with CMorvex_toCompact.
 */
MORVEX_API const char* MORVEX_CALL CMorvex_findFrom(const char* positionalTag, int32_t start,
                                                    int32_t* rowIndex);

/*
 * The reverse direction: returns the positional tag of the first row at or after row `start`
 * whose compact tag equals `compactTag` exactly, or NULL. `rowIndex` and bad arguments as for
 * CMorvex_findFrom. Only "CBP2" has a second row. The result points into the read-only table.
 */
MORVEX_API const char* MORVEX_CALL CMorvex_findPosFrom(const char* compactTag, int32_t start,
                                                       int32_t* rowIndex);

/* The number of rows in the table (1872). */
MORVEX_API int32_t MORVEX_CALL CMorvex_rowCount(void);

/* The positional tag of row `row`, or NULL when `row` is outside 0 .. row count - 1. */
MORVEX_API const char* MORVEX_CALL CMorvex_rowPositional(int32_t row);

/* The compact tag of row `row` (the address the searches return), or NULL outside the table. */
MORVEX_API const char* MORVEX_CALL CMorvex_rowCompact(int32_t row);

/* The library's version as a static string, "2.0.0.1" (MORVEX_VERSION_STRING of its build). */
MORVEX_API const char* MORVEX_CALL CMorvex_version(void);

#ifdef __cplusplus
}
#endif

#endif /* MORVEX_H */
