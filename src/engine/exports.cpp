// The exported C functions. CMorvex_toCompact and CMorvex_toCompactNext forward to the one
// translator; the others keep no state and answer from the table alone.
#include "morvex.h"

#include "../table/tag_names.hpp"
#include "morvex_app.hpp"

using morvex::internal::CMorvex;
using morvex::internal::kRowCount;
using morvex::internal::kTagTable;
using morvex::internal::theApp;

extern "C" {

MORVEX_API const char* MORVEX_CALL CMorvex_toCompact(const char* positionalTag) {
    return theApp.translator().toCompact(positionalTag);
}

MORVEX_API const char* MORVEX_CALL CMorvex_toCompactNext(void) {
    return theApp.translator().toCompactNext();
}

MORVEX_API const char* MORVEX_CALL CMorvex_toPos(const char* /*compactTag*/) {
    return "##Not Implemented";
}

// A negative row means no match: it is still written to rowIndex, and the result is null. A match
// at row 7 stores 7 and returns that row's compact tag. Callers that want only the tag may pass a
// null rowIndex.
MORVEX_API const char* MORVEX_CALL CMorvex_findFrom(const char* positionalTag, int32_t start,
                                                    int32_t* rowIndex) {
    const int32_t row = CMorvex::findRow(positionalTag, start);
    if (rowIndex != nullptr) *rowIndex = row;
    return row < 0 ? nullptr : kTagTable[row].compact;
}

// Reports a miss as CMorvex_findFrom does, with a null result and a negative index. The text
// returned belongs to the library, so the caller must not free it.
MORVEX_API const char* MORVEX_CALL CMorvex_findPosFrom(const char* compactTag, int32_t start,
                                                       int32_t* rowIndex) {
    const int32_t row = CMorvex::findCompactRow(compactTag, start);
    if (rowIndex != nullptr) *rowIndex = row;
    return row < 0 ? nullptr : kTagTable[row].positional;
}

MORVEX_API int32_t MORVEX_CALL CMorvex_rowCount(void) {
    return kRowCount;
}

// Valid rows run from 0 to kRowCount - 1. The range is tested before the table is read, so row
// kRowCount gives null instead of a read past the end.
MORVEX_API const char* MORVEX_CALL CMorvex_rowPositional(int32_t row) {
    return row < 0 || row >= kRowCount ? nullptr : kTagTable[row].positional;
}

MORVEX_API const char* MORVEX_CALL CMorvex_rowCompact(int32_t row) {
    return row < 0 || row >= kRowCount ? nullptr : kTagTable[row].compact;
}

// The string is fixed when the library is built, so it tells the version of the library actually
// loaded.
MORVEX_API const char* MORVEX_CALL CMorvex_version(void) {
    return MORVEX_VERSION_STRING;
}

// Both numbers are passed on as given; categoryName alone decides what an out-of-range one yields.
MORVEX_API const char* MORVEX_CALL CMorvex_positionName(int32_t position, int32_t language) {
    return morvex::internal::categoryName(position, language);
}

MORVEX_API const char* MORVEX_CALL CMorvex_valueMeaning(int32_t position, int32_t value,
                                                        int32_t language) {
    return morvex::internal::valueMeaning(position, value, language);
}

}  // extern "C"
