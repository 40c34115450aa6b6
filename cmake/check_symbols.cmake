# Compares the functions that LIBRARY defines in its dynamic symbol table with the exports listed
# in DEF, the module-definition file of the Windows build (src/engine/morvex.def), which is the one
# list of the library's interface. Run as: cmake -DLIBRARY=... -DDEF=... -P check_symbols.cmake
find_program(NM nm REQUIRED)
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(actual "")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
        list(APPEND actual "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT actual)

include("${CMAKE_CURRENT_LIST_DIR}/export_list.cmake")
morvex_read_exports("${DEF}" expected)
list(SORT expected)
if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  actual:   ${actual}")
endif()
message(STATUS "exported symbols: ${actual}")
