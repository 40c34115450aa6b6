# What a program that is not built with the sanitizer needs to load a library that is: the
# sanitizer's runtime preloaded, so that it comes first in the process (an interpreter, say).
#   MORVEX_SANITIZER_FLAGS        the -fsanitize options of this build, for consumers built apart
#   MORVEX_SANITIZER_ENVIRONMENT  NAME=VALUE entries for such a program's test environment
# Both are empty in a build without a sanitizer.
set(MORVEX_SANITIZER_FLAGS "")
set(MORVEX_SANITIZER_ENVIRONMENT "")
string(REGEX MATCHALL "-fsanitize=[^ ]+|-fno-sanitize-recover=[^ ]+" MORVEX_SANITIZER_FLAGS
    "${CMAKE_CXX_FLAGS}")
list(JOIN MORVEX_SANITIZER_FLAGS " " MORVEX_SANITIZER_FLAGS)

set(_morvex_runtime "")
if(MORVEX_SANITIZER_FLAGS MATCHES "-fsanitize=[^ ]*address")
    set(_morvex_runtime asan)
    # Leak checking is for the programs built here; an interpreter keeps what it allocated.
    list(APPEND MORVEX_SANITIZER_ENVIRONMENT
        "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1"
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
elseif(MORVEX_SANITIZER_FLAGS MATCHES "-fsanitize=[^ ]*thread")
    set(_morvex_runtime tsan)
    list(APPEND MORVEX_SANITIZER_ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
endif()
if(_morvex_runtime)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=lib${_morvex_runtime}.so
        OUTPUT_VARIABLE _morvex_runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_morvex_runtime_path}" OR NOT EXISTS "${_morvex_runtime_path}")
        message(FATAL_ERROR "morvex: ${CMAKE_CXX_COMPILER} has no lib${_morvex_runtime}.so")
    endif()
    file(REAL_PATH "${_morvex_runtime_path}" _morvex_runtime_path)
    list(APPEND MORVEX_SANITIZER_ENVIRONMENT "LD_PRELOAD=${_morvex_runtime_path}")
endif()

# A launcher script in front of the interpreter (a version manager's shim) would run under the
# preloaded runtime too, and some do not survive it: the Python tests name the interpreter itself.
if(_morvex_runtime AND NOT DEFINED Python3_EXECUTABLE)
    find_program(_morvex_python NAMES python3)
    if(_morvex_python)
        execute_process(COMMAND "${_morvex_python}" -c "import sys; print(sys.executable)"
            OUTPUT_VARIABLE _morvex_python_real OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE _morvex_python_result)
        if(_morvex_python_result EQUAL 0 AND EXISTS "${_morvex_python_real}")
            set(Python3_EXECUTABLE "${_morvex_python_real}" CACHE FILEPATH "Python interpreter")
        endif()
    endif()
endif()
