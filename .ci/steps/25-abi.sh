#!/usr/bin/env bash
# The ABI of libmorvex.so against the committed baseline cmake/abi/libmorvex.abi (the functions
# of morvex.h: the nine of 2.0.0.1 and the names of positions and values): a function removed or
# changed in name, type or parameters fails; functions added beside them pass. The baseline is
# regenerated, when a change of the guarded interface is meant or a function is added to
# morvex.h, from a build like the one below with
#   abidw --no-corpus-path --short-locs --no-comp-dir-path --exported-interfaces-only \
#       --suppressions cmake/abi/morvex_h.suppr build/abi/libmorvex.so
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install cmake g++ make abigail-tools

# The types of the parameters come from the debugging information.
rm -rf build/abi
cmake -S . -B build/abi -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVEX_BUILD_TESTS=OFF \
    -DMORVEX_BUILD_EXAMPLES=OFF -DMORVEX_BUILD_CLI=OFF -DMORVEX_BUILD_PYTHON=OFF \
    -DMORVEX_INSTALL=OFF
cmake --build build/abi -j2 --target morvex

# abidiff's status is a set of bits: 1 error, 2 usage error, 4 an ABI change, 8 an incompatible
# change. Added functions set none of them under --no-added-syms.
status=0
abidiff --no-added-syms cmake/abi/libmorvex.abi build/abi/libmorvex.so || status=$?
if [ "$status" -ne 0 ]; then
    echo "25-abi: the guarded functions changed (abidiff status $status)" >&2
    exit 1
fi
echo "25-abi: the functions of morvex.h are unchanged"
