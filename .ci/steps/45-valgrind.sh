#!/usr/bin/env bash
# The test programs under valgrind memcheck: any memory error, or any block definitely or
# indirectly lost at exit, fails the step. The thread test is left to ThreadSanitizer: memcheck runs
# threads one at a time.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
ci_install cmake g++ make libgtest-dev libgmock-dev python3 valgrind zlib1g-dev liblzma-dev

build=build/valgrind
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEX_BUILD_TESTS=ON
cmake --build "$build" -j2

memcheck() {
    echo "--- valgrind $*"
    valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
        --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
        --track-origins=yes --quiet "$@"
}

memcheck "$build/tests/morvex_tests"
memcheck "$build/tests/morvex_api_tests"
memcheck "$build/tests/morvex_platform_test"
# The allocation test replaces operator new and delete itself: keep valgrind from substituting its
# own for them in that program, so the pair stays matched and valgrind still sees every malloc.
memcheck --soname-synonyms=somalloc=nouserintercepts "$build/tests/morvex_alloc_test"
memcheck "$build/tests/morvex_load_test" "$build/libmorvex.so"
for harness in translator convert; do
    [ -x "$build/fuzz/morvex_fuzz_${harness}_replay" ] || continue
    "$build/fuzz/morvex_make_${harness}_seeds" "$build/fuzz/seeds/$harness"
    memcheck "$build/fuzz/morvex_fuzz_${harness}_replay" "$build/fuzz/seeds/$harness" "fuzz/corpus/$harness"
done
if [ -x "$build/cli/morvex" ]; then
    # The command over every positional tag of the table and a few it does not know.
    { "$build/cli/morvex" --list | cut -f2; printf 'unknown\n\n\xff\r\n'; } > "$build/tags.txt"
    memcheck "$build/cli/morvex" --all --stats "$build/tags.txt" > /dev/null || [ $? -eq 1 ]
fi
echo "valgrind: no errors, nothing lost"
