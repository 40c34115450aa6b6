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

threads=$(ctest --test-dir build/tsan -N -R Threads | sed -n 's/^Total Tests: //p')
echo "ThreadSanitizer ran ${threads:-0} threaded tests (ctest -R Threads) among the whole suite"
