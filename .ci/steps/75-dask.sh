#!/usr/bin/env bash
# morvex.distributed on a real cluster: a `dask scheduler` and two `dask worker` processes on
# 127.0.0.1, all three run by the venv's Python with the wheel installed (Debian's dask seen
# through --system-site-packages) and without MORVEX_LIBRARY or PYTHONPATH. The package's
# distributed tests run against that scheduler and against a LocalCluster, and the shell
# command's output files are compared with the command's byte for byte.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install cmake g++ make python3 python3-venv python3-pip python3-distributed

py=/usr/bin/python3
root="$PWD"
work="$root/build/ci-dask"
rm -rf "$work"
mkdir -p "$work"

cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DMORVEX_BUILD_TESTS=OFF \
    -DMORVEX_BUILD_EXAMPLES=OFF -DPython3_EXECUTABLE="$py"
cmake --build "$work/build" -j2 --target morvex_cli wheel
command="$work/build/cli/morvex"
"$py" -m venv --system-site-packages "$work/venv"
timeout 300 "$work/venv/bin/python" -m pip install -q --no-index \
    "$(ls "$work"/build/python/morvex-*-py3-none-*.whl)"
python="$work/venv/bin/python"
clean=(env -u MORVEX_LIBRARY -u PYTHONPATH)

port=$("$py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
address="tcp://127.0.0.1:$port"
pids=()
stop_cluster() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_cluster EXIT
(cd "$work" && exec "${clean[@]}" "$python" -m dask scheduler --host 127.0.0.1 --port "$port" \
    --no-dashboard >"$work/scheduler.log" 2>&1) &
pids+=($!)
for n in 1 2; do
    (cd "$work" && exec "${clean[@]}" "$python" -m dask worker "$address" --nthreads 2 \
        --no-dashboard --name "worker-$n" >"$work/worker-$n.log" 2>&1) &
    pids+=($!)
done
timeout 120 "${clean[@]}" "$python" -c "
import sys
from distributed import Client
with Client(sys.argv[1], timeout=60) as client:
    client.wait_for_workers(2, timeout=60)
    print('workers:', len(client.scheduler_info()['workers']))
" "$address"

echo "--- the distributed tests: on the two workers, then on a LocalCluster"
(cd bindings/python/tests &&
    timeout 600 "${clean[@]}" MORVEX_SCHEDULER="$address" MORVEX_COMMAND="$command" \
        "$python" -m unittest -v test_distributed &&
    timeout 600 "${clean[@]}" MORVEX_COMMAND="$command" "$python" -m unittest -v test_distributed)

echo "--- python -m morvex.distributed against the command, file by file"
"$py" - "$work/in" <<'PY'
import gzip, os, random, sys
out = sys.argv[1]
os.makedirs(out)
rng = random.Random(1)
tags = ["NNFS1-----A----", "RR--2----------", "Cn-P2----------", "VB-S---3P-AA---", "JUNK", "_",
        "NN", "AAFS1----1A----"]
lines = []
for n in range(60000):
    if n % 25 == 0:
        lines.append("# sent_id = %d" % n if n % 50 else "")
    else:
        lines.append("%d\tw\tl\tX\t%s\t_\t0\troot\t_\t_" % (n % 25, rng.choice(tags)))
text = "\n".join(lines).encode()
open(os.path.join(out, "a.conllu"), "wb").write(b"\xef\xbb\xbf" + text + b"\n")
open(os.path.join(out, "b.conllu"), "wb").write(text.replace(b"\n", b"\r\n", 500))
open(os.path.join(out, "c.conllu.gz"), "wb").write(gzip.compress(text))
# CoNLL-U Plus: the first line places XPOS and MISC for every range.
plus = [line.split("\t") for line in lines]
plus = ["\t".join([f[0], f[1], f[4], f[9]]) if len(f) == 10 else f[0] for f in plus]
open(os.path.join(out, "d.conllup"), "wb").write(
    ("# global.columns = ID FORM XPOS MISC\n" + "\n".join(plus) + "\n").encode())
PY
for options in "--conllu" "--conllu --all --unknown=keep" "--conllu --misc=Compact"; do
    rm -rf "$work/out"
    # shellcheck disable=SC2086
    timeout 600 "${clean[@]}" "$python" -m morvex.distributed --scheduler "$address" \
        --chunk-bytes 65536 --max-errors 0 $options --out "$work/out" \
        "$work/in/a.conllu" "$work/in/b.conllu" "$work/in/c.conllu.gz" "$work/in/d.conllup"
    for name in a.conllu b.conllu c.conllu d.conllup; do
        source_file="$work/in/$name"
        [ -e "$source_file" ] || source_file="$source_file.gz"
        # shellcheck disable=SC2086
        "$command" --quiet $options "$source_file" | cmp - "$work/out/$name"
    done
    echo "same bytes as the command: $options"
done
echo "dask: ok"
