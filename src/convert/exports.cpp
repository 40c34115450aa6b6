// The exported functions of the corpus converter: each forwards to the CMorvexConverter behind the
// handle, and no exception crosses into the caller.
#include <new>
#include <system_error>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "converter.hpp"
#include "morvex_convert.h"

namespace {

// The unwinding of a thread that ends is caught by a reference to an object it does not have,
// which the sanitizer's check of null references would take for a fault.
#if defined(__GLIBCXX__) && defined(__clang__)
#define MORVEX_CATCHES_THREAD_END __attribute__((no_sanitize("null")))
#elif defined(__GLIBCXX__) && defined(__GNUC__)
// Clang defines __GNUC__ as well, so its branch has to be tested first. The two spellings differ
// in reach: Clang's turns off the null check alone, GCC's the whole undefined-behaviour sanitizer
// for the function.
#define MORVEX_CATCHES_THREAD_END __attribute__((no_sanitize_undefined))
#else
#define MORVEX_CATCHES_THREAD_END
#endif

// Runs `call` on a converter, turning a failure to get memory or a thread into its result.
template <typename Call>
MORVEX_CATCHES_THREAD_END int guarded(CMorvexConverter* converter, Call call) {
    // Tested before the try block because each handler below calls converter->fail, which needs an
    // object.
    if (converter == nullptr) return MORVEX_E_NULL;
    try {
        return call(*converter);
    } catch (const std::bad_alloc&) {
        // fail stores the result as well as returning it, so the failure is final even when it
        // comes from a setter: after a failed allocation in setText, a later feed returns
        // MORVEX_E_MEMORY too.
        return converter->fail(MORVEX_E_MEMORY);
    } catch (const std::system_error&) {
        // std::thread throws this when the system refuses a new thread.
        return converter->fail(MORVEX_E_THREAD);
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        // The caller's thread is ending inside a callback (pthread_exit, as an interpreter
        // ends its threads at exit): it must unwind on, or the process is aborted. The call it
        // cuts short leaves the output unfinished, so nothing more is written.
        converter->fail(MORVEX_E_WRITE);
        throw;
#endif
    } catch (...) {
        // Takes what the handlers above do not, such as std::length_error from a string. It must
        // stay last, and the forced unwind needs its own handler before it, since this one would
        // end that unwinding by returning.
        return converter->fail(MORVEX_E_MEMORY);
    }
}

}  // namespace

