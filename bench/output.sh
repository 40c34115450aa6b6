#!/usr/bin/env bash
# Times the morvex command where users send its output, at -j 1 on the treebank in ../shared/data
# repeated to 10 million lines (see bench/corpora.sh): to /dev/null, through a pipe
# (`| cat > /dev/null`), and into a file on tmpfs beside `cat F > OUT`. The commands take turns,
# run after run, and the medians are compared: piped against /dev/null (goal at most 1.25x), the
# file against cat (goal at most 1.15x). Before timing, the piped and file outputs are checked
# byte for byte against the output to a file of a plain `-j 1` run through `cat`.
#
#   bench/output.sh [path/to/morvex]          (default: build/release/cli/morvex)
#   LINES=1000000 RUNS=5 bench/output.sh      a smaller, quicker run
#   TMPFS=/run/user/1000 bench/output.sh      where OUT goes (default /dev/shm; must be tmpfs)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/corpora.sh

morvex=$(realpath "${1:-build/release/cli/morvex}")
lines=${LINES:-10000000}
runs=${RUNS:-11}
tmpfs=${TMPFS:-/dev/shm}
[ -x "$morvex" ] || { echo "no morvex command at $morvex: build it first" >&2; exit 2; }
[ "$(stat -f -c %T "$tmpfs")" = tmpfs ] || { echo "$tmpfs is no tmpfs: set TMPFS" >&2; exit 2; }

work=$(mktemp -d)
out=$(mktemp -d "$tmpfs/morvex-bench.XXXXXX")
trap 'rm -rf "$work" "$out"' EXIT
make_corpora "$work" "$lines"

for layout in --conllu:corpus.conllu -f3:corpus.vert; do
    option=${layout%%:*} file=$work/${layout#*:}
    "$morvex" -q "$option" "$file" | cat > "$work/want"
    "$morvex" -q "$option" "$file" > "$out/got"
    cmp -s "$work/want" "$out/got" || { echo "$option: a file is not the bytes of a pipe" >&2; exit 1; }
done
echo "piped and file output: the same bytes"

python3 - "$morvex" "$work/corpus.conllu" "$out/OUT" "$runs" <<'PY'
import statistics, subprocess, sys, time
morvex, corpus, target, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
commands = {
    "null": f"{morvex} -q --conllu {corpus} > /dev/null",
    "piped": f"{morvex} -q --conllu {corpus} | cat > /dev/null",
    "file": f"{morvex} -q --conllu {corpus} > {target}",
    "cat": f"cat {corpus} > {target}",
}
times = {name: [] for name in commands}
for run in range(runs + 1):
    for name, command in commands.items():
        start = time.perf_counter()
        subprocess.run(["bash", "-c", command], check=True)
        if run > 0:  # the first round warms the caches
            times[name].append(time.perf_counter() - start)
median = {name: statistics.median(t) for name, t in times.items()}
for name, command in commands.items():
    print("%-6s %7.3f s  %s" % (name, median[name], command))
print("piped / null: %.2fx (goal at most 1.25x)" % (median["piped"] / median["null"]))
print("file / cat:   %.2fx (goal at most 1.15x)" % (median["file"] / median["cat"]))
PY
