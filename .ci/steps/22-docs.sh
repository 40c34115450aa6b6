#!/usr/bin/env bash
# Every code block of the README and of docs/ against the release build that .ci/run made:
# sessions run, programs compile and run, the CMake lines build a consumer. Lists each block run
# and each one marked as not runnable here, with the reason.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install cmake g++ make pkg-config python3 python3-venv

[ -x build/release/cli/morvex ] || cmake --workflow --preset release
python3 docs/check_snippets.py --build build/release -v README.md docs/*.md
