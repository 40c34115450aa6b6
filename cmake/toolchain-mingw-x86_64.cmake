# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model: std::mutex and
# std::thread need it), run under 64-bit Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(MORVEX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVEX_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MORVEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ run-time, libgcc and winpthread go into every image, so neither the DLL nor the
# programs need a MinGW DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 package puts the 64-bit loader in /usr/lib/wine; /usr/bin/wine prefers the
# 32-bit one whenever wine32 is installed too.
find_program(MORVEX_WINE64 NAMES wine64 HINTS /usr/lib/wine)
if(MORVEX_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${MORVEX_WINE64}")
else()
    message(WARNING "wine64 not found: the Windows programs build, but ctest cannot run them")
endif()
