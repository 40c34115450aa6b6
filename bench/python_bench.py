#!/usr/bin/env python3
"""Times the Python package beside the command and plain dictionary look-ups, in one run.

    MORVEX_LIBRARY=build/release/libmorvex.so.2 PYTHONPATH=bindings/python \\
        python3 bench/python_bench.py [--command build/release/cli/morvex] [--lines 10000000]
        [--corpus FILE.conllu.xz] [--workers 1,2,4,8] [--runs 3]

The corpus is a CoNLL-U file (default: ../shared/data/cs_pud-ud-test.conllu.xz) repeated up to
--lines lines. Prints, each the best of --runs:
  - morvex.convert(data, conllu=True) on the whole corpus in memory, and with out= a buffer of
    the caller's (written before, so its pages are mapped), beside `morvex --conllu` reading the
    same corpus from a file into /dev/null;
  - morvex.convert_file(path, target) beside `morvex --conllu path > target`, into /dev/null and
    into a file on /dev/shm (tmpfs) where there is one;
  - morvex.to_compact_many on a million of the corpus's tags (first call, then from the cache),
    beside [d.get(t) for t in tags] over a dict of the answers;
  - morvex.to_compact per tag, beside d.get per tag;
  - with --workers (needs dask.distributed): morvex.distributed.convert_files over the corpus
    on a LocalCluster of 1..N worker processes, each output checked against the command's bytes.
"""

from __future__ import annotations

import argparse
import hashlib
import lzma
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import morvex

ROOT = Path(__file__).resolve().parent.parent
# shared/ lies beside the repository (or beside the main clone, for a worktree under it).
DEFAULT_CORPUS = next(
    (path for path in (base / "shared" / "data" / "cs_pud-ud-test.conllu.xz"
                       for base in (ROOT.parent, ROOT.parent.parent)) if path.exists()),
    ROOT.parent / "shared" / "data" / "cs_pud-ud-test.conllu.xz")


def best(runs, function):
    times = []
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result


