# Sourced by the benchmark scripts: make_corpora WORK LINES writes WORK/corpus.conllu, the
# treebank in ../shared/data repeated to LINES lines, and WORK/corpus.vert made from it (word,
# lemma, tag: cut -f2,3,5). DATA names another CoNLL-U treebank (.xz).

make_corpora() {
    local work=$1 lines=$2
    # shared/ lies beside the repository (beside the main clone, for a worktree).
    local data=${DATA:-../shared/data/cs_pud-ud-test.conllu.xz}
    [ -f "$data" ] ||
        data=$(git rev-parse --path-format=absolute --git-common-dir)/../../shared/data/cs_pud-ud-test.conllu.xz
    [ -f "$data" ] || { echo "no treebank at $data: set DATA" >&2; return 2; }
    xz -dc "$data" > "$work/one.conllu"
    python3 - "$work/one.conllu" "$work/corpus.conllu" "$lines" <<'PY'
import sys
source, target, want = sys.argv[1], sys.argv[2], int(sys.argv[3])
lines = open(source, "rb").read().splitlines(keepends=True)
whole, rest = divmod(want, len(lines))
with open(target, "wb") as out:
    block = b"".join(lines)
    for _ in range(whole):
        out.write(block)
    out.write(b"".join(lines[:rest]))
PY
    cut -f2,3,5 "$work/corpus.conllu" > "$work/corpus.vert"
    echo "corpora: $lines lines; $(du -h "$work/corpus.conllu" | cut -f1) CoNLL-U," \
        "$(du -h "$work/corpus.vert" | cut -f1) vertical; $(nproc) cores"
}
