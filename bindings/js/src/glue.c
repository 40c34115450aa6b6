/*
 * What the JavaScript package needs of the converter beyond morvex_convert.h: an output sink that
 * gathers the bytes of one call in a buffer the package reads once the call returns, and events
 * handed to the package's handler by converter number. A JavaScript function cannot be a C
 * callback without a table of functions growing at run time; this keeps every crossing one call
 * per chunk.
 */
#include <emscripten.h>
#include <stdlib.h>
#include <string.h>

#include "morvex_convert.h"

typedef struct {
    CMorvexConverter* converter;
    char* data;
    size_t size;
    size_t capacity;
    int id;
} Sink;

/* Appends the bytes; a failure to grow the buffer is a failed write, which ends the run. */
static int MORVEX_CALL sinkWrite(void* context, const char* data, size_t size) {
    Sink* sink = (Sink*)context;
    if (size > sink->capacity - sink->size) {
        size_t capacity = sink->capacity != 0 ? sink->capacity : 1 << 16;
        while (capacity - sink->size < size) {
            if (capacity > (size_t)-1 / 2) return 1;
            capacity *= 2;
        }
        char* grown = (char*)realloc(sink->data, capacity);
        if (grown == NULL) return 1;
        sink->data = grown;
        sink->capacity = capacity;
    }
    memcpy(sink->data + sink->size, data, size);
    sink->size += size;
    return 0;
}

/* Counts and line numbers go over as doubles: exact up to 2^53. */
EM_JS(void, morvexJsEvent,
      (int id, int event, double input, double line, const char* tag, int shown, double size),
      { Module["morvexEvent"](id, event, input, line, tag, shown, size); })

static void MORVEX_CALL sinkEvent(void* context, int event, uint64_t input, uint64_t line,
                                  const char* tag, size_t shown, uint64_t size) {
    const Sink* sink = (const Sink*)context;
    morvexJsEvent(sink->id, event, (double)input, (double)line, tag, (int)shown, (double)size);
}

/* A converter writing into a sink of its own, with events for converter `id` when `events` is
 * not 0. NULL when memory could not be had. */
EMSCRIPTEN_KEEPALIVE Sink* morvexJs_create(int id, int events) {
    Sink* sink = (Sink*)calloc(1, sizeof(Sink));
    if (sink == NULL) return NULL;
    sink->id = id;
    sink->converter = CMorvexConverter_create();
    if (sink->converter == NULL) {
        free(sink);
        return NULL;
    }
    CMorvexConverter_setOutput(sink->converter, sinkWrite, sink);
    if (events) CMorvexConverter_setEvents(sink->converter, sinkEvent, sink);
    return sink;
}

EMSCRIPTEN_KEEPALIVE CMorvexConverter* morvexJs_converter(const Sink* sink) {
    return sink->converter;
}

EMSCRIPTEN_KEEPALIVE const char* morvexJs_output(const Sink* sink) {
    return sink->data;
}

EMSCRIPTEN_KEEPALIVE size_t morvexJs_outputSize(const Sink* sink) {
    return sink->size;
}

/* Empties the buffer after the package has copied it; a large one is given back. */
EMSCRIPTEN_KEEPALIVE void morvexJs_clear(Sink* sink) {
    sink->size = 0;
    if (sink->capacity > ((size_t)1 << 22)) {
        free(sink->data);
        sink->data = NULL;
        sink->capacity = 0;
    }
}

EMSCRIPTEN_KEEPALIVE void morvexJs_free(Sink* sink) {
    if (sink == NULL) return;
    CMorvexConverter_free(sink->converter);
    free(sink->data);
    free(sink);
}
