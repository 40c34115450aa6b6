#!/usr/bin/env bash
# The bash completion of morvex, sourced in bash as bash-completion loads it: options by prefix,
# the values of --unknown, file names, and nothing offered for a number.
set -u
source "$1"
failures=0
checks=0

# Completes the words given (the last is the one being typed) and compares the offers.
expect() {
    local want=$1
    shift
    COMP_WORDS=(morvex "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _morvex
    local got="${COMPREPLY[*]}"
    checks=$((checks + 1))
    if [ "$got" != "$want" ]; then
        echo "FAIL: morvex $* -> '$got', expected '$want'"
        failures=$((failures + 1))
    fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch corpus.vert compact.vert

expect "--stats" --sta
expect "--unknown --unknown-list --unknown-kept" --unk
expect "--misc --mark --max-errors" --m
expect "empty error" --unknown e
expect "keep" --unknown = k
expect "keep empty mark error" --unknown =
expect "en cs" --language =
expect "corpus.vert" --conllu cor
expect "compact.vert corpus.vert" -q c
expect "corpus.vert" --unknown-list cor
expect "" --field c
expect "" -j c

echo "$checks completions checked, $failures failed"
[ "$failures" -eq 0 ] && [ "$checks" -gt 0 ]
