#!/usr/bin/env bash
# The WebAssembly build with Debian's emscripten: the JavaScript package's tests (against the
# command's bytes, live, beside the recorded ones), the package against the command on the shared
# treebank when it is there, and the page in Debian's Chromium.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install cmake make emscripten node-acorn nodejs chromium xz-utils
# Debian's npm, unless the node installed brings its own.
command -v npm >/dev/null || ci_install npm

[ -x build/release/cli/morvex ] || cmake --workflow --preset release
command="$PWD/build/release/cli/morvex"

rm -rf build/wasm
timeout 1200 cmake --workflow --preset wasm
ls -l build/wasm/js/src/morvex_wasm.js

echo "--- the package's tests, beside the command"
MORVEX_COMMAND="$command" MORVEX_JS="$PWD/build/wasm/js/src/index.js" \
    timeout 600 node --test bindings/js/tests/

echo "--- the page in Chromium, driven by puppeteer-core from npm (no browser download)"
(cd web/tests && timeout 600 npm ci --ignore-scripts --no-audit --no-fund)
timeout 300 node --test web/tests/gunzip.test.js
MORVEX_COMMAND="$command" MORVEX_WEB="$PWD/build/wasm/web" \
    MORVEX_SCREENSHOT="$PWD/build/wasm/web-test.png" timeout 600 node --test web/tests/browser.test.js
ls -l build/wasm/web-test.png
echo "the page: $(find build/wasm/web -type f | wc -l) files, $(du -cb $(find build/wasm/web -type f) |
    tail -1 | cut -f1) bytes, $(cat $(find build/wasm/web -type f) | gzip -9 | wc -c) gzipped"

# shared/ lies beside the clone (beside the main clone, for a worktree).
treebank=../shared/data/cs_pud-ud-test.conllu.xz
[ -f "$treebank" ] ||
    treebank=$(git rev-parse --path-format=absolute --git-common-dir)/../../shared/data/cs_pud-ud-test.conllu.xz
if [ -f "$treebank" ]; then
    echo "--- the package and the command on the treebank"
    xz -dc "$treebank" > build/wasm/treebank.conllu
    for options in "--conllu" "--conllu --misc Compact" "--conllu --all" \
        "--conllu --misc Compact --all" "--field 5 --insert --unknown keep"; do
        # shellcheck disable=SC2086
        node bindings/js/tools/compare.js build/wasm/js/src/index.js "$command" \
            build/wasm/treebank.conllu $options
    done
else
    echo "--- no treebank at $treebank: the package was compared on the fixture only"
fi
echo "web: ok"
