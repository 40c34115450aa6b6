#!/usr/bin/env bash
# Every speed goal of the command and the Python package, each the ratio of two runs timed side
# by side in one sitting, on the treebank in ../shared/data repeated to 10 million lines (CoNLL-U,
# and vertical made from it: see bench/corpora.sh). The runs of a goal take turns, round after
# round (the first round warms the caches and is not counted), and their medians are compared:
#   piped      morvex -q --conllu F | cat > /dev/null    against  > /dev/null      at most 1.25x
#   file       morvex -q --conllu F > OUT (tmpfs)         against  cat F > OUT      at most 1.15x
#   all cores  morvex -q -j 0 (both layouts)              against  one process per core over F
#              cut in as many parts (at sentence ends), all at once                at most 1.3x
#   -j 6       morvex -q -j 6 (both layouts)              against  -j 1             at least 4x
#   one thread morvex -q --conllu F > /dev/null           against  cut -f5 F        at most 0.2x
#              morvex -q --field 3 V > /dev/null          against  cut -f3 V        at most 0.25x
#   Python     morvex.convert(data, conllu=True)          against  the command      at most 1.5x
#              (and with out= a buffer of the caller's; beside it, what a fresh bytes of the
#              input's size costs alone, its pages faulted in: a reference row, no goal)
#              morvex.convert_file(F, OUT, conllu=True)   against  the command      at most 1.1x
# Beside -j 6, six processes over the file cut in six parts, against -j 1, show what the machine
# itself gives (a reference row, no goal).
# Before timing, the output of -j 0 and -j 6 is compared byte for byte with that of -j 1
# (bench/jobs.sh checks every -j, piped and to a file). Prints a Markdown table of the medians,
# the ratios and whether each goal is met, and the machine it ran on.
#
#   bench/goals.sh [path/to/morvex]       (default: build/release/cli/morvex)
#   LINES=1000000 RUNS=3 bench/goals.sh   a smaller, quicker run (default 10000000 lines, 7 runs)
#   TMPFS=/run/user/1000 bench/goals.sh   where OUT goes (default /dev/shm; must be tmpfs)
#   ONLY="one,cores" bench/goals.sh       some of the goals: piped file cores jobs one python
# The Python goals need the package (bindings/python) and the library beside the command
# (BUILD/libmorvex.so.2); without them they are left out, saying so.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/corpora.sh

morvex=$(realpath "${1:-build/release/cli/morvex}")
lines=${LINES:-10000000}
runs=${RUNS:-7}
tmpfs=${TMPFS:-/dev/shm}
only=${ONLY:-piped,file,cores,jobs,one,python}
[ -x "$morvex" ] || { echo "no morvex command at $morvex: build it first" >&2; exit 2; }
[ "$(stat -f -c %T "$tmpfs")" = tmpfs ] || { echo "$tmpfs is no tmpfs: set TMPFS" >&2; exit 2; }

work=$(mktemp -d)
out=$(mktemp -d "$tmpfs/morvex-goals.XXXXXX")
trap 'rm -rf "$work" "$out"' EXIT
make_corpora "$work" "$lines" >&2

