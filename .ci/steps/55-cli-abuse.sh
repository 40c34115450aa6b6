#!/usr/bin/env bash
# The morvex command under abuse: huge lines, NUL bytes, random bytes, a flood of unknown tags, a
# closed pipe, files that cannot be read, cut compressed input and a full disk. In each case: no
# crash, no line lost, a clear message and the documented exit status (0 every line converted,
# however many tags were unknown; 2 a file that cannot be read or a write error). Peak memory is
# printed for the largest inputs.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/lib.sh
ci_install cmake g++ make python3 time coreutils gzip xz-utils \
    zlib1g-dev liblzma-dev

build=build/abuse
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMORVEX_BUILD_TESTS=OFF -DMORVEX_BUILD_EXAMPLES=OFF
cmake --build "$build" -j2 --target morvex_cli
morvex="$PWD/$build/cli/morvex"
work="$PWD/$build/work"
mkdir -p "$work"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
newlines() { tr -cd '\n' < "$1" | wc -c; }

# Runs the command with stdin from $1, output to $work/out and $work/err; sets $status. A status
# of 128 or more is a death by signal.
run() {
    local input=$1
    shift
    set +e
    timeout 120 "$morvex" "$@" < "$input" > "$work/out" 2> "$work/err"
    status=$?
    set -e
    if [ "$status" -ge 124 ]; then fail "$* died or hung (status $status)"; fi
}

expect_status() { [ "$status" -eq "$1" ] || fail "$2: status $status, expected $1"; }
expect_err() { grep -q -- "$1" "$work/err" || fail "$2: no message matching '$1' in: $(head -c 300 "$work/err")"; }
expect_same_lines() {
    [ "$(newlines "$1")" -eq "$(newlines "$work/out")" ] ||
        fail "$2: $(newlines "$1") lines in, $(newlines "$work/out") out"
}