def corpus_lines(path: Path, lines: int) -> bytes:
    raw = lzma.decompress(path.read_bytes()) if path.suffix == ".xz" else path.read_bytes()
    one = raw if raw.endswith(b"\n") else raw + b"\n"
    count = one.count(b"\n")
    data = one * (lines // count) + b"".join(one.splitlines(True)[:lines % count])
    return data


def xpos_tags(data: bytes, count: int):
    tags = []
    for line in data.splitlines():
        if line[:1].isdigit():
            columns = line.split(b"\t")
            if len(columns) > 4 and b"-" not in columns[0] and b"." not in columns[0]:
                tags.append(columns[4].decode("ascii"))
                if len(tags) == count:
                    break
    return tags


def report(name, seconds, base_name=None, base=None):
    ratio = f"   {seconds / base:5.2f}x {base_name}" if base else ""
    print(f"  {name:<44} {seconds * 1000:10.1f} ms{ratio}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--command", default=str(ROOT / "build" / "release" / "cli" / "morvex"))
    parser.add_argument("--corpus", type=Path, default=DEFAULT_CORPUS)
    parser.add_argument("--lines", type=int, default=10_000_000)
    parser.add_argument("--tags", type=int, default=1_000_000)
    parser.add_argument("--workers", default="")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    print(f"cores: {os.cpu_count()}, Python {sys.version.split()[0]}, "
          f"library {morvex.library_version()}")
    data = corpus_lines(args.corpus, args.lines)
    print(f"corpus: {args.lines} lines, {len(data) / 1e6:.0f} MB")
    with tempfile.TemporaryDirectory() as work:
        corpus = Path(work, "corpus.conllu")
        corpus.write_bytes(data)

        print("convert, CoNLL-U:")

        def command():
            with open(corpus, "rb") as source, open(os.devnull, "wb") as sink:
                subprocess.run([args.command, "--conllu", "--quiet"], stdin=source, stdout=sink,
                               check=True)

        command_time, _ = best(args.runs, command)
        report("morvex --conllu (file to /dev/null)", command_time)
        convert_time, out = best(args.runs, lambda: morvex.convert(data, conllu=True))
        report("morvex.convert(data, conllu=True)", convert_time, "the command", command_time)
        expected = subprocess.run([args.command, "--conllu", "--quiet", str(corpus)],
                                  capture_output=True, check=True).stdout
        print(f"  same bytes as the command: {out == expected}")
        del out
        room = bytearray(len(expected) + (1 << 20))
        into_time, written = best(args.runs, lambda: morvex.convert(data, conllu=True, out=room))
        report("morvex.convert(data, conllu=True, out=buf)", into_time, "the command",
               command_time)
        print(f"  same bytes as the command: {room[:written] == expected}")
        del room

        print("convert_file, CoNLL-U:")
        shm = Path("/dev/shm")
        targets = [Path(os.devnull)] + ([shm / f"morvex-bench-{os.getpid()}"]
                                        if shm.is_dir() else [])
        for target in targets:
            def command_to_target():
                with open(target, "wb") as sink:
                    subprocess.run([args.command, "--conllu", "--quiet", str(corpus)],
                                   stdout=sink, check=True)

            where = "/dev/null" if target == Path(os.devnull) else "a tmpfs file"
            to_target, _ = best(args.runs, command_to_target)
            report(f"morvex --conllu FILE > {where}", to_target)
            file_time, _ = best(args.runs,
                                lambda: morvex.convert_file(corpus, target, conllu=True))
            report(f"morvex.convert_file(FILE, {where})", file_time, "the command", to_target)
            if target != Path(os.devnull):
                print(f"  same bytes as the command: {target.read_bytes() == expected}")
                target.unlink()

        tags = xpos_tags(data, args.tags)
        answers = {t: morvex.to_compact(t) for t in set(tags)}
        print(f"tags: {len(tags)} real tags, {len(answers)} distinct")
        dict_time, wanted = best(args.runs, lambda: [answers.get(t) for t in tags])
        report("[d.get(t) for t in tags]", dict_time)

        def cold():
            morvex._first_compact = {}
            return morvex.to_compact_many(tags)

        cold_time, got = best(args.runs, cold)
        report("to_compact_many(tags), first call", cold_time, "d.get", dict_time)
        warm_time, got_warm = best(args.runs, lambda: morvex.to_compact_many(tags))
        report("to_compact_many(tags), from the cache", warm_time, "d.get", dict_time)
        print(f"  same answers: {got == wanted and got_warm == wanted}")

        get = answers.get
        to_compact = morvex.to_compact

        def per_tag(function):
            def loop():
                for t in tags:
                    function(t)
            return loop

        get_time, _ = best(args.runs, per_tag(get))
        report("for t in tags: d.get(t)", get_time)
        one_time, _ = best(args.runs, per_tag(to_compact))
        report("for t in tags: to_compact(t)", one_time, "d.get", get_time)

        if args.workers:
            run_dask(args, corpus, expected)
    return 0


def run_dask(args, corpus: Path, expected: bytes) -> None:
    from distributed import Client, LocalCluster

    from morvex.distributed import convert_files

    digest = hashlib.sha256(expected).hexdigest()
    del expected
    print(f"morvex.distributed.convert_files, {corpus.stat().st_size / 1e6:.0f} MB in ranges of "
          "64 MB, LocalCluster of worker processes with one thread each:")
    base = None
    for count in [int(n) for n in args.workers.split(",")]:
        with LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                          dashboard_address=":0") as cluster, Client(cluster) as client:
            out = corpus.parent / f"out-{count}"
            seconds, _ = best(args.runs, lambda: convert_files([corpus], out, client=client,
                                                               conllu=True))
            with open(out / corpus.name, "rb") as f:
                same = hashlib.file_digest(f, "sha256").hexdigest() == digest \
                    if hasattr(hashlib, "file_digest") else \
                    hashlib.sha256(f.read()).hexdigest() == digest
            base = base or seconds
            report(f"{count} worker{'s' if count > 1 else ''}", seconds, "one worker", base)
            print(f"    same bytes as the command: {same}")


if __name__ == "__main__":
    sys.exit(main())
