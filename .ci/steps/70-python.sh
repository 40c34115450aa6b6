#!/usr/bin/env bash
# The Python package as users get it on a fresh Debian machine, each way running the package's
# test suite and the command's golden cases against the installed copy: the wheel with the
# library inside (`cmake --build --target wheel`, `pip install --no-index` into a fresh venv, no
# MORVEX_LIBRARY), `pip install ./bindings/python` with a Python that has no `wheel` package, and
# `cmake --install` beside the library with no pip at all.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install cmake g++ make python3 python3-venv python3-pip

py=/usr/bin/python3
root="$PWD"
work="$root/build/ci-python"
rm -rf "$work"
mkdir -p "$work"

# The library, the command, the wheel, and the package installed beside the library into a
# staging prefix.
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DMORVEX_BUILD_TESTS=OFF \
    -DMORVEX_BUILD_EXAMPLES=OFF -DMORVEX_INSTALL_PYTHON=ON -DPython3_EXECUTABLE="$py"
cmake --build "$work/build" -j2
cmake --build "$work/build" --target wheel
cmake --install "$work/build" --prefix "$work/prefix"
site="$work/prefix/$(sed -n 's/^MORVEX_PYTHON_INSTALL_DIR:STRING=//p' "$work/build/CMakeCache.txt")"
command="$work/build/cli/morvex"
wheel=$(ls "$work"/build/python/morvex-*-py3-none-*.whl)
case "$wheel" in *-py3-none-any.whl) echo "the wheel has no platform tag: $wheel"; exit 1 ;; esac

run_suite() {  # python, then environment assignments
    local python="$1"
    shift
    (cd bindings/python/tests &&
        timeout 600 env -u MORVEX_LIBRARY -u PYTHONPATH "$@" MORVEX_COMMAND="$command" \
            MORVEX_WALKS="$root/tests/data/walks.tsv" \
            "$python" -m unittest -q test_api test_main test_convert test_distributed test_wheel)
}

run_cases() {  # python, then environment assignments: the golden cases through python -m morvex
    local python="$1"
    shift
    timeout 600 env -u MORVEX_LIBRARY -u PYTHONPATH "$@" \
        "$py" tests/cli/run_cases.py cases tests/cli/cases.txt --without sigpipe-kept \
            -- "$python" -m morvex
}

echo "--- the wheel, into a fresh venv: the library comes with it"
"$py" -m venv "$work/wheel-venv"
timeout 300 "$work/wheel-venv/bin/python" -m pip install -q --no-index "$wheel"
answer=$(cd / && env -u MORVEX_LIBRARY "$work/wheel-venv/bin/python" -m morvex <<<"NNFS1-----A----")
test "$answer" = NFS1A
run_suite "$work/wheel-venv/bin/python"
run_cases "$work/wheel-venv/bin/python"

echo "--- pip install ./bindings/python, offline, with no wheel package"
"$py" -m venv "$work/source-venv"
if "$work/source-venv/bin/python" -c "import wheel" 2>/dev/null; then
    "$work/source-venv/bin/python" -m pip uninstall -q -y wheel
fi
timeout 300 "$work/source-venv/bin/python" -m pip install -q --no-index ./bindings/python
library="$work/prefix/lib/libmorvex.so.2"
test "$(cd / && MORVEX_LIBRARY="$library" "$work/source-venv/bin/python" -c \
    'import morvex; print(morvex.compact_tags("NNFS1-----A----"))')" = "['NFS1A', 'NFSXA', 'NFXXA']"
run_suite "$work/source-venv/bin/python" MORVEX_LIBRARY="$library"

echo "--- cmake --install: the package finds the library beside it"
answer=$(cd / && env -u MORVEX_LIBRARY PYTHONPATH="$site" "$py" -m morvex <<<"NNFS1-----A----")
test "$answer" = NFS1A
run_suite "$py" PYTHONPATH="$site"
run_cases "$py" PYTHONPATH="$site"
echo "python: ok"
