#!/usr/bin/env bash
# Every fuzz harness under libFuzzer, starting from its seeds and the corpus kept in fuzz/corpus:
# the translator and the converter for MORVEX_FUZZ_SECONDS each (default 120), then the converter
# again on long lines only (inputs up to 4 MiB, lines past the converter's 256 KiB blocks) for
# MORVEX_FUZZ_LONG_SECONDS (default 90). A failing input is left in build/fuzz-ci/artifacts and
# fails the step; what the runs found stays in build/fuzz-ci/corpus, which a CI machine removes
# once the step has passed (see docs/hardening.md, also for growing the kept corpus).
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
ci_install cmake make clang libclang-rt-14-dev

build=build/fuzz-ci
seconds=${MORVEX_FUZZ_SECONDS:-120}
long_seconds=${MORVEX_FUZZ_LONG_SECONDS:-90}
rm -rf "$build"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DMORVEX_BUILD_TESTS=OFF -DMORVEX_BUILD_EXAMPLES=OFF -DMORVEX_BUILD_CLI=OFF \
    -DMORVEX_BUILD_FUZZERS=ON
cmake --build "$build" -j"$(nproc)" --target morvex_fuzz_translator morvex_fuzz_convert \
    morvex_make_translator_seeds morvex_make_convert_seeds

mkdir -p "$build/artifacts"
fuzz() {  # harness, seconds, corpus directories, then further libFuzzer options
    local harness=$1 time=$2 work=$3
    shift 3
    echo "--- fuzz $harness for ${time}s $*"
    "$build/fuzz/morvex_fuzz_$harness" -max_total_time="$time" -timeout=60 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$harness-" "$@" \
        "$work" "fuzz/corpus/$harness"
}

for harness in translator convert; do
    work="$build/corpus/$harness"
    mkdir -p "$work"
    "$build/fuzz/morvex_make_${harness}_seeds" "$work"
    fuzz "$harness" "$seconds" "$work"
done

# Long lines: the long-line seeds, whose header repeats a line to megabytes, and inputs of their own
# up to 4 MiB.
long="$build/corpus/convert-long"
mkdir -p "$long"
cp "$build/corpus/convert"/long-* "$long/"
fuzz convert "$long_seconds" "$long" -max_len=4194304 -len_control=0
echo "fuzz: no failing input"
