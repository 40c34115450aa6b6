#!/usr/bin/env bash
# The whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer, then under
# ThreadSanitizer (which is where the threaded tests, ctest -R Threads, matter most).
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
ci_install cmake g++ make libgtest-dev libgmock-dev binutils python3

for preset in asan tsan; do
    rm -rf "build/$preset"
    echo "--- $preset"
    cmake --workflow --preset "$preset"
done

threads=$(ctest --test-dir build/tsan -N -R Threads | sed -n 's/^Total Tests: //p')
echo "ThreadSanitizer ran ${threads:-0} threaded tests (ctest -R Threads) among the whole suite"
