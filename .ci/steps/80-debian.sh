#!/usr/bin/env bash
# The Debian packages: made with `--target deb`, judged by lintian (no error; every warning left
# must be explained in docs/packaging.md), installed with apt-get, used as a Debian user would
# (the command, its manual page, its completion in an interactive bash, C programs built through
# pkg-config and find_package, the Python module with /usr/bin/python3 and as pip sees it), and
# purged again.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh

ci_install cmake g++ make pkg-config dpkg-dev lintian bash-completion man-db python3 python3-pip \
    zlib1g-dev liblzma-dev

packages=(libmorvex2 libmorvex-dev morvex python3-morvex)
for package in "${packages[@]}"; do
    if [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == *"ok installed" ]]; then
        echo "80-debian: $package is installed already; remove it first" >&2
        exit 1
    fi
done

[ -f build/release/CMakeCache.txt ] || cmake --preset release
rm -rf build/release/packages
cmake --build build/release --target deb
debs=(build/release/packages/*.deb)
[ ${#debs[@]} -eq ${#packages[@]} ] || { echo "80-debian: ${#debs[@]} packages made" >&2; exit 1; }

# lintian as a plain user where there is one (it warns when run as root).
report=$(lintian --fail-on error --display-info --pedantic "${debs[@]}" 2>&1 |
    grep -v "^running with root privileges" || true)
[ -z "$report" ] || printf '%s\n' "$report"
if grep -q "^E: " <<<"$report"; then
    echo "80-debian: lintian reports errors" >&2
    exit 1
fi
unexplained=0
while read -r tag; do
    if ! grep -q "\`$tag\`" docs/packaging.md; then
        echo "80-debian: lintian warning $tag is not explained in docs/packaging.md" >&2
        unexplained=1
    fi
done < <(sed -n 's/^W: [^:]*: \([^ ]*\).*/\1/p' <<<"$report" | sort -u)
[ "$unexplained" -eq 0 ] || exit 1

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
work=$(mktemp -d)
purge() {
    $sudo apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "${packages[@]}" >/dev/null || true
    rm -rf "$work"
}
trap purge EXIT
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${debs[@]/#/./}" >/dev/null

fail() {
    echo "80-debian: $*" >&2
    exit 1
}
# Everything below runs as a user would: from a directory outside the source tree, with no
# setting that points at it.
source_dir=$PWD
cd "$work"
unset MORVEX_LIBRARY PYTHONPATH LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

[ "$(command -v morvex)" = /usr/bin/morvex ] || fail "morvex is not /usr/bin/morvex"
/usr/bin/morvex --version
[ "$(echo NNFS1-----A---- | morvex)" = NFS1A ] || fail "the installed command translates wrongly"

if grep -rqs "^path-exclude=/usr/share/man" /etc/dpkg/dpkg.cfg.d; then
    echo "80-debian: this machine does not install manual pages; man morvex not tried"
else
    page=$(MANPAGER=cat MANWIDTH=80 man morvex 2>&1) || fail "man morvex failed: $page"
    [[ $(tr -s ' ' <<<"$page") == *"morvex - translate Czech"* ]] || fail "man morvex shows: $page"
    echo "ok: man morvex"
fi

# The completion as an interactive login shell loads it: bash-completion from /etc/profile, the
# command's file on demand at the first TAB after "morvex".
completions=$(env -i HOME="$work" PATH=/usr/bin:/bin TERM=dumb bash -il -c '
    complete -p -D >/dev/null || exit 3
    _completion_loader morvex
    registered=$(complete -p morvex) || exit 4
    function=$(sed -n "s/.* -F \([^ ]*\) .*/\1/p" <<<"$registered")
    COMP_LINE="morvex --unk"; COMP_POINT=${#COMP_LINE}
    COMP_WORDS=(morvex --unk); COMP_CWORD=1
    "$function" morvex --unk morvex
    printf "%s\n" "${COMPREPLY[@]}"' 2>/dev/null) || fail "no completion loaded for morvex"
# Every option the command has that begins so, and nothing else.
wanted=$(morvex --help | grep -o -- "--unk[a-z-]*" | sort -u)
[ -n "$wanted" ] && [ "$(sort -u <<<"$completions")" = "$wanted" ] ||
    fail "morvex --unk<TAB> offers: $completions; the command has: $wanted"
echo "ok: morvex --unk<TAB> offers" $completions

expected="NNFS1-----A----: NFS1A NFSXA NFXXA
CBP2: Cn-P2---------- Cn--2----------
rows 1872, version $(morvex --version | awk '{ print $NF; exit }')"
# shellcheck disable=SC2046  # the flags are meant to split into words
cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$source_dir/tests/install/consumer.c" \
    -o pkg-config-consumer $(pkg-config --cflags --libs morvex)
[ "$(./pkg-config-consumer)" = "$expected" ] || fail "the pkg-config consumer printed otherwise"
echo "ok: a C program built with pkg-config --cflags --libs morvex"
cmake -S "$source_dir/tests/install/find_package" -B find_package >find_package.log ||
    { cat find_package.log; fail "find_package(morvex) failed"; }
cmake --build find_package >>find_package.log || { cat find_package.log; fail "consumers"; }
for program in my_program my_cpp_program; do
    [ "$(find_package/$program)" = "$expected" ] || fail "$program printed otherwise"
done
[ "$(find_package/consumer_cxx11)" = NFS1A ] || fail "consumer_cxx11 printed otherwise"
echo "ok: C and C++ programs built with find_package(morvex)"

/usr/bin/python3 -c '
import morvex, morvex._library as library
assert morvex.__file__.startswith("/usr/lib/python3/dist-packages/"), morvex.__file__
assert morvex.to_compact("NNFS1-----A----") == "NFS1A"
print("ok: import morvex from", morvex.__file__, "over", library.library()._name)'

# Python's packaging tools see the package at the version dpkg installed, and leave its files to
# dpkg: pip refuses to uninstall it, and past the refusal finds nothing it may remove (the
# dist-info lists no files).
version=$(dpkg-query -W -f='${Version}' python3-morvex)
seen=$(/usr/bin/python3 -c '
import importlib.metadata as m
assert m.distribution("morvex").files is None, "the dist-info has a RECORD"
print(m.version("morvex"))') || fail "importlib.metadata does not find morvex"
[ "$seen" = "$version" ] || fail "importlib.metadata gives morvex $seen, python3-morvex is $version"
shown=$(/usr/bin/python3 -m pip show morvex 2>&1) || fail "pip show morvex: $shown"
grep -qx "Version: $version" <<<"$shown" || fail "pip show morvex: $shown"
/usr/bin/python3 -m pip uninstall -y morvex >/dev/null 2>&1 &&
    fail "pip uninstall morvex went ahead"
/usr/bin/python3 -m pip uninstall -y --break-system-packages morvex >/dev/null 2>&1 || true
changed=$(dpkg --verify python3-morvex 2>&1) || true
[ -z "$changed" ] || fail "pip uninstall --break-system-packages morvex changed: $changed"
echo "ok: importlib.metadata and pip show see morvex $version; pip uninstall leaves it to dpkg"

printf '# text = Malá kočka\n1\tMalá\tmalý\tADJ\tAAFS1----1A----\t_\t_\t_\t_\t_\n' >in.conllu
printf '2\tkočka\tkočka\tNOUN\tNNFS1-----A----\t_\t_\t_\t_\t_\n' >>in.conllu
printf '3\t.\t.\tPUNCT\tVpFS----R-AA---\t_\t_\t_\t_\t_\n\n' >>in.conllu
status=0
morvex --conllu in.conllu >command.out 2>command.err || status=$?
python_status=0
/usr/bin/python3 -m morvex --conllu in.conllu >python.out 2>python.err || python_status=$?
cmp command.out python.out || fail "python3 -m morvex --conllu wrote other bytes than morvex"
cmp command.err python.err || fail "python3 -m morvex --conllu said other things than morvex"
[ "$status" = "$python_status" ] || fail "exit status $python_status, the command's $status"
echo "ok: python3 -m morvex --conllu gives the command's bytes and status"

cd "$source_dir"
trap - EXIT
purge
for package in "${packages[@]}"; do
    if [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == *" installed" ]]; then
        fail "$package is still installed"
    fi
done
[ ! -e /usr/lib/python3/dist-packages/morvex ] || fail "the Python module's directory is left"
for left in /usr/lib/python3/dist-packages/morvex-*.dist-info; do
    [ ! -e "$left" ] || fail "$left is left"
done
echo "80-debian: the packages installed, worked and were purged"
