// The exported C functions: the first two forward to the translator, the third answers alone.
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

}  // extern "C"