extern "C" {

// Null is the only sign of failure, as there is no converter yet to hold a result. If the
// constructor throws, the new expression itself gives the memory back.
MORVEX_API CMorvexConverter* MORVEX_CALL CMorvexConverter_create(void) {
    try {
        return new CMorvexConverter();
    } catch (...) {
        return nullptr;
    }
}

// A null handle is allowed, since delete ignores it.
MORVEX_API void MORVEX_CALL CMorvexConverter_free(CMorvexConverter* converter) {
    delete converter;
}

MORVEX_API int MORVEX_CALL CMorvexConverter_setOption(CMorvexConverter* converter, int option,
                                                      int64_t value) {
    // Capturing by reference is enough here and in the calls below: guarded runs the lambda before
    // it returns, while the parameters still exist.
    return guarded(converter, [&](CMorvexConverter& c) { return c.setOption(option, value); });
}

MORVEX_API int MORVEX_CALL CMorvexConverter_setText(CMorvexConverter* converter, int option,
                                                    const char* text, size_t size) {
    return guarded(converter, [&](CMorvexConverter& c) { return c.setText(option, text, size); });
}

MORVEX_API int MORVEX_CALL CMorvexConverter_setOutput(CMorvexConverter* converter,
                                                      CMorvexWriteFn write, void* context) {
    return guarded(converter, [&](CMorvexConverter& c) { return c.setOutput(write, context); });
}

MORVEX_API int MORVEX_CALL CMorvexConverter_setEvents(CMorvexConverter* converter,
                                                      CMorvexEventFn event, void* context) {
    return guarded(converter, [&](CMorvexConverter& c) { return c.setEvents(event, context); });
}

MORVEX_API int MORVEX_CALL CMorvexConverter_feed(CMorvexConverter* converter, const void* data,
                                                 size_t size) {
    return guarded(converter, [&](CMorvexConverter& c) { return c.feed(data, size); });
}

// With a null converter the lambda does not run, so release is not called and the bytes stay the
// caller's. Otherwise they must stay readable and unchanged until release is called, which can be
// after this call has returned, while a job still reads them.
MORVEX_API int MORVEX_CALL CMorvexConverter_lend(CMorvexConverter* converter, const void* data,
                                                 size_t size, CMorvexReleaseFn release,
                                                 void* context) {
    return guarded(converter,
                   [&](CMorvexConverter& c) { return c.lend(data, size, release, context); });
}

// The options are checked together at the first working call, so a bad combination can show up
// here rather than in the setter that completed it.
MORVEX_API int MORVEX_CALL CMorvexConverter_flush(CMorvexConverter* converter) {
    return guarded(converter, [&](CMorvexConverter& c) { return c.flush(); });
}

MORVEX_API int MORVEX_CALL CMorvexConverter_nextInput(CMorvexConverter* converter) {
    return guarded(converter, [&](CMorvexConverter& c) { return c.nextInput(); });
}

MORVEX_API int MORVEX_CALL CMorvexConverter_finish(CMorvexConverter* converter) {
    return guarded(converter, [&](CMorvexConverter& c) { return c.finish(); });
}

MORVEX_API uint64_t MORVEX_CALL CMorvexConverter_count(const CMorvexConverter* converter,
                                                       int which) {
    // A null converter gives 0, which the caller cannot tell from a true count of zero.
    return converter == nullptr ? 0 : converter->count(which);
}

MORVEX_API int MORVEX_CALL CMorvexConverter_unknownTag(const CMorvexConverter* converter,
                                                       size_t index, const char** tag,
                                                       size_t* shown, uint64_t* size,
                                                       uint64_t* count, uint64_t* input,
                                                       uint64_t* line) {
    if (converter == nullptr) return MORVEX_E_NULL;
    try {
        return converter->unknownTag(index, tag, shown, size, count, input, line);
    } catch (...) {
        // The converter is const here, so fail cannot be called: the result holds for this call
        // alone and the converter's state stays as it was.
        return MORVEX_E_MEMORY;
    }
}

// Needs no converter. The texts are string literals, so they stay valid for the whole run and must
// not be freed.
MORVEX_API const char* MORVEX_CALL CMorvexConverter_errorText(int result) {
    switch (result) {
        case MORVEX_OK:
            return "ok";
        case MORVEX_STOPPED:
            return "stopped at an unknown tag";
        case MORVEX_E_NULL:
            return "null pointer";
        case MORVEX_E_OPTION:
            return "unknown option";
        case MORVEX_E_VALUE:
            return "value out of range";
        case MORVEX_E_TEXT:
            return "text would break the line or column structure";
        case MORVEX_E_COMBINATION:
            return "options that cannot go together";
        case MORVEX_E_STARTED:
            return "option set after the first feed";
        case MORVEX_E_FINISHED:
            return "converter already finished";
        case MORVEX_E_WRITE:
            return "output could not be written";
        case MORVEX_E_MEMORY:
            return "out of memory";
        case MORVEX_E_THREAD:
            return "worker thread could not be started";
        case MORVEX_E_INDEX:
            return "no unknown tag at that index";
        case MORVEX_E_BUSY:
            return "a call made from inside one of the converter's own callbacks; nothing was "
                   "changed";
        // For example, "# global.columns = ID FORM MISC XPOS" puts the tag in column 4 and MISC in
        // column 3: it is refused with a MISC key, as 3 <= 4, and accepted without one.
        case MORVEX_E_COLUMNS:
            return "the CoNLL-U Plus column declaration (# global.columns) names no XPOS column, "
                   "or no MISC column after it for the MISC key";
        // The parameter is a plain int, so values outside the list arrive here and the caller
        // still gets a text, not null.
        default:
            return "unknown result";
    }
}

}  // extern "C"
