#!/usr/bin/env bash
# The Python package as users get it on a fresh Debian machine: `pip install` into a venv (offline:
# setuptools and wheel come from Debian), and `cmake --install` beside the library with no pip at
# all. Each runs the package's test suite against the installed copy.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install cmake g++ make python3 python3-venv python3-pip python3-setuptools python3-wheel

py=/usr/bin/python3
root="$PWD"
work="$root/build/ci-python"
rm -rf "$work"
mkdir -p "$work"

# The library, and the package installed beside it into a staging prefix.
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DMORVEX_BUILD_TESTS=OFF \
    -DMORVEX_BUILD_EXAMPLES=OFF -DMORVEX_INSTALL_PYTHON=ON -DPython3_EXECUTABLE="$py"
cmake --build "$work/build" -j2
cmake --install "$work/build" --prefix "$work/prefix"
site="$work/prefix/$(sed -n 's/^MORVEX_PYTHON_INSTALL_DIR:STRING=//p' "$work/build/CMakeCache.txt")"

run_suite() {  # python, then environment assignments
    local python="$1"
    shift
    (cd bindings/python/tests &&
        timeout 300 env -u MORVEX_LIBRARY -u PYTHONPATH "$@" MORVEX_WALKS="$root/tests/data/walks.tsv" \
            "$python" -m unittest -q test_api test_main)
}

echo "--- cmake --install: the package finds the library beside it"
test "$(cd / && env -u MORVEX_LIBRARY PYTHONPATH="$site" "$py" -m morvex <<<"NNFS1-----A----")" = NFS1A
run_suite "$py" PYTHONPATH="$site"

echo "--- pip install into a venv, offline"
"$py" -m venv --system-site-packages "$work/venv"
timeout 300 "$work/venv/bin/python" -m pip install --no-index --no-build-isolation ./bindings/python
rm -rf bindings/python/build bindings/python/*.egg-info
library="$work/prefix/lib/libmorvex.so.2"
test "$(cd / && MORVEX_LIBRARY="$library" "$work/venv/bin/python" -c \
    'import morvex; print(morvex.compact_tags("NNFS1-----A----"))')" = "['NFS1A', 'NFSXA', 'NFXXA']"
run_suite "$work/venv/bin/python" MORVEX_LIBRARY="$library"
echo "python: ok"
