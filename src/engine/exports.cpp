// The exported C functions. CMorvex_toCompact and CMorvex_toCompactNext forward to the one
// translator; the others keep no state and answer from the table alone.
#include "morvex.h"

#include "morvex_app.hpp"

extern "C" {

MORVEX_API const char* MORVEX_CALL CMorvex_toCompact(const char* positionalTag) {
    return morvex::theApp.translator().toCompact(positionalTag);
}

MORVEX_API const char* MORVEX_CALL CMorvex_toCompactNext(void) {
    return morvex::theApp.translator().toCompactNext();
}

MORVEX_API const char* MORVEX_CALL CMorvex_toPos(const char* /*compactTag*/) {
    return "##Not Implemented";
}

MORVEX_API const char* MORVEX_CALL CMorvex_findFrom(const char* positionalTag, int32_t start,
                                                    int32_t* rowIndex) {
    const int32_t row = morvex::CMorvex::findRow(positionalTag, start);
    if (rowIndex != nullptr) *rowIndex = row;
    return row < 0 ? nullptr : morvex::kTagTable[row].compact;
}

MORVEX_API const char* MORVEX_CALL CMorvex_findPosFrom(const char* compactTag, int32_t start,
                                                       int32_t* rowIndex) {
    const int32_t row = morvex::CMorvex::findCompactRow(compactTag, start);
    if (rowIndex != nullptr) *rowIndex = row;
    return row < 0 ? nullptr : morvex::kTagTable[row].positional;
}

MORVEX_API int32_t MORVEX_CALL CMorvex_rowCount(void) {
    return morvex::kRowCount;
}

MORVEX_API const char* MORVEX_CALL CMorvex_rowPositional(int32_t row) {
    return row < 0 || row >= morvex::kRowCount ? nullptr : morvex::kTagTable[row].positional;
}

MORVEX_API const char* MORVEX_CALL CMorvex_rowCompact(int32_t row) {
    return row < 0 || row >= morvex::kRowCount ? nullptr : morvex::kTagTable[row].compact;
}

MORVEX_API const char* MORVEX_CALL CMorvex_version(void) {
    return MORVEX_VERSION_STRING;
}

}  // extern "C"
