#!/usr/bin/env bash
# The 64-bit Windows DLL and command: cross-built with x86-64 MinGW-w64, warnings as errors, the
# tests run under 64-bit Wine, and the DLL's export table and version record compared with the
# 32-bit DLL's (built by 30-windows.sh, or here when that build is missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install cmake make libgtest-dev libz-mingw-w64-dev \
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    wine64 python3-pefile

export CFLAGS="${CFLAGS:-} -Werror"
export CXXFLAGS="${CXXFLAGS:-} -Werror"
rm -rf build/windows-x64
trap 'WINEPREFIX="$PWD/build/windows-x64/wineprefix" /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
timeout 900 cmake --workflow --preset windows-x64
x86_64-w64-mingw32-objdump -p build/windows-x64/bin/morvex.dll | grep "DLL Name"
ls -l build/windows-x64/bin/morvex.dll build/windows-x64/bin/morvex.exe

if [ ! -f build/windows/bin/morvex.dll ]; then
    ci_install g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
    cmake --preset windows -DMORVEX_BUILD_TESTS=OFF >/dev/null
    cmake --build --preset windows --target morvex
fi
/usr/bin/python3 cmake/check_pe.py --same build/windows/bin/morvex.dll build/windows-x64/bin/morvex.dll
