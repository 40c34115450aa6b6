#!/usr/bin/env bash
# Times the JavaScript package's converter in node beside the native command at -j 1, on the
# treebank in ../shared/data repeated to 10 million lines (bench/corpora.sh), both writing to
# /dev/null: streamed a mebibyte at a time (read into the converter's memory; or read and fed as
# copies), and one convert() of the file read whole (bench/js_convert.mjs).
#
#   bench/js.sh [COMMAND [PACKAGE]]   (default: build/release/cli/morvex, build/wasm/js/src/index.js)
#   LINES=1000000 RUNS=3 bench/js.sh  a smaller, quicker run
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/corpora.sh

command=$(realpath "${1:-build/release/cli/morvex}")
package=$(realpath "${2:-build/wasm/js/src/index.js}")
lines=${LINES:-10000000}
runs=${RUNS:-5}
command -v hyperfine >/dev/null || { echo "needs hyperfine (apt-get install hyperfine)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_corpora "$work" "$lines"
corpus=$work/corpus.conllu

# Both must give the same bytes before their times mean anything.
"$command" -q -j 1 --conllu "$corpus" | sha256sum > "$work/native.sum"
for mode in "" --copy --whole; do
    # shellcheck disable=SC2086
    node bench/js_convert.mjs "$package" "$corpus" $mode --conllu 2>/dev/null | sha256sum > "$work/js.sum"
    cmp "$work/native.sum" "$work/js.sum"
done

for options in "--conllu" "--conllu --misc Compact --all"; do
    hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/times.json" \
        "$command -q -j 1 $options $corpus" \
        "node bench/js_convert.mjs $package $corpus $options" \
        "node bench/js_convert.mjs $package $corpus --copy $options" \
        "node bench/js_convert.mjs $package $corpus --whole $options" \
        --output /dev/null >&2
    # convert() alone, the file read already: the best of three.
    for _ in 1 2 3; do
        # shellcheck disable=SC2086
        node bench/js_convert.mjs "$package" "$corpus" --whole $options 2>&1 >/dev/null |
            sed -n 's/^convert: //p'
    done > "$work/convert.txt"
    python3 - "$work/times.json" "$work/convert.txt" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
native = results[0]["mean"]
for r in results:
    name = " ".join(part.split("/")[-1] for part in r["command"].split())
    print("%-66s %6.3f s  %.2fx the command" % (name[:66], r["mean"], r["mean"] / native))
alone = min(float(line.split()[0]) for line in open(sys.argv[2]))
print("%-66s %6.3f s  %.2fx the command" % ("convert() alone, the file in memory", alone, alone / native))
PY
done