# Peak resident memory in MB of the command reading standard input from the pipe of $1.
peak_rss() {
    local generator=$1
    shift
    bash -c "$generator" | /usr/bin/time -v "$morvex" "$@" 2> "$work/time" > /dev/null || true
    echo $(($(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time") / 1024))
}

echo "--- a 100 MB line"
head -c 100000000 /dev/zero | tr '\0' 'N' > "$work/long"
echo >> "$work/long"
echo "NNFS1-----A----" >> "$work/long"
run "$work/long"
expect_status 0 "100 MB line"
[ "$(cat "$work/out")" = "$(printf '?\nNFS1A')" ] || fail "100 MB line: output $(head -c 100 "$work/out")"
expect_err '(100000000 bytes)' "100 MB line"
echo "peak RSS, 100 MB line: $(peak_rss "cat '$work/long'") MB"
# --explain keeps only the start of a line whose end is still to come: a line longer than a tag
# is no tag. So the 100 MB line is explained (as an unknown tag) in less address space than it.
set +e
(ulimit -v 60000; exec "$morvex" --explain < "$work/long") > "$work/out" 2> "$work/err"
status=$?
set -e
expect_status 0 "--explain, 100 MB line, ulimit -v 60000"
expect_err '^morvex: -:1: unknown tag "N*\.\.\." (100000000 bytes)$' "--explain, 100 MB line"
[ "$(head -n 1 "$work/out")" = "" ] && [ "$(grep -c . "$work/out")" -eq 15 ] ||
    fail "--explain, 100 MB line: output $(head -c 100 "$work/out")"
echo "peak RSS, --explain of a 100 MB line: $(peak_rss "cat '$work/long'" --explain) MB"

echo "--- only NUL bytes"
head -c 1000000 /dev/zero > "$work/nul"
run "$work/nul"
expect_status 0 "NUL bytes"
[ "$(cat "$work/out")" = "?" ] || fail "NUL bytes: output $(head -c 100 "$work/out" | od -c | head -2)"
expect_err 'no compact tag for "\\x00\\x00' "NUL bytes"

echo "--- random bytes"
python3 -c 'import random, sys; sys.stdout.buffer.write(random.Random(7).randbytes(20 << 20))' > "$work/random"
run "$work/random" --max-errors=3
expect_status 0 "random bytes"
expect_same_lines "$work/random" "random bytes"
[ "$(wc -l < "$work/err")" -le 4 ] || fail "random bytes: $(wc -l < "$work/err") message lines with --max-errors=3"

echo "--- 1,000,000 lines of unknown tags"
# All distinct, so the converter's cache of answers and its list of unknown tags fill up; a known
# tag after every thousandth must still come out translated.
awk 'BEGIN { for (i = 1; i <= 1000000; ++i) { print "UNKNOWN" i; if (i % 1000 == 0) print "NNFS1-----A----" } }' \
    > "$work/unknown"
run "$work/unknown" --max-errors=5
expect_status 0 "unknown tags"
expect_same_lines "$work/unknown" "unknown tags"
[ "$(grep -c '^?$' "$work/out")" -eq 1000000 ] || fail "unknown tags: not every unknown tag is marked"
[ "$(grep -c '^NFS1A$' "$work/out")" -eq 1000 ] || fail "unknown tags: a known tag among them is lost"
[ "$(wc -l < "$work/err")" -eq 6 ] || fail "unknown tags: $(wc -l < "$work/err") message lines, expected 5 + 1"
expect_err '999995 more unknown tags not shown' "unknown tags"
echo "peak RSS, 1,000,000 distinct unknown tags: $(peak_rss "cat '$work/unknown'" --max-errors=5) MB"

echo "--- --unknown-list past a million distinct unknown tags"
# Past the bound of distinct tags remembered the count is a lower bound and says so; with
# --unknown-kept raised every one of them is listed.
awk 'BEGIN { for (i = 1; i <= 1100000; ++i) print "U" i }' > "$work/distinct"
run "$work/distinct" -q --unknown-list "$work/list"
expect_status 0 "1,100,000 distinct unknown tags"
expect_err ': at least [0-9]* further distinct unknown tags were counted but not kept' \
    "1,100,000 distinct unknown tags"
run "$work/distinct" -q --unknown-kept 2000000 --unknown-list "$work/list"
expect_status 0 "--unknown-kept 2000000"
[ "$(wc -l < "$work/list")" -eq 1100000 ] || fail "--unknown-kept 2000000: $(wc -l < "$work/list") tags listed"
[ ! -s "$work/err" ] || fail "--unknown-kept 2000000: said $(head -c 300 "$work/err")"

echo "--- --unknown-list replacing a list keeps its permissions"
printf 'foo\n' > "$work/one"
printf 'old\n' > "$work/kept-list"
chmod 640 "$work/kept-list"
run "$work/one" -q --unknown-list "$work/kept-list"
expect_status 0 "--unknown-list over a list of mode 640"
[ "$(stat -c %a "$work/kept-list")" = 640 ] ||
    fail "--unknown-list over a list of mode 640: mode $(stat -c %a "$work/kept-list")"
grep -q '^1	foo	' "$work/kept-list" || fail "--unknown-list over a list of mode 640: not replaced"

echo "--- standard descriptors closed"
# A descriptor closed by the caller stays closed to the command: reading or writing it fails as
# it does without --unknown-list, and the list, opened later, never takes its number. A write
# error leaves the old list.
printf 'NNFS1-----A----\nzz\n' > "$work/small"
list_is() {
    [ "$(cat "$work/fd-list")" = "$1" ] || fail "$2: list $(head -c 200 "$work/fd-list")"
}
list_is_clean() { list_is "$(printf '1\tzz\t%s:2' "$1")" "$2"; }
printf 'old\n' > "$work/fd-list"
set +e
"$morvex" -q --unknown-list "$work/fd-list" "$work/small" >&- 2> "$work/err"
status=$?
set -e
expect_status 2 "standard output closed"
[ "$(cat "$work/err")" = "morvex: write error: Bad file descriptor" ] ||
    fail "standard output closed: said $(head -c 300 "$work/err")"
list_is old "standard output closed"
set +e
"$morvex" --unknown-list "$work/fd-list" "$work/small" 2>&- > "$work/out"
status=$?
set -e
expect_status 0 "standard error closed"
[ "$(cat "$work/out")" = "$(printf 'NFS1A\n?')" ] || fail "standard error closed: output $(head -c 100 "$work/out")"
list_is_clean "$work/small" "standard error closed"
set +e
"$morvex" -q --unknown-list "$work/fd-list" <&- > "$work/out" 2> "$work/err"
status=$?
set -e
expect_status 2 "standard input closed"
[ "$(cat "$work/err")" = "morvex: -: read error: Bad file descriptor" ] ||
    fail "standard input closed: said $(head -c 300 "$work/err")"
[ ! -s "$work/fd-list" ] || fail "standard input closed: list $(head -c 200 "$work/fd-list")"
printf 'old\n' > "$work/fd-list"
set +e
"$morvex" -q --unknown-list "$work/fd-list" "$work/small" <&- >&- 2>&-
status=$?
set -e
expect_status 2 "all three closed"
list_is old "all three closed"
# Named by a path, directly or through a link, a closed descriptor is as closed: the /dev/null
# that holds its number is not read as an empty input, nor written as the list.
ln -sfn /proc/self/fd/0 "$work/fd0-link"
for named in /dev/stdin /proc/self/fd/0 /proc/thread-self/fd/0 /dev/fd/0 "$work/fd0-link"; do
    set +e
    "$morvex" -q "$work/small" "$named" <&- > "$work/out" 2> "$work/err"
    status=$?
    set -e
    expect_status 2 "$named with standard input closed"
    [ "$(cat "$work/err")" = "morvex: $named: Bad file descriptor" ] ||
        fail "$named with standard input closed: said $(head -c 300 "$work/err")"
    [ "$(cat "$work/out")" = "$(printf 'NFS1A\n?')" ] ||
        fail "$named with standard input closed: output $(head -c 100 "$work/out")"
done
set +e
"$morvex" -q --unknown-list "$work/fd0-link" "$work/small" <&- > "$work/out" 2> "$work/err"
status=$?
set -e
expect_status 2 "a list naming the closed standard input"
[ "$(cat "$work/err")" = "morvex: $work/fd0-link: Bad file descriptor" ] ||
    fail "a list naming the closed standard input: said $(head -c 300 "$work/err")"
[ -L "$work/fd0-link" ] || fail "a list naming the closed standard input: the link was replaced"

echo "--- a closed pipe"
# As for cat: SIGPIPE ends the command silently; with SIGPIPE ignored the failed write does.
{ yes NNFS1-----A---- || true; } | head -n 5000000 > "$work/known"
for sigpipe in default ignored; do
    set +e
    if [ "$sigpipe" = default ]; then
        first=$(timeout 60 "$morvex" --unknown-list "$work/pipe-list" "$work/known" 2> "$work/err" | head -1)
        codes=("${PIPESTATUS[@]}")
        expected=141
    else
        first=$(trap '' PIPE; timeout 60 "$morvex" --unknown-list "$work/pipe-list" "$work/known" 2> "$work/err" | head -1)
        codes=("${PIPESTATUS[@]}")
        expected=2
    fi
    set -e
    [ "$first" = "NFS1A" ] || fail "closed pipe ($sigpipe SIGPIPE): first line '$first'"
    [ "${codes[0]}" -eq "$expected" ] ||
        fail "closed pipe ($sigpipe SIGPIPE): status ${codes[0]}, expected $expected"
    [ ! -s "$work/err" ] || fail "closed pipe ($sigpipe SIGPIPE): said $(head -c 300 "$work/err")"
    # The --unknown-list file half written is gone.
    ! ls -a "$work" | grep -q 'pipe-list' || fail "closed pipe ($sigpipe SIGPIPE): left $(ls -a "$work" | grep pipe-list)"
done

echo "--- compressed input, whole, cut and broken"
# The first $1 lines of the output are those of the whole input's output: what was decoded
# before the fault is written.
expect_start() {
    cmp -s <(head -n "$1" "$work/out") <(head -n "$1" "$work/expected") ||
        fail "$2: the first $1 lines are not those of the whole input"
}
"$morvex" "$work/known" > "$work/expected"
gzip -c "$work/known" > "$work/known.gz"
xz -T2 -c "$work/known" > "$work/known.xz"
for kind in gz xz; do
    run "$work/known.$kind"
    expect_status 0 "$kind input"
    expect_same_lines "$work/known" "$kind input"
    head -c $(($(stat -c %s "$work/known.$kind") / 2)) "$work/known.$kind" > "$work/cut.$kind"
    run "$work/cut.$kind"
    expect_status 2 "cut $kind input"
    expect_err "read error: unexpected end of" "cut $kind input"
    expect_start 1000000 "cut $kind input"
    # A byte broken in the middle: what was decoded before it is written, then the error.
    python3 -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[len(d) // 2] ^= 0x55; sys.stdout.buffer.write(d)' \
        "$work/known.$kind" > "$work/broken.$kind"
    run "$work/broken.$kind"
    expect_status 2 "broken $kind input"
    expect_err "read error: corrupt .* data" "broken $kind input"
    expect_start 1000000 "broken $kind input"
done

echo "--- little memory with -j 2"
# However little address space there is, a failure to get memory or a thread is a message and
# status 2, never an abort; the lines written up to then are those of the whole output (the
# last one may be cut where the input stopped).
for limit in $(seq 15000 5000 100000); do
    set +e
    (ulimit -v "$limit"; exec "$morvex" -q -j 2 "$work/known") > "$work/out" 2> "$work/err"
    status=$?
    set -e
    case $status in
        0) cmp -s "$work/out" "$work/expected" || fail "ulimit -v $limit: status 0, output differs" ;;
        2) [ -s "$work/err" ] || fail "ulimit -v $limit: status 2 without a message" ;;
        *) fail "ulimit -v $limit: status $status: $(head -c 300 "$work/err")" ;;
    esac
    if grep -q terminate "$work/err"; then fail "ulimit -v $limit: $(head -c 300 "$work/err")"; fi
    lines=$(($(newlines "$work/out") - 1))
    if [ "$lines" -gt 0 ]; then
        cmp -s <(head -n "$lines" "$work/out") <(head -n "$lines" "$work/expected") ||
            fail "ulimit -v $limit: the output is not that of the whole input"
    fi
done

echo "--- little memory with -j 2, two files"
# Reading ahead that cannot be had is no read error: the file is read without it. What is written
# is whole lines of the whole output, and no file is said to be unreadable for want of memory.
cat "$work/expected" <(printf 'NFS1A\n') > "$work/expected-two"
printf 'NNFS1-----A----\n' > "$work/one"
for limit in $(seq 15000 5000 100000); do
    set +e
    (ulimit -v "$limit"; exec "$morvex" -q -j 2 "$work/known" "$work/one") > "$work/out" 2> "$work/err"
    status=$?
    set -e
    case $status in
        0) cmp -s "$work/out" "$work/expected-two" || fail "ulimit -v $limit, two files: status 0, output differs" ;;
        2) [ -s "$work/err" ] || fail "ulimit -v $limit, two files: status 2 without a message" ;;
        *) fail "ulimit -v $limit, two files: status $status: $(head -c 300 "$work/err")" ;;
    esac
    if grep -q 'read error' "$work/err"; then fail "ulimit -v $limit, two files: $(head -c 300 "$work/err")"; fi
    if [ -s "$work/out" ] && [ "$(tail -c 1 "$work/out" | od -An -c | tr -d ' ')" != '\n' ]; then
        fail "ulimit -v $limit, two files: the output ends inside a line"
    fi
    cmp -s "$work/out" <(head -c "$(stat -c %s "$work/out")" "$work/expected-two") ||
        fail "ulimit -v $limit, two files: the output is not that of the whole input"
