#!/usr/bin/env bash
# The whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer, then under
# ThreadSanitizer (which is where the threaded tests, ctest -R Threads, matter most). Every test
# runs: the Python tests load the sanitized library into the interpreter with the sanitizer's
# runtime preloaded, and the install consumers are built with the same sanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
ci_install cmake g++ make pkg-config libgtest-dev libgmock-dev binutils python3

for preset in asan tsan; do
    rm -rf "build/$preset"
    echo "--- $preset"
    cmake --workflow --preset "$preset"
    # A test left out of a sanitizer build would go unnoticed: the same suite as the release build.
    for name in python.test_api python.test_main install.consumers; do
        ctest --test-dir "build/$preset" -N -R "^$name\$" | grep -q "Total Tests: 1" ||
            { echo "$preset: test $name is missing" >&2; exit 1; }
    done
done

threads=$(ctest --test-dir build/tsan -N -R Threads | sed -n 's/^Total Tests: //p')
echo "ThreadSanitizer ran ${threads:-0} threaded tests (ctest -R Threads) among the whole suite"
