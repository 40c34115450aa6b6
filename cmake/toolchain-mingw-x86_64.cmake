# Cross build for 64-bit Windows with Debian's MinGW-w64, run under 64-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(MORVEX_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

# Debian's wine64 package puts the 64-bit loader in /usr/lib/wine; /usr/bin/wine prefers the
# 32-bit one whenever wine32 is installed too.
find_program(MORVEX_WINE64 NAMES wine64 HINTS /usr/lib/wine)
if(MORVEX_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${MORVEX_WINE64}")
else()
    message(WARNING "wine64 not found: the Windows programs build, but ctest cannot run them")
endif()
