#!/usr/bin/env bash
# Times the morvex command with -j 1 and more threads on the treebank in ../shared/data repeated
# to 10 million lines, CoNLL-U and vertical (see bench/corpora.sh). Before timing, every -j gives
# its output, and its messages and --stats, once more and they are compared byte for byte with
# those of -j 1, its output both to a file and through a pipe; any difference stops the run.
# Prints each time and its speed-up over -j 1.
#
#   bench/jobs.sh [path/to/morvex]     (default: build/release/cli/morvex)
#   JOBS="1 2 4 6 0" bench/jobs.sh     the numbers of threads (default: 1 2 4 6 and 0, all cores)
#   LINES=1000000 RUNS=3 bench/jobs.sh a smaller, quicker run
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/corpora.sh

morvex=$(realpath "${1:-build/release/cli/morvex}")
lines=${LINES:-10000000}
runs=${RUNS:-5}
jobs=${JOBS:-1 2 4 6 0}
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 2; }
[ -x "$morvex" ] || { echo "no morvex command at $morvex: build it first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_corpora "$work" "$lines"

layouts=("--conllu:corpus.conllu" "-f3:corpus.vert")
for layout in "${layouts[@]}"; do
    option=${layout%%:*} file=$work/${layout#*:}
    "$morvex" -j 1 --stats "$option" "$file" > "$work/want.out" 2> "$work/want.err"
    for j in $jobs; do
        "$morvex" -j "$j" --stats "$option" "$file" > "$work/got.out" 2> "$work/got.err"
        cmp -s "$work/want.out" "$work/got.out" && cmp -s "$work/want.err" "$work/got.err" ||
            { echo "-j $j $option: not the bytes of -j 1" >&2; exit 1; }
        "$morvex" -j "$j" --stats "$option" "$file" 2> "$work/got.err" | cat > "$work/got.out"
        cmp -s "$work/want.out" "$work/got.out" && cmp -s "$work/want.err" "$work/got.err" ||
            { echo "-j $j $option, piped: not the bytes of -j 1" >&2; exit 1; }
    done
done
echo "every -j gave the output, messages and --stats of -j 1, to a file and through a pipe"

commands=()
for layout in "${layouts[@]}"; do
    for j in $jobs; do
        commands+=("$morvex -q -j $j ${layout%%:*} $work/${layout#*:}")
    done
done
hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/times.json" "${commands[@]}" >&2

python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
one = {}
for r in results:
    words = r["command"].split()
    jobs, layout = words[3], words[4]
    if jobs == "1":
        one[layout] = r["mean"]
for r in results:
    words = r["command"].split()
    jobs, layout = words[3], words[4]
    print("morvex -j %-3s %-8s %6.3f s  %.2fx -j 1" % (jobs, layout, r["mean"],
                                                    one[layout] / r["mean"]))
PY
