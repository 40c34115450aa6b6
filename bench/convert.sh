#!/usr/bin/env bash
# Times the corpus converter against cut on the treebank in ../shared/data, side by side in one
# run: a CoNLL-U corpus of 10 million lines (the treebank repeated) and a vertical corpus made from
# it (word, lemma, tag: cut -f2,3,5). The converter is driven by bench/convert_driver.cpp (files
# in, output to standard output), and the previous command can be timed beside it.
#
#   bench/convert.sh [DRIVER]            (default: build/release/bench/morvex_convert_driver)
#   OLD=path/to/old/morvex bench/convert.sh    also times an earlier morvex command
#   JOBS="1 6" bench/convert.sh          times the converter with each number of threads
#   LINES=1000000 RUNS=3 bench/convert.sh      a smaller, quicker run
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/corpora.sh

driver=$(realpath "${1:-build/release/bench/morvex_convert_driver}")
lines=${LINES:-10000000}
runs=${RUNS:-5}
jobs=${JOBS:-1}
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 2; }
[ -x "$driver" ] || { echo "no driver at $driver: build with -DMORVEX_BUILD_BENCHMARKS=ON" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_corpora "$work" "$lines"

commands=("cut -f3 $work/corpus.vert" "cut -f5 $work/corpus.conllu")
for j in $jobs; do
    commands+=("$driver --jobs $j --field 3 $work/corpus.vert"
               "$driver --jobs $j --conllu $work/corpus.conllu")
done
if [ -n "${OLD:-}" ]; then
    commands+=("$OLD --field 3 $work/corpus.vert" "$OLD --conllu $work/corpus.conllu")
fi
# Unknown tags make the old command exit 1, by design.
hyperfine -N --runs "$runs" --warmup 1 --ignore-failure --export-json "$work/times.json" \
    "${commands[@]}" >&2

python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
mean = {r["command"]: r["mean"] for r in results}
cut3 = next(t for c, t in mean.items() if c.startswith("cut -f3"))
cut5 = next(t for c, t in mean.items() if c.startswith("cut -f5"))
for command, t in mean.items():
    if command.startswith("cut"):
        continue
    base = cut3 if "--field 3" in command else cut5
    name = " ".join(part.split("/")[-1] for part in command.split())
    print("%-60s %6.3f s  %.2fx cut" % (name[:60], t, t / base))
PY
