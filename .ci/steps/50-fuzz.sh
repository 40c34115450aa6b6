#!/usr/bin/env bash
# Every fuzz harness under libFuzzer for about a minute, starting from its seeds and the committed
# corpus. A failing input is left in build/fuzz-ci/artifacts and fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
ci_install cmake make clang libclang-rt-14-dev

build=build/fuzz-ci
seconds=${MORVEX_FUZZ_SECONDS:-60}
rm -rf "$build"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DMORVEX_BUILD_TESTS=OFF -DMORVEX_BUILD_EXAMPLES=OFF -DMORVEX_BUILD_FUZZERS=ON
cmake --build "$build" -j2

mkdir -p "$build/artifacts"
for harness in translator cli; do
    [ -x "$build/fuzz/morvex_fuzz_$harness" ] || continue
    work="$build/corpus/$harness"
    mkdir -p "$work"
    "$build/fuzz/morvex_make_${harness}_seeds" "$work"
    echo "--- fuzz $harness for ${seconds}s"
    "$build/fuzz/morvex_fuzz_$harness" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$harness-" "$work" "fuzz/corpus/$harness"
done
