#!/usr/bin/env bash
# The same build and tests with clang, warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/../.."
rm -rf build/clang
CC=clang CXX=clang++ cmake -S . -B build/clang -DCMAKE_BUILD_TYPE=Release -DMORVEX_BUILD_TESTS=ON
cmake --build build/clang -j4
ctest --test-dir build/clang --output-on-failure -j2
