#!/usr/bin/env bash
# Fails when a program or library carries an RPATH or RUNPATH element that the loader would take
# relative to the current directory: an empty element, or a relative path other than one starting
# with $ORIGIN. Such an element lets a library planted where the program is run be loaded.
#   check_runpath.sh FILE...
set -euo pipefail

checked=0
bad=0
for file in "$@"; do
    while IFS= read -r paths; do
        IFS=: read -r -a elements <<<"$paths"
        # A trailing ':' leaves no element after it in the array: count the separators instead.
        separators=${paths//[^:]/}
        if [ ${#elements[@]} -ne $((${#separators} + 1)) ] || [ -z "$paths" ]; then
            echo "$file: empty element in [$paths]" >&2
            bad=1
        fi
        for element in "${elements[@]}"; do
            case "$element" in
                /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
                *)
                    echo "$file: '$element' in [$paths] is relative to the current directory" >&2
                    bad=1
                    ;;
            esac
        done
    done < <(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*: \[\(.*\)\]$/\2/p')
    checked=$((checked + 1))
done
[ "$checked" -gt 0 ] || { echo "check_runpath: no file checked" >&2; exit 1; }
[ "$bad" -eq 0 ] || exit 1
echo "check_runpath: $checked files, no element relative to the current directory"
