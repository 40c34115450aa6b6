#!/usr/bin/env bash
# Makes the Debian packages libmorvex2, libmorvex-dev, morvex and python3-morvex from this source
# tree, the way debhelper would: a build configured for /usr with Debian's compiler flags, one
# staged tree per package from the CMake install components, stripped programs, compressed
# manual page and changelog, dependencies found by dpkg-shlibdeps, a symbols file made from the
# export list, and dpkg-gencontrol and dpkg-deb for the rest.
#   make_debs.sh SOURCE_DIR WORK_DIR OUT_DIR VERSION SYMBOLS [CMAKE_ARGS...]
# WORK_DIR is emptied first; the .deb files go into OUT_DIR. SYMBOLS is libmorvex2's symbols file
# as the build wrote it from the export list (cmake/deb.cmake).
set -euo pipefail

source_dir=$(cd "$1" && pwd)
work=$2
out=$3
version=$4
symbols=$(cd "$(dirname "$5")" && pwd)/$(basename "$5")
shift 5

fail() {
    echo "make_debs: $*" >&2
    exit 1
}

case "$work" in
    "" | / ) fail "refusing to use '$work' as the work directory" ;;
esac
for tool in dpkg-architecture dpkg-buildflags dpkg-shlibdeps dpkg-gensymbols dpkg-gencontrol \
            dpkg-deb; do
    command -v "$tool" >/dev/null || fail "$tool not found (it comes with dpkg-dev)"
done

