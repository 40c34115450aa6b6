#!/usr/bin/env bash
# Installs the library into a temporary prefix and builds two consumer programs against it, one
# through find_package and one through pkg-config, after moving the installed tree. The build is
# configured for /usr, so the library goes to Debian's multiarch directory there; the ctest test
# install.consumers covers the default /usr/local layout.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install cmake g++ make pkg-config binutils zlib1g-dev liblzma-dev

rm -rf build/install
cmake -S . -B build/install -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DMORVEX_BUILD_TESTS=OFF -DMORVEX_BUILD_EXAMPLES=OFF
cmake --build build/install -j2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash tests/install/check_install.sh build/install "$work/check" Release
