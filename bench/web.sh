#!/usr/bin/env bash
# The page with a 100 MB CoNLL-U file (the treebank in ../shared/data repeated, bench/corpora.sh),
# plain and gzip-compressed, converted in Chromium: time and what the worker holds at its peak.
# Needs the page built (cmake --workflow --preset wasm) and the browser test's tooling
# (cd web/tests && npm ci --ignore-scripts).
#
#   bench/web.sh          LINES=12000000 bench/web.sh   (about 1 GB)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/corpora.sh

lines=${LINES:-1200000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_corpora "$work" "$lines"
gzip -1c "$work/corpus.conllu" > "$work/corpus.conllu.gz"
node bench/web_memory.mjs "$work/corpus.conllu" --conllu
node bench/web_memory.mjs "$work/corpus.conllu.gz" --conllu