for layout in --conllu:corpus.conllu -f3:corpus.vert; do
    option=${layout%%:*} file=$work/${layout#*:}
    "$morvex" -q -j 1 "$option" "$file" > "$work/want"
    for j in 0 6; do
        "$morvex" -q -j "$j" "$option" "$file" | cmp -s "$work/want" - ||
            { echo "-j $j $option: not the bytes of -j 1" >&2; exit 1; }
    done
done
rm -f "$work/want"

library=$(dirname "$(dirname "$morvex")")/libmorvex.so.2
MORVEX_LIBRARY=$library PYTHONPATH=$PWD/bindings/python${PYTHONPATH:+:$PYTHONPATH} \
    python3 - "$morvex" "$work" "$out" "$runs" "$only" <<'PY'
import os, platform, statistics, subprocess, sys, time

morvex, work, out, runs, only = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
only = set(only.split(","))
conllu, vert = os.path.join(work, "corpus.conllu"), os.path.join(work, "corpus.vert")
target = os.path.join(out, "OUT")
cores = os.cpu_count() or 1


def cut(path, parts, sentences):
    """Writes `path` in `parts` files of about equal size, cut after a line (after a blank line,
    that is a sentence's end, for CoNLL-U); returns their names."""
    data = open(path, "rb").read()
    names, start = [], 0
    for i in range(parts):
        end = len(data) if i == parts - 1 else len(data) * (i + 1) // parts
        if end < len(data):
            found = data.find(b"\n\n" if sentences else b"\n", end)
            end = len(data) if found < 0 else found + (2 if sentences else 1)
        name = "%s.part%02d" % (path, i)
        with open(name, "wb") as part:
            part.write(data[start:end])
        names.append(name)
        start = end
    return names


def shell(command):
    def run():
        start = time.perf_counter()
        subprocess.run(["bash", "-c", command], check=True)
        return time.perf_counter() - start
    return run


def timed(call):
    def run():
        start = time.perf_counter()
        call()
        return time.perf_counter() - start
    return run


rows = []  # (goal, subject, its median, base, its median, ratio, goal text, met)


def goal(name, subject, base, limit, at_least=False, reference=False):
    """Times the two runs in turn and records the ratio of their medians; a reference row shows
    what the machine itself gives, measured as the goal is, and is no goal."""
    (subject_name, subject_run), (base_name, base_run) = subject, base
    times = ([], [])
    for round_ in range(runs + 1):
        for i, run in enumerate((subject_run, base_run)):
            seconds = run()
            if round_ > 0:
                times[i].append(seconds)
    a, b = statistics.median(times[0]), statistics.median(times[1])
    if at_least:
        ratio, text, met = b / a, "at least %gx" % limit, b / a >= limit
    else:
        ratio, text, met = a / b, "at most %gx" % limit, a / b <= limit
    if reference:
        text, met = "(reference)", None
    rows.append((name, subject_name, a, base_name, b, ratio, text, met))
    print("%-10s %7.3f s %-52s %7.3f s %-40s %5.2fx (%s): %s" % (
        name, a, subject_name, b, base_name, ratio, text,
        "-" if met is None else "met" if met else "NOT met"), file=sys.stderr, flush=True)


def command(options, path, redirect="> /dev/null"):
    """The command as shown, and a run of it; OUT stands for the file on tmpfs."""
    text = "morvex -q %s %s %s" % (options, os.path.basename(path), redirect)
    actual = redirect.replace("OUT", target)
    return text, shell("%s -q %s %s %s" % (morvex, options, path, actual))


if "piped" in only:
    goal("piped", command("--conllu", conllu, "| cat > /dev/null"),
         command("--conllu", conllu), 1.25)
if "file" in only:
    goal("file", command("--conllu", conllu, "> OUT"),
         ("cat corpus.conllu > OUT", shell("cat %s > %s" % (conllu, target))), 1.15)
def processes(path, count, option, sentences):
    """`count` processes at once over `path` cut in as many parts (the cut is not timed)."""
    parts = cut(path, count, sentences)
    run = shell("printf '%%s\\n' %s | xargs -P %d -n 1 %s -q %s > /dev/null"
                % (" ".join(parts), count, morvex, option))
    return ("%d processes over %d parts" % (count, count), run), parts


layouts = (("--conllu", conllu, True, "--conllu"), ("-f3", vert, False, "--field 3"))
if "cores" in only:
    for option, path, sentences, one in layouts:
        many, parts = processes(path, cores, option, sentences)
        goal("all cores", command("-j 0 " + one, path), many, 1.3)
        for part in parts:
            os.remove(part)
if "jobs" in only:
    for option, path, sentences, one in layouts:
        goal("-j 6", command("-j 6 " + one, path), command("-j 1 " + one, path), 4,
             at_least=True)
        # What six processes side by side give on this machine, against one.
        six, parts = processes(path, 6, option, sentences)
        goal("-j 6", six, command("-j 1 " + one, path), 4, at_least=True, reference=True)
        for part in parts:
            os.remove(part)
if "one" in only:
    goal("one thread", command("--conllu", conllu),
         ("cut -f5 corpus.conllu > /dev/null", shell("cut -f5 %s > /dev/null" % conllu)), 0.2)
    goal("one thread", command("--field 3", vert),
         ("cut -f3 corpus.vert > /dev/null", shell("cut -f3 %s > /dev/null" % vert)), 0.25)
if "python" in only:
    try:
        import morvex as package
        package.to_compact("NNFS1-----A----")
    except Exception as error:  # no package, or no library for it
        print("Python goals left out: %s" % error, file=sys.stderr)
    else:
        data = open(conllu, "rb").read()
        goal("Python", ("morvex.convert(data, conllu=True)",
                        timed(lambda: package.convert(data, conllu=True))),
             command("--conllu", conllu), 1.5)
        # What the pages of a fresh result of about that size cost alone, written once.
        size = len(data)
        goal("Python", ('b"\\1" * len(data)', timed(lambda: b"\1" * size)),
             command("--conllu", conllu), 1.5, reference=True)
        # Into a buffer of the caller's, written before, so that its pages are mapped.
        room = bytearray(len(data) + len(data) // 4)
        goal("Python", ("morvex.convert(data, conllu=True, out=room)",
                        timed(lambda: package.convert(data, conllu=True, out=room))),
             command("--conllu", conllu), 1.5)
        del data, room
        goal("Python", ("morvex.convert_file(F, OUT, conllu=True)",
                        timed(lambda: package.convert_file(conllu, target, conllu=True))),
             command("--conllu", conllu, "> OUT"), 1.1)

model = "unknown processor"
try:
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
except OSError:
    pass
flags = open("/proc/cpuinfo").read() if os.path.exists("/proc/cpuinfo") else ""
print("Machine: %d cores (nproc), %s%s, %s; medians of %d runs taken in turn." % (
    cores, model, ", AVX2" if " avx2" in flags else "", platform.platform(terse=True), runs))
print()
print("| Goal | Run | Median | Against | Median | Ratio | Goal | Met |")
print("|---|---|---|---|---|---|---|---|")
def cell(text):
    """A command as a table cell: in code, its pipes escaped."""
    return text if text[0].isdigit() else "`%s`" % text.replace("|", "\\|")


for name, a_name, a, b_name, b, ratio, text, met in rows:
    print("| %s | %s | %.3f s | %s | %.3f s | %.2fx | %s | %s |" % (
        name, cell(a_name), a, cell(b_name), b, ratio, text,
        "" if met is None else "yes" if met else "**no**"))
PY