packaging=$source_dir/cmake/debian
# The packages take their version from the changelog, which must have an entry for this one.
changelog_version=$(dpkg-parsechangelog -l "$packaging/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
    fail "cmake/debian/changelog begins with version $changelog_version, not $version: add an entry"

multiarch=$(dpkg-architecture -q DEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch

rm -rf "$work"
mkdir -p "$work/debian" "$out"
work=$(cd "$work" && pwd)
out=$(cd "$out" && pwd)
cp "$packaging/control" "$packaging/changelog" "$packaging/copyright" "$work/debian/"
cd "$work"

# Debian's flags, hardening included; flags given by the caller's environment go after them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(cd "$source_dir" && dpkg-buildflags --get CPPFLAGS) $(cd "$source_dir" && dpkg-buildflags --get CFLAGS)"
cxxflags="$(cd "$source_dir" && dpkg-buildflags --get CPPFLAGS) $(cd "$source_dir" && dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$source_dir" -B build "$@" \
    -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_FLAGS="$cflags ${CFLAGS:-}" \
    -DCMAKE_CXX_FLAGS="$cxxflags ${CXXFLAGS:-}" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags ${LDFLAGS:-}" \
    -DCMAKE_SHARED_LINKER_FLAGS="$ldflags ${LDFLAGS:-}" \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" \
    -DCMAKE_SKIP_RPATH=ON \
    -DMORVEX_BUILD_TESTS=OFF -DMORVEX_BUILD_EXAMPLES=OFF -DMORVEX_BUILD_BENCHMARKS=OFF \
    -DMORVEX_BUILD_FUZZERS=OFF -DMORVEX_BUILD_PYTHON=OFF -DMORVEX_BUILD_CLI=ON \
    -DMORVEX_INSTALL_PYTHON=ON -DMORVEX_PYTHON_INSTALL_DIR=lib/python3/dist-packages \
    -DMORVEX_INSTALL_LICENSE_FILE=share/doc/libmorvex-dev/copyright \
    >configure.log || { cat configure.log; fail "configuring failed"; }
cmake --build build -j "$(nproc)" >build.log || { cat build.log; fail "building failed"; }

stage() {
    local package=$1 component=$2
    DESTDIR="$work/debian/$package" cmake --install build --component "$component" >>install.log
}
stage libmorvex2 morvex_runtime
stage libmorvex-dev morvex_development
stage morvex morvex_command
stage python3-morvex python

# The licence is in each package's copyright file (the CMake package names libmorvex-dev's); the
# Python package uses libmorvex2's library and finds it on the system's library path.
rm -rf "debian/python3-morvex/usr/lib/$multiarch" debian/python3-morvex/usr/lib/python3/dist-packages/morvex/_installed.py
# Beside the module, the wheel's metadata as a dist-info, so that pip and importlib.metadata see
# the package; with no RECORD pip leaves dpkg's files alone.
dist_info=$(python3 "$source_dir/bindings/python/tools/morvex_wheel.py" --installer debian \
    --dist-info debian/python3-morvex/usr/lib/python3/dist-packages) ||
    fail "writing the Python package's dist-info failed"
chmod 644 "$dist_info"/*

for package in libmorvex2 libmorvex-dev morvex python3-morvex; do
    root=debian/$package
    mkdir -p "$root/DEBIAN" "$root/usr/share/doc/$package"
    install -m 644 debian/copyright "$root/usr/share/doc/$package/copyright"
    gzip -9n <debian/changelog >"$root/usr/share/doc/$package/changelog.gz"
    chmod 644 "$root/usr/share/doc/$package/changelog.gz"
done

# Programs and libraries: no debugging information nor build notes, libraries not executable.
find debian/libmorvex2 -type f -name "libmorvex.so.*" -exec chmod 644 {} + \
    -exec strip --remove-section=.comment --remove-section=.note --strip-unneeded {} +
strip --remove-section=.comment --remove-section=.note debian/morvex/usr/bin/morvex
find debian/morvex/usr/share/man -type f -name "*.[0-9]" -exec gzip -9n {} +

# libmorvex2: the symbols file. The library must export exactly the functions of the export list
# (check_symbols.cmake, in both directions); dpkg-gensymbols then checks the file against it.
soname=$(objdump -p "debian/libmorvex2/$libdir/libmorvex.so.2" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libmorvex.so.2 ] || fail "the library's SONAME is '$soname', not libmorvex.so.2"
cmake -DLIBRARY="debian/libmorvex2/$libdir/libmorvex.so.2" \
    -DDEF="$source_dir/src/engine/morvex.def" -P "$source_dir/cmake/check_symbols.cmake" \
    >/dev/null || fail "the library's exports differ from src/engine/morvex.def"
cp "$symbols" debian/libmorvex2.symbols
dpkg-gensymbols -plibmorvex2 -Pdebian/libmorvex2 -v"$version" -c4 \
    -e"debian/libmorvex2/$libdir/libmorvex.so.2" \
    -Idebian/libmorvex2.symbols -Odebian/libmorvex2/DEBIAN/symbols ||
    fail "the library's exports differ from src/engine/morvex.def"
echo "libmorvex 2 libmorvex2 (>= $version)" >debian/libmorvex2/DEBIAN/shlibs
echo "activate-noawait ldconfig" >debian/libmorvex2/DEBIAN/triggers
chmod 644 debian/libmorvex2/DEBIAN/*

install -m 755 "$packaging/python3-morvex.postinst" debian/python3-morvex/DEBIAN/postinst
install -m 755 "$packaging/python3-morvex.prerm" debian/python3-morvex/DEBIAN/prerm

# Dependencies: from the ELF files, for the library and the command (the command's on
# libmorvex2 through the symbols file above); the Python package runs on any Python 3.
dpkg-shlibdeps -Tdebian/libmorvex2.substvars "debian/libmorvex2/$libdir/libmorvex.so.2"
dpkg-shlibdeps -Tdebian/morvex.substvars -l"debian/libmorvex2/$libdir" debian/morvex/usr/bin/morvex
echo "python3:Depends=python3:any" >debian/python3-morvex.substvars
for package in libmorvex2 libmorvex-dev morvex python3-morvex; do
    echo "misc:Depends=" >>"debian/$package.substvars"
    (cd "debian/$package" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum \
        >DEBIAN/md5sums)
    chmod 644 "debian/$package/DEBIAN/md5sums"
    dpkg-gencontrol -p"$package" -P"debian/$package" -T"debian/$package.substvars" \
        -fdebian/files
    dpkg-deb --root-owner-group -Zxz --build "debian/$package" "$out" >/dev/null
done
ls -1 "$out"/*.deb
