#!/usr/bin/env bash
# The Windows DLL and command: cross-built with 32-bit MinGW-w64, warnings as errors, and the
# tests (the command's golden cases among them), export table and version record checked under
# Wine. zlib for the target lets morvex.exe read gzip input; it has no xz reader.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# wine32 is an i386 package; ci_install refreshes the package lists when it has to install.
dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
ci_install cmake make libgtest-dev libz-mingw-w64-dev \
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 \
    wine wine32:i386 python3-pefile

export CFLAGS="${CFLAGS:-} -Werror"
export CXXFLAGS="${CXXFLAGS:-} -Werror"
rm -rf build/windows
# The tests end the Wine server themselves; this covers a run that stops half-way.
trap 'WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k 2>/dev/null || true' EXIT
timeout 900 cmake --workflow --preset windows
i686-w64-mingw32-objdump -p build/windows/bin/morvex.dll | grep "DLL Name"
ls -l build/windows/bin/morvex.dll build/windows/bin/morvex.exe
