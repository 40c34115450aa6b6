#!/usr/bin/env bash
# The whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer, then under
# ThreadSanitizer (which is where the threaded tests, ctest -R Threads, matter most). Every test
# runs: the Python tests load the sanitized library into the interpreter with the sanitizer's
# runtime preloaded, and the install consumers are built with the same sanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
ci_install cmake g++ make pkg-config libgtest-dev libgmock-dev binutils python3 zlib1g-dev liblzma-dev

# The snippet checks (docs.*) are left out of sanitizer builds on purpose: the programs and
# interpreters they run cannot load a sanitized library.
test_names() {
    ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p' | grep -v '^docs\.' | sort
}

# A Debug build keeps C++ library symbols that -O1 inlines away; the dynamic symbol table must
# still be the export list alone (the sanitizer builds below run the same check as a test).
rm -rf build/debug
cmake -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug -DMORVEX_BUILD_TESTS=OFF \
    -DMORVEX_BUILD_EXAMPLES=OFF -DMORVEX_BUILD_CLI=OFF -DMORVEX_BUILD_PYTHON=OFF \
    -DMORVEX_INSTALL=OFF
cmake --build build/debug -j2 --target morvex
cmake -DLIBRARY=build/debug/libmorvex.so -DDEF=src/engine/morvex.def \
    -P cmake/check_symbols.cmake

for preset in asan tsan; do
    rm -rf "build/$preset"
    echo "--- $preset"
    cmake --workflow --preset "$preset"
    # A test left out of a sanitizer build would go unnoticed: the same tests as the release build.
    if [ -d build/release ]; then
        diff <(test_names build/release) <(test_names "build/$preset") ||
            { echo "$preset: not the release build's tests (< release, > $preset)" >&2; exit 1; }
    fi
done

for preset in asan tsan; do
    ctest --test-dir "build/$preset" -N -R '^symbols\.exported_exactly$' | grep -q 'Total Tests: 1' ||
        { echo "$preset: no symbols.exported_exactly test" >&2; exit 1; }
done

threads=$(ctest --test-dir build/tsan -N -R Threads | sed -n 's/^Total Tests: //p')
echo "ThreadSanitizer ran ${threads:-0} threaded tests (ctest -R Threads) among the whole suite"