done

echo "--- files that cannot be read among readable ones"
printf 'NNFS1-----A----\n' > "$work/a"
printf 'Cn-P2----------\n' > "$work/b"
mkdir -p "$work/a-directory"
set +e
"$morvex" "$work/a" "$work/missing" "$work/a-directory" "$work/b" > "$work/out" 2> "$work/err"
status=$?
set -e
expect_status 2 "unreadable files"
[ "$(cat "$work/out")" = "$(printf 'NFS1A\nCBP2')" ] || fail "unreadable files: output $(cat "$work/out")"
expect_err "missing: No such file or directory" "unreadable files"
expect_err "a-directory: .*Is a directory" "unreadable files"

echo "--- a full disk"
set +e
"$morvex" "$work/a" > /dev/full 2> "$work/err"
status=$?
set -e
expect_status 2 "full disk"
expect_err 'write error: No space left on device' "full disk"

echo "--- a file that may grow no more"
# Output to a regular file is written by a thread of its own: a write that fails there is still
# said, with status 2, and every byte before it is written.
for jobs in 1 3; do
    set +e
    (trap '' XFSZ; ulimit -f 1000; exec "$morvex" -j "$jobs" "$work/known") > "$work/out" 2> "$work/err"
    status=$?
    set -e
    expect_status 2 "ulimit -f, -j $jobs"
    expect_err 'write error: File too large' "ulimit -f, -j $jobs"
    [ "$(stat -c %s "$work/out")" -eq 1024000 ] || fail "ulimit -f, -j $jobs: $(stat -c %s "$work/out") bytes written"
    cmp -s "$work/out" <(head -c 1024000 "$work/expected") || fail "ulimit -f, -j $jobs: not the output's first bytes"
done

echo "--- memory over 1 GB of input"
echo "peak RSS, 1 GB of tags: $(peak_rss "yes NNFS1-----A---- | head -c 1000000000") MB"
echo "peak RSS, 1 GB of random bytes: $(peak_rss "python3 -c 'import random, sys; r = random.Random(3); w = sys.stdout.buffer.write; [w(r.randbytes(1 << 20)) for _ in range(1000)]'") MB"

[ "$failures" -eq 0 ] || { echo "$failures abuse check(s) failed" >&2; exit 1; }
echo "abuse checks passed"
