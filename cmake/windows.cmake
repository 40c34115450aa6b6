# The Windows build: morvex.dll with its own entry point, the export list at fixed ordinals and
# the version record. Included from the top level right after the morvex target.

# The DLL and every program in one directory, the first place the loader looks.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bin")

# Programs that link the objects themselves (the tests) call the functions directly, not
# through the DLL's import table.
target_compile_definitions(morvex_objects INTERFACE MORVEX_STATIC)

add_library(morvex_dll_entry OBJECT src/platform/dll_main.cpp)
morvex_warnings(morvex_dll_entry)

configure_file(cmake/morvex.rc.in "${PROJECT_BINARY_DIR}/morvex.rc" @ONLY)
target_sources(morvex PRIVATE
    $<TARGET_OBJECTS:morvex_dll_entry>
    src/engine/morvex.def
    "${PROJECT_BINARY_DIR}/morvex.rc")
set_target_properties(morvex PROPERTIES
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
if(MINGW)
    # Only the module-definition file decides what is exported, not the run-time libraries
    # linked in statically.
    target_link_options(morvex PRIVATE "LINKER:--exclude-all-symbols")
    # The static run-time libraries carry their debug information; a release DLL drops it, and
    # so does the release command (cli/).
    set(MORVEX_RELEASE_STRIP "$<$<CONFIG:Release,MinSizeRel>:LINKER:--strip-all>")
    target_link_options(morvex PRIVATE ${MORVEX_RELEASE_STRIP})
endif()

if(MORVEX_BUILD_TESTS AND CMAKE_CROSSCOMPILING)
    # No GoogleTest for the target is installed: build it here from the sources Debian ships.
    set(MORVEX_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")
    if(NOT EXISTS "${MORVEX_GTEST_SOURCE_DIR}/CMakeLists.txt")
        message(FATAL_ERROR "No GoogleTest sources at ${MORVEX_GTEST_SOURCE_DIR}")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory("${MORVEX_GTEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest"
        EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
    # Lets find_package(GTest) in tests/ take the targets above.
    file(WRITE "${PROJECT_BINARY_DIR}/gtest-in-tree/GTestConfig.cmake"
        "# GoogleTest is built in this tree: GTest::gtest and GTest::gtest_main exist already.\n")
    set(GTest_DIR "${PROJECT_BINARY_DIR}/gtest-in-tree" CACHE PATH "" FORCE)
endif()

if(MORVEX_BUILD_TESTS AND CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine")
    # One private Wine prefix and one server for a whole ctest run. ctest reads this file before
    # it reads the tests (and before test discovery runs the programs); the wine.stop test at
    # the end of the run ends the server.
    set(MORVEX_WINEPREFIX "${PROJECT_BINARY_DIR}/wineprefix")
    get_filename_component(_wine_dir "${CMAKE_CROSSCOMPILING_EMULATOR}" DIRECTORY)
    find_program(MORVEX_WINESERVER wineserver HINTS "${_wine_dir}" REQUIRED)
    # A 32-bit build runs in a 32-bit prefix, a 64-bit one in a 64-bit prefix.
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(MORVEX_WINEARCH win64)
    else()
        set(MORVEX_WINEARCH win32)
    endif()
    configure_file(cmake/wine_session.cmake.in "${PROJECT_BINARY_DIR}/wine_session.cmake" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY
        TEST_INCLUDE_FILES "${PROJECT_BINARY_DIR}/wine_session.cmake")
    cmake_language(DEFER CALL morvex_wine_tests)
endif()

# Called deferred at the end of the top level, when every directory has added its tests. Every
# test of the build runs before wine.stop, which ends the shared Wine server: the tests known now
# through DEPENDS, the ones that discovery adds at ctest time through the wine fixture (set by an
# include file that ctest reads after the discovered tests of each directory).
function(morvex_wine_tests)
    set(all_tests "")
    set(include_file "${PROJECT_BINARY_DIR}/wine_fixture.cmake")
    set(directories "${PROJECT_SOURCE_DIR}")
    while(directories)
        list(POP_FRONT directories directory)
        get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${subdirectories})
        get_property(tests DIRECTORY "${directory}" PROPERTY TESTS)
        list(APPEND all_tests ${tests})
        set_property(DIRECTORY "${directory}" APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
    endwhile()
    add_test(NAME wine.stop COMMAND "${MORVEX_WINESERVER}" -k)
    set_tests_properties(wine.stop PROPERTIES
        FIXTURES_CLEANUP wine
        DEPENDS "${all_tests}"
        ENVIRONMENT "WINEPREFIX=${MORVEX_WINEPREFIX}")
    file(WRITE "${include_file}" [=[
# Read by ctest after the discovered tests of a directory: each list of them needs the Wine server.
get_cmake_property(_morvex_variables VARIABLES)
foreach(_morvex_variable IN LISTS _morvex_variables)
    if(_morvex_variable MATCHES "_TESTS$")
        set(_morvex_tests ${${_morvex_variable}})
        if(_morvex_tests)
            set_tests_properties(${_morvex_tests} PROPERTIES FIXTURES_REQUIRED wine)
        endif()
    endif()
endforeach()
]=])
endfunction()

# Called deferred at the end of a test directory: its tests need the Wine server, so a run of any
# of them alone still ends with wine.stop.
function(morvex_wine_fixture_here)
    get_property(tests DIRECTORY PROPERTY TESTS)
    if(tests)
        set_property(TEST ${tests} APPEND PROPERTY FIXTURES_REQUIRED wine)
    endif()
endfunction()
