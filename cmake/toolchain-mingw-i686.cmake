# Cross build for 32-bit Windows with Debian's MinGW-w64, run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MORVEX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

find_program(MORVEX_WINE wine)
if(MORVEX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${MORVEX_WINE}")
else()
    message(WARNING "wine not found: the Windows programs build, but ctest cannot run them")
endif()
