#!/usr/bin/env bash
# Installs a built morvex into a fresh prefix, checks what was installed, moves the prefix, and
# builds and runs the consumer programs against the moved tree: through find_package and through
# pkg-config. SANITIZE holds the -fsanitize options the library was built with, for the consumers.
#   check_install.sh BUILD_DIR WORK_DIR [CONFIG [CC [CXX [SANITIZE]]]]
set -euo pipefail

build=$1
work=$2
config=${3:-Release}
cc=${4:-cc}
cxx=${5:-c++}
sanitize=${6:-}
here=$(cd "$(dirname "$0")" && pwd)

fail() {
    echo "check_install: $*" >&2
    exit 1
}

case "$work" in
    "" | / ) fail "refusing to use '$work' as the work directory" ;;
esac
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

cmake --install "$build" --config "$config" --prefix "$work/staged" >"$work/install.log"

# The library and its links, found wherever GNUInstallDirs put the library directory.
link=$(find "$work/staged" -name libmorvex.so)
[ -n "$link" ] || fail "libmorvex.so not installed"
libdir=$(dirname "$link")
[ "$(readlink "$libdir/libmorvex.so")" = libmorvex.so.2 ] ||
    fail "libmorvex.so does not link to libmorvex.so.2"
[ "$(readlink "$libdir/libmorvex.so.2")" = libmorvex.so.2.0.0.1 ] ||
    fail "libmorvex.so.2 does not link to libmorvex.so.2.0.0.1"
real=libmorvex.so.2.0.0.1
[ -f "$libdir/$real" ] && [ ! -L "$libdir/$real" ] || fail "$real is not a file"
soname=$(objdump -p "$libdir/$real" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libmorvex.so.2 ] || fail "SONAME is '$soname'"
for file in include/morvex.h include/morvex.hpp include/morvex_convert.h \
            include/morvex_version.h; do
    [ -f "$work/staged/$file" ] || fail "$file not installed"
done
[ -f "$work/staged/share/doc/morvex/LICENSE" ] || fail "share/doc/morvex/LICENSE not installed"
# The command comes with its manual page and bash completion.
if [ -e "$work/staged/bin/morvex" ]; then
    for file in share/man/man1/morvex.1 share/bash-completion/completions/morvex; do
        [ -f "$work/staged/$file" ] || fail "$file not installed beside bin/morvex"
    done
fi
for file in cmake/morvex/morvexConfig.cmake cmake/morvex/morvexConfigVersion.cmake \
            cmake/morvex/morvexTargets.cmake pkgconfig/morvex.pc; do
    [ -f "$libdir/$file" ] || fail "$file not installed beside the library"
done

# The installed programs find the library relative to themselves, never from the current directory.
mapfile -t programs < <(find "$work/staged" -path "*/bin/*" -type f)
bash "$here/check_runpath.sh" "$libdir/$real" "${programs[@]}" >/dev/null ||
    fail "an installed file searches the current directory for libraries"

# Everything below runs against the moved tree.
mv "$work/staged" "$work/prefix"
prefix=$work/prefix
libdir=$prefix/${libdir#"$work/staged/"}

expected="NNFS1-----A----: NFS1A NFSXA NFXXA
CBP2: Cn-P2---------- Cn--2----------
rows 1872, version 2.0.0.1"

run_consumer() {
    local got
    got=$("$@") || fail "$1 failed"
    [ "$got" = "$expected" ] || fail "$1 printed:
$got"
    echo "ok: $1"
}

CFLAGS="${CFLAGS:-} $sanitize" CXXFLAGS="${CXXFLAGS:-} $sanitize" LDFLAGS="${LDFLAGS:-} $sanitize" \
cmake -S "$here/find_package" -B "$work/find_package" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    >"$work/find_package.log"
cmake --build "$work/find_package" >>"$work/find_package.log" ||
    { cat "$work/find_package.log"; fail "find_package consumers did not build"; }
run_consumer "$work/find_package/my_program"
run_consumer "$work/find_package/my_cpp_program"
[ "$("$work/find_package/consumer_cxx11")" = NFS1A ] || fail "consumer_cxx11 failed"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion morvex)" = 2.0.0.1 ] || fail "pkg-config reports another version"
grep -qx "License: MIT" "$libdir/pkgconfig/morvex.pc" || fail "morvex.pc names no licence"
[ "$(cd "$(pkg-config --variable=libdir morvex)" && pwd)" = "$libdir" ] ||
    fail "pkg-config libdir is not in the moved prefix"
mkdir -p "$work/pkg-config"
# shellcheck disable=SC2046,SC2086  # the flags are meant to split into words
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $sanitize "$here/consumer.c" \
    -o "$work/pkg-config/consumer" $(pkg-config --cflags --libs morvex)
LD_LIBRARY_PATH="$libdir" run_consumer "$work/pkg-config/consumer"
