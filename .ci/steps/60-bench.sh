#!/usr/bin/env bash
# Builds the scan benchmark and runs it briefly, so that it keeps compiling and running. The
# timings of a CI machine mean nothing here: nothing is asserted about them.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
ci_install cmake g++ make libbenchmark-dev
rm -rf build/bench
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DMORVEX_BUILD_BENCHMARKS=ON \
    -DMORVEX_BUILD_TESTS=OFF -DMORVEX_BUILD_EXAMPLES=OFF
cmake --build build/bench -j2 --target morvex_scan_bench
build/bench/bench/morvex_scan_bench --benchmark_min_time=0.01
