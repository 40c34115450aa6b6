#!/usr/bin/env bash
# Times the morvex command against cut -f3 on a generated vertical corpus of 10 million token
# lines (word, lemma, tag): tags are the table's own positional tags drawn with a skewed (Zipf)
# frequency, plus 1% unknown ones. Prints both ratios.
#
#   bench/cli.sh [path/to/morvex]      (default: build/release/cli/morvex)
#   LINES=1000000 RUNS=3 bench/cli.sh  (a smaller, quicker run)
set -euo pipefail
cd "$(dirname "$0")/.."

morvex=$(realpath "${1:-build/release/cli/morvex}")
lines=${LINES:-10000000}
runs=${RUNS:-5}
if ! command -v hyperfine >/dev/null; then
    echo "bench/cli.sh needs hyperfine (apt-get install hyperfine)" >&2
    exit 2
fi
[ -x "$morvex" ] || { echo "no morvex command at $morvex: build it first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$morvex" --list | cut -f2 > "$work/tags"
python3 - "$work/tags" "$work/corpus.vert" "$lines" <<'PY'
import random, sys
tags_file, out_file, lines = sys.argv[1], sys.argv[2], int(sys.argv[3])
tags = [t for t in open(tags_file).read().split("\n") if t]
rng = random.Random(20261222)
rng.shuffle(tags)
weights = [1.0 / (rank + 1) for rank in range(len(tags))]
unknown = ["".join(rng.choice("abcdefghXYZ0-") for _ in range(15)) for _ in range(200)]
words = ["w%d" % i for i in range(5000)]
chunk = 1_000_000
with open(out_file, "w") as out:
    done = 0
    while done < lines:
        n = min(chunk, lines - done)
        picked = rng.choices(tags, weights, k=n)
        rows = []
        for tag in picked:
            if rng.random() < 0.01:
                tag = rng.choice(unknown)
            w = rng.choice(words)
            rows.append("%s\t%s\t%s\n" % (w, w.upper(), tag))
        out.write("".join(rows))
        done += n
PY
echo "corpus: $lines lines, $(du -h "$work/corpus.vert" | cut -f1)"

# morvex exits 1 here by design (1% of the tags are unknown), so failures are ignored.
nice hyperfine --runs "$runs" --warmup 1 --ignore-failure --export-json "$work/times.json" \
    "cut -f3 $work/corpus.vert" \
    "$morvex --field 3 $work/corpus.vert" \
    "$morvex --all --field 3 $work/corpus.vert"

python3 - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
cut, field, all_ = (r["mean"] for r in results)
print("morvex --field 3       / cut -f3: %.2fx (target 1.2x)" % (field / cut))
print("morvex --all --field 3 / cut -f3: %.2fx (target 1.5x)" % (all_ / cut))
PY
