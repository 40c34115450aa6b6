#!/usr/bin/env python3
"""End-to-end checks of the morvex command, or of any program meant to behave exactly like it.

  run_cases.py cases CASES_FILE [--without NEED,...] -- COMMAND [ARG...]
      runs every case of a golden file (its format is described at the top of cases.txt)
      through COMMAND, such as `build/release/cli/morvex`, `wine morvex.exe` or
      `python3 -m morvex`; --without leaves out the cases that need what the command or its
      system lacks: gzip or xz input, posix-names (any byte but "/" in a file name),
      dev-fd (/dev/stdin and /dev/stdout)
  run_cases.py walks WALKS_TSV -- COMMAND [ARG...]
      runs the library's golden walks through --all, and the whole table back through
      --reverse --all
  run_cases.py interactive -- COMMAND [ARG...]
      checks that a line written to the command's input comes back while the input stays
      open, as a user typing or `tail -f` needs
  run_cases.py wildcards -- COMMAND [ARG...]
      checks that the command expands a wildcard in a FILE argument itself (Windows programs),
      in names of any script
  run_cases.py names -- COMMAND [ARG...]
      checks that FILE and --unknown-list names in letters outside any one 8-bit code page are
      read and written, and shown in messages as other names are
  run_cases.py pipes -- COMMAND [ARG...]
      checks that output to a pipe holds the bytes of output to a file, read at once, read
      slowly or spliced on to another pipe (Linux)
  run_cases.py signals -- COMMAND [ARG...]
      checks that SIGTERM, SIGINT and SIGHUP end the command by that signal, after whole
      lines, with nothing said (POSIX)
  run_cases.py jobs -- COMMAND [ARG...]
      checks that --jobs gives one thread's bytes, messages and status on files of many
      blocks, named or on standard input, and leaves a shared standard input at its end
  run_cases.py explain -- COMMAND [ARG...]
      explains the whole table through --explain, in both languages: every character of
      every row's positional tag has a meaning, and every compact tag reads as the rows that
      carry it, in table order
"""
import concurrent.futures
import contextlib
import gzip
import lzma
import os
import re
import select
import subprocess
import sys
import tempfile

TIMEOUT = 60


def decode(text):
    """Escaped golden-file text to bytes: \\n \\r \\t \\0 \\xNN \\\\ \\", and {{N*X}} repeats X."""
    def repeat(m):
        return m.group(2) * int(m.group(1))
    text = re.sub(r"\{\{(\d+)\*(.*?)\}\}", repeat, text)
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


def compressed(kind, data):
    # Fixed header fields, so that a fixture is the same bytes on every run.
    if kind == "gzip":
        return gzip.compress(data, mtime=0)
    return lzma.compress(data, format=lzma.FORMAT_XZ)


def parse_cases(path):
    cases, case = [], None
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("### "):
                case = {"name": line[4:], "line": number, "args": [], "files": {}, "stdin": b"",
                        "needs": set()}
                cases.append(case)
                continue
            if not line.strip() or line.startswith("#"):
                continue
            key, _, value = line.partition(":")
            value = value[1:] if value.startswith(" ") else value
            if case is None:
                sys.exit("%s:%d: a value before the first case" % (path, number))
            if key == "args":
                case["args"] += [decode(a).decode("latin-1") for a in value.split()]
            elif key.startswith("file "):
                name = decode(key[5:]).decode("latin-1")
                case["files"][name] = case["files"].get(name, b"") + decode(value)
            elif key.startswith("gzip ") or key.startswith("xz "):
                kind, name = key.split(" ", 1)
                case["files"][name] = case["files"].get(name, b"") + compressed(kind, decode(value))
            elif key in ("stdin", "stdout", "stderr", "stdout-starts"):
                case[key] = case.get(key, b"") + decode(value)
            elif key in ("status", "stdout-lines"):
                case[key] = int(value)
            elif key in ("stdout-to", "stdin-from", "stdin-file"):
                case[key] = value
            elif key.startswith("symlink "):
                case.setdefault("symlinks", {})[key[8:]] = value
            elif key == "files-after":
                case["files-after"] = sorted(value.split())
            elif key == "needs":
                case["needs"] |= set(value.split())
            elif key.startswith("list "):
                case["lists"] = case.get("lists", {})
                name = decode(key[5:]).decode("latin-1")
                case["lists"][name] = case["lists"].get(name, b"") + decode(value)
            else:
                sys.exit("%s:%d: unknown key %r" % (path, number, key))
    return cases


def run_case(command, case):
    with tempfile.TemporaryDirectory() as work:
        for name, content in case["files"].items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
        for name, points_to in case.get("symlinks", {}).items():
            os.symlink(points_to, os.path.join(work, name))
        target = case.get("stdout-to")
        full_command = command + case["args"]
        stdin = case["stdin"]
        if "stdin-from" in case:
            stdin = case["files"][case["stdin-from"]]
        with contextlib.ExitStack() as opened:
            feed = {"input": stdin}
            if "stdin-file" in case:
                # Standard input is the file itself, not a pipe of its bytes.
                feed = {"stdin": opened.enter_context(
                    open(os.path.join(work, case["stdin-file"]), "rb"))}
            if target is not None and target.startswith("append "):
                # Standard output is a file of the case, or a path such as /dev/null, opened
                # as `>> NAME` opens it.
                appended = opened.enter_context(open(os.path.join(work, target[7:]), "ab"))
                p = subprocess.run(full_command, stdout=appended, stderr=subprocess.PIPE,
                                   cwd=work, timeout=TIMEOUT, **feed)
                out = b""
            elif target == "full":
                full = opened.enter_context(open("/dev/full", "wb"))
                p = subprocess.run(full_command, stdout=full, stderr=subprocess.PIPE,
                                   cwd=work, timeout=TIMEOUT, **feed)
                out = b""
            elif target == "closed":
                # SIGPIPE stays ignored in the command, as this runner has it: the write
                # itself fails, as it does on systems without the signal.
                read_end, write_end = os.pipe()
                os.close(read_end)
                p = subprocess.run(full_command, stdout=write_end, stderr=subprocess.PIPE,
                                   cwd=work, timeout=TIMEOUT, restore_signals=False, **feed)
                os.close(write_end)
                out = b""
            elif target == "head":
                # A reader that takes the first line and goes, as `| head -1` does.
                with tempfile.TemporaryFile() as given, tempfile.TemporaryFile() as err:
                    given.write(stdin)
                    given.seek(0)
                    child = subprocess.Popen(full_command, stdin=given, stdout=subprocess.PIPE,
                                             stderr=err, cwd=work, restore_signals=False)
                    out = child.stdout.readline()
                    child.stdout.close()
                    child.wait(timeout=TIMEOUT)
                    err.seek(0)
                    p = subprocess.CompletedProcess(full_command, child.returncode, out,
                                                    err.read())
            else:
                p = subprocess.run(full_command, capture_output=True, cwd=work,
                                   timeout=TIMEOUT, **feed)
                out = p.stdout
        left = sorted(os.listdir(work))
        lists = {}
        for name in case.get("lists", {}):
            path = os.path.join(work, name)
            lists[name] = open(path, "rb").read() if os.path.exists(path) else None
    problems = []
    if "status" in case and p.returncode != case["status"]:
        problems.append("status %d, expected %d" % (p.returncode, case["status"]))
    if "stdout" in case and out != case["stdout"]:
        problems.append("stdout %s\n   expected %s" % (shorten(out), shorten(case["stdout"])))
    if "stdout-starts" in case and not out.startswith(case["stdout-starts"]):
        problems.append("stdout %s\n   expected to start with %s"
                        % (shorten(out), shorten(case["stdout-starts"])))
    if "stdout-lines" in case and out.count(b"\n") != case["stdout-lines"]:
        problems.append("%d stdout lines, expected %d" % (out.count(b"\n"), case["stdout-lines"]))
    if "stderr" in case and p.stderr != case["stderr"]:
        problems.append("stderr %s\n   expected %s" % (shorten(p.stderr), shorten(case["stderr"])))
    if "files-after" in case and left != case["files-after"]:
        problems.append("files after the run %s, expected %s" % (left, case["files-after"]))
    for name, want in case.get("lists", {}).items():
        if lists[name] != want:
            problems.append("file %s %s\n   expected %s"
                            % (name, shorten(lists[name] or b"(none)"), shorten(want)))
    return problems


def shorten(data):
    return repr(data if len(data) <= 400 else data[:200] + b"..." + data[-100:])


def checked(command, case):
    try:
        return run_case(command, case)
    except subprocess.TimeoutExpired:
        return ["no end after %d s" % TIMEOUT]


def run_cases(command, path, without):
    cases = parse_cases(path)
    chosen = [case for case in cases if not case["needs"] & without]
    skipped = len(cases) - len(chosen)
    failed = 0
    # A few at once: a program under an emulator takes a while to start.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda case: checked(command, case), chosen))
    for case, problems in zip(chosen, results):
        if problems:
            failed += 1
            print("FAIL %s (%s:%d)" % (case["name"], path, case["line"]))
            for problem in problems:
                print("   " + problem)
    print("%d cases, %d failed, %d left out (without %s)"
          % (len(cases) - skipped, failed, skipped, ", ".join(sorted(without)) or "nothing"))
    return 1 if failed or len(cases) == skipped else 0


def run_walks(morvex, path):
    tags, expected = [], []
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            tag, answers = line.split("\t")
            tags.append(tag)
            expected.append(answers)
    # The walks include prefix patterns, which --prefix lets through.
    p = subprocess.run(morvex + ["--all", "--prefix", "--separator", " ", "--unknown=mark",
                                 "--mark", "none", "--max-errors", "0"],
                       input="".join(t + "\n" for t in tags).encode("latin-1"),
                       capture_output=True, timeout=TIMEOUT)
    got = p.stdout.decode("latin-1").split("\n")
    failed = 0
    if got[-1] != "" or len(got) - 1 != len(tags):
        print("FAIL walks: %d output lines for %d tags" % (len(got) - 1, len(tags)))
        return 1
    for tag, want, have in zip(tags, expected, got):
        if want != have:
            failed += 1
            print("FAIL walk %r: %r, expected %r" % (tag, have, want))
    if p.returncode != 0:
        failed += 1
        print("FAIL walks: status %d, expected 0" % p.returncode)

    # Every row comes back from its compact tag: --reverse --all lists it among the rows that
    # carry that compact tag, in table order.
    rows = subprocess.run(morvex + ["--list"], capture_output=True, check=True,
                          timeout=TIMEOUT).stdout.decode("latin-1").splitlines()
    table = [row.split("\t") for row in rows]
    compacts = [compact for _, _, compact in table]
    carrying = {}
    for _, positional, compact in table:
        carrying.setdefault(compact, []).append(positional)
    p = subprocess.run(morvex + ["--reverse", "--all"],
                       input="".join(c + "\n" for c in compacts).encode("latin-1"),
                       capture_output=True, timeout=TIMEOUT)
    back = p.stdout.decode("latin-1").split("\n")[:-1]
    if len(back) != len(table) or p.returncode != 0:
        print("FAIL reverse: %d lines for %d rows, status %d"
              % (len(back), len(table), p.returncode))
        return 1
    for (index, positional, compact), answer in zip(table, back):
        if answer != "|".join(carrying[compact]) or positional not in carrying[compact]:
            failed += 1
            print("FAIL reverse row %s %r: %r" % (index, compact, answer))
    print("%d walks, %d rows reversed, %d failed" % (len(tags), len(table), failed))
    return 1 if failed or not tags or not table else 0


def run_interactive(command):
    p = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    failed = []
    try:
        p.stdin.write(b"NNFS1-----A----\n")
        p.stdin.flush()
        # Waits for the answer with the input still open; a command that waits for a whole
        # block of input never gives it.
        ready, _, _ = select.select([p.stdout], [], [], TIMEOUT)
        first = os.read(p.stdout.fileno(), 100) if ready else b""
        if first != b"NFS1A\n":
            failed.append("first line %r while the input stays open, expected b'NFS1A\\n'"
                          % first)
        out, err = p.communicate(b"Cn-P2----------\n", timeout=TIMEOUT)
        if out != b"CBP2\n" or err or p.returncode != 0:
            failed.append("then %r, %r, status %d" % (out, err, p.returncode))
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    for problem in failed:
        print("FAIL interactive: " + problem)
    print("interactive: %s" % ("failed" if failed else "each line answered at once"))
    return 1 if failed else 0


def write_files(work, files):
    for name, content in files.items():
        path = os.path.join(work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def run_wildcards(command):
    # Names in letters that code page 1252 lacks (Czech ones are in 1250, Greek ones in 1253),
    # and a directory named so too.
    files = {"w1.txt": b"NNFS1-----A----\n", "w2.txt": b"RR--2----------\n",
             "other.vert": b"Cn-P2----------\n", "ko\u010dka.txt": b"NNFS1-----A----\n",
             "\u0395\u03bb\u03bb\u03ac\u03b4\u03b1.txt": b"RR--2----------\n",
             "\u0158\u00edm/\u017e\u00e1ba.txt": b"Cn-P2----------\n"}
    # A pattern, the lines of the files it matches in any order, or the message when it matches
    # none (the pattern is a file that is not there, named as the command shows names).
    cases = [("w*.txt", [b"NFS1A", b"R2"]),
             ("ko*.txt", [b"NFS1A"]),
             ("\u0395\u03bb\u03bb*", [b"R2"]),
             ("\u0158\u00edm/*.txt", [b"CBP2"]),
             ("x*.txt", b"morvex: x*.txt: No such file or directory\n"),
             ("\u03a9*.txt", b"morvex: \\xce\\xa9*.txt: No such file or directory\n")]
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        write_files(work, files)
        for pattern, want in cases:
            p = subprocess.run(command + [pattern], capture_output=True, cwd=work,
                               timeout=TIMEOUT)
            if isinstance(want, list):
                # The order of the names is the file system's.
                ok = sorted(p.stdout.split(b"\n")[:-1]) == want and not p.stderr and \
                    p.returncode == 0
            else:
                ok = p.stdout == b"" and p.stderr == want and p.returncode == 2
            if not ok:
                failed += 1
                print("FAIL wildcards: %a gave %r, %r, status %d"
                      % (pattern, p.stdout, p.stderr, p.returncode))
    print("wildcards: %d patterns, %d failed" % (len(cases), failed))
    return 1 if failed else 0


def run_names(command):
    """FILE and --unknown-list names in letters of several scripts, by name."""
    czech, greek = "ko\u010dka.txt", "\u0395\u03bb\u03bb\u03ac\u03b4\u03b1.txt"
    listed = "\u0158\u00edm/nezn\u00e1m\u00e9-\u03a9.tsv"
    failed = []
    with tempfile.TemporaryDirectory() as work:
        # The list replaces a file of that name.
        write_files(work, {czech: b"NNFS1-----A----\nVpFS----R-AA---\n",
                           greek: b"RR--2----------\n", listed: b"old\n"})
        p = subprocess.run(command + ["-q", "--unknown-list", listed, czech, greek],
                           capture_output=True, cwd=work, timeout=TIMEOUT)
        if p.stdout != b"NFS1A\n?\nR2\n" or p.stderr or p.returncode != 0:
            failed.append("%a %a gave %r, %r, status %d"
                          % (czech, greek, p.stdout, p.stderr, p.returncode))
        with open(os.path.join(work, listed), "rb") as f:
            got = f.read()
        # The name of an input in the list and in messages is its bytes as any name is shown.
        if got != b"1\tVpFS----R-AA---\tko\\xc4\\x8dka.txt:2\n":
            failed.append("the list holds %r" % got)
        beside = os.listdir(os.path.dirname(os.path.join(work, listed)))
        if beside != [os.path.basename(listed)]:
            failed.append("beside the list: %a" % beside)
        missing = subprocess.run(command + ["chyb\u00ed.txt"], capture_output=True, cwd=work,
                                 timeout=TIMEOUT)
        if missing.stderr != b"morvex: chyb\\xc3\\xad.txt: No such file or directory\n" or \
                missing.returncode != 2:
            failed.append("a missing file gave %r, status %d"
                          % (missing.stderr, missing.returncode))
    for problem in failed:
        print("FAIL names: " + problem)
    print("names: %s" % ("failed" if failed else "read and wrote files named in three scripts"))
    return 1 if failed else 0


def jobs_corpus():
    """About 9 MB of CoNLL-U in lines of every length, with unknown tags here and there."""
    lines = []
    for i in range(120000):
        tag = ("NNFS1-----A----", "RR--2----------", "VpFS----R-AA---", "Q%d" % (i % 977),
               "_")[i % 5 if i % 7 else 3]
        lines.append("%d\tslovo\tslovo\tX\t%s\t_\t0\troot\t_\t%s\n"
                     % (i % 40 + 1, tag, "x" * (i % 13 * 17)))
        if i % 40 == 39:
            lines.append("\n# sent_id = %d\n" % i)
    lines.append("1\tw\tw\tX\tNNFS1-----A----\t_\t0\troot\t_\t" + "m" * 5000000 + "\n")
    lines.append("2\tw\tw\tX\tRR--2----------")  # no newline at the end
    return "".join(lines).encode()


def run_jobs(command):
    failed = []
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "big.conllu")
        with open(path, "wb") as f:
            f.write(jobs_corpus())
        args = ["--conllu", "--stats", "--max-errors", "5"]

        def run(jobs, stdin=False):
            if stdin:
                with open(path, "rb") as f:
                    return subprocess.run(command + ["-j", jobs] + args, stdin=f,
                                          capture_output=True, timeout=TIMEOUT)
            return subprocess.run(command + ["-j", jobs] + args + [path, path],
                                  capture_output=True, timeout=TIMEOUT, stdin=subprocess.DEVNULL)

        one = run("1")
        for jobs, stdin in (("3", False), ("0", False), ("3", True)):
            got = run(jobs, stdin)
            want = run("1", True) if stdin else one
            if (got.returncode, got.stdout, got.stderr) != (want.returncode, want.stdout,
                                                            want.stderr):
                failed.append("-j %s%s differs from -j 1" % (jobs, " on stdin" if stdin else ""))
        # What the command leaves of a shared standard input is what comes after its end.
        with open(path, "rb") as f:
            subprocess.run(command + ["-j", "3", "-q", "--conllu"], stdin=f,
                           stdout=subprocess.DEVNULL, timeout=TIMEOUT)
            left = os.lseek(f.fileno(), 0, os.SEEK_CUR)
            if left != os.path.getsize(path):
                failed.append("standard input left at byte %d of %d"
                              % (left, os.path.getsize(path)))
    for problem in failed:
        print("FAIL jobs: " + problem)
    print("jobs: %s" % ("failed" if failed else "-j 3 and -j 0 gave the bytes of -j 1"))
    return 1 if failed else 0


def signals_corpus():
    """About 60 MB of tags in lines of many lengths, so that output cut anywhere but at a line
    end shows."""
    tags = [b"NNFS1-----A----", b"RR--2----------", b"Cn-P2----------", b"VpFS----R-AA---"]
    lines = []
    for i in range(40000):
        lines.append(tags[i % 4] + b"\n" if i % 3 else b"w%d\n" % (i * 7919 % 100003))
    return b"".join(lines) * 100


def run_signals(command):
    """SIGTERM, SIGINT and SIGHUP: the command stops reading, writes every whole line it has
    converted, says nothing more and ends by the signal itself."""
    import signal
    import threading
    import time
    failed = []
    corpus = signals_corpus()
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "tags")
        with open(path, "wb") as f:
            f.write(corpus)
        whole = subprocess.run(command + ["-q", path], capture_output=True,
                               timeout=TIMEOUT).stdout

        def check(what, signum, out, status, err):
            if status != -signum:
                failed.append("%s: status %s, expected death by signal %d" % (what, status, signum))
            if err:
                failed.append("%s: said %r" % (what, err[:300]))
            if not out.endswith(b"\n") or not whole.startswith(out):
                failed.append("%s: %d bytes written, not whole lines of the output (%r)"
                              % (what, len(out), out[-40:]))

        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            for jobs in ("1", "2"):
                # A file read fast, the output to a file: the signal lands mid-run.
                what = "%s -j %s, a file" % (signal.Signals(signum).name, jobs)
                out_path = os.path.join(work, "out")
                with open(out_path, "wb") as out:
                    child = subprocess.Popen(command + ["-q", "-j", jobs, path, path, path],
                                             stdout=out, stderr=subprocess.PIPE)
                    deadline = time.monotonic() + TIMEOUT
                    while os.path.getsize(out_path) < 1 << 20 and time.monotonic() < deadline:
                        if child.poll() is not None:
                            break
                        time.sleep(0.001)
                    child.send_signal(signum)
                    err = child.stderr.read()
                    child.wait(timeout=TIMEOUT)
                with open(out_path, "rb") as f:
                    written = f.read()
                check(what, signum, written, child.returncode, err)
                if len(written) >= 3 * len(whole):
                    failed.append("%s: done before the signal; the test needs a bigger input"
                                  % what)

            # The output to a pipe read slowly: the signal lands while a write waits.
            what = "%s, to a slow pipe" % signal.Signals(signum).name
            child = subprocess.Popen(command + ["-q", path], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
            got = child.stdout.read(1 << 20)
            time.sleep(0.05)  # the command fills the pipe and waits in a write
            child.send_signal(signum)
            got += child.stdout.read()
            err = child.stderr.read()
            child.wait(timeout=TIMEOUT)
            check(what, signum, got, child.returncode, err)

            # Waiting to open a FIFO that has no other end yet, as the input or as the
            # --unknown-list file: nothing to write, nothing to say.
            fifo = os.path.join(work, "fifo")
            if not os.path.exists(fifo):
                os.mkfifo(fifo)
            for role, args in (("input", [fifo]), ("list", ["--unknown-list", fifo, path])):
                what = "%s, opening a FIFO as the %s" % (signal.Signals(signum).name, role)
                child = subprocess.Popen(command + args, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
                time.sleep(0.1)
                child.send_signal(signum)
                got, err = child.communicate(timeout=TIMEOUT)
                if (child.returncode, got, err) != (-signum, b"", b""):
                    failed.append("%s: status %s, output %r, said %r"
                                  % (what, child.returncode, got[:100], err[:300]))

            # A second signal while the first waits for a reader that never reads: the command
            # ends at once, and the --unknown-list file half written goes with it; the old
            # list stays.
            what = "%s twice, output to a pipe not read" % signal.Signals(signum).name
            lists = os.path.join(work, "lists")
            os.mkdir(lists)
            with open(os.path.join(lists, "list"), "wb") as f:
                f.write(b"old\n")
            read_end, write_end = os.pipe()
            child = subprocess.Popen(command + ["-q", "--unknown-list", "lists/list", path],
                                     stdout=write_end, stderr=subprocess.PIPE, cwd=work)
            os.close(write_end)
            deadline = time.monotonic() + TIMEOUT
            while len(os.listdir(lists)) < 2 and time.monotonic() < deadline:
                time.sleep(0.001)
            # The pipe fills and the command waits in a write: what the pipe holds stops growing
            # (a slow build, as under the sanitizers, takes a while to get there).
            import array
            import fcntl
            import termios
            held, last, still = array.array("i", [0]), -1, 0
            while still < 5 and time.monotonic() < deadline:
                time.sleep(0.05)
                fcntl.ioctl(read_end, termios.FIONREAD, held)
                still = still + 1 if held[0] == last and held[0] > 0 else 0
                last = held[0]
            child.send_signal(signum)
            time.sleep(0.1)
            if child.poll() is not None:
                failed.append("%s: ended by the first signal; the test needs it to wait" % what)
            child.send_signal(signum)
            err = child.stderr.read()
            child.wait(timeout=TIMEOUT)
            os.close(read_end)
            left = sorted(os.listdir(lists))
            with open(os.path.join(lists, "list"), "rb") as f:
                kept = f.read()
            if child.returncode != -signum or err or left != ["list"] or kept != b"old\n":
                failed.append("%s: status %s, said %r, files %s, list %r"
                              % (what, child.returncode, err[:300], left, kept[:100]))
            for name in left:
                os.remove(os.path.join(lists, name))
            os.rmdir(lists)

            # Input that keeps coming: reading stops, the lines fed so far come out whole.
            what = "%s, a pipe still open" % signal.Signals(signum).name
            child = subprocess.Popen(command + ["-q"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)

            def feed():
                try:
                    for at in range(0, len(corpus), 1 << 16):
                        child.stdin.write(corpus[at:at + (1 << 16)])
                        child.stdin.flush()
                except (BrokenPipeError, ValueError, OSError):
                    pass

            feeder = threading.Thread(target=feed, daemon=True)
            feeder.start()
            got = child.stdout.read(1 << 20)
            child.send_signal(signum)
            got += child.stdout.read()
            err = child.stderr.read()
            child.wait(timeout=TIMEOUT)
            check(what, signum, got, child.returncode, err)
    for problem in failed:
        print("FAIL signals: " + problem)
    print("signals: %s" % ("failed" if failed else "each ended by its signal after whole lines"))
    return 1 if failed else 0


# Passes its standard input on to its standard output with splice, which moves the pages of one
# pipe into the other rather than copying them (Linux).
SPLICER = """
import fcntl, os
fcntl.fcntl(1, fcntl.F_SETPIPE_SZ, 1 << 20)
while os.splice(0, 1, 1 << 20):
    pass
"""


def run_pipes(command):
    """Output to a pipe holds the bytes of output to a file: read at once, read slowly, and
    when the reader moves the pages on to another pipe with splice and they are read there
    much later (a writer that reused pages still in a pipe would change them under it)."""
    import time
    failed = []
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "tags")
        with open(path, "wb") as f:
            f.write(signals_corpus())
        out_path = os.path.join(work, "out")
        with open(out_path, "wb") as out:
            subprocess.run(command + ["-q", path], stdout=out, check=True, timeout=TIMEOUT)
        with open(out_path, "rb") as f:
            want = f.read()
        # A large file is read ahead by a thread, a pipe by plain reads: the same bytes.
        with open(path, "rb") as f:
            piped_in = subprocess.run(command + ["-q"],
                                      capture_output=True, timeout=TIMEOUT,
                                      input=f.read()).stdout
        if piped_in != want:
            failed.append("input through a pipe: not the bytes of the file read ahead")

        def slowly(stream):
            chunks = []
            while True:
                chunk = stream.read(1 << 16)
                if not chunk:
                    return b"".join(chunks)
                chunks.append(chunk)
                if len(chunks) % 16 == 0:
                    time.sleep(0.01)

        for what in ("read at once", "read slowly", "spliced on"):
            for jobs in ("1", "3"):
                first = subprocess.Popen(command + ["-q", "-j", jobs, path],
                                         stdout=subprocess.PIPE)
                reader = first
                if what == "spliced on":
                    reader = subprocess.Popen([sys.executable, "-c", SPLICER],
                                              stdin=first.stdout, stdout=subprocess.PIPE)
                    first.stdout.close()
                got = reader.stdout.read() if what == "read at once" else slowly(reader.stdout)
                reader.stdout.close()
                statuses = {first.wait(timeout=TIMEOUT), reader.wait(timeout=TIMEOUT)}
                if got != want or statuses != {0}:
                    at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                              min(len(got), len(want)))
                    failed.append("%s, -j %s: %d bytes for %d, first difference at %d, "
                                  "status %s" % (what, jobs, len(got), len(want), at, statuses))
    for problem in failed:
        print("FAIL pipes: " + problem)
    print("pipes: %s" % ("failed" if failed else "every way of reading got the bytes of a file"))
    return 1 if failed else 0


def readings(text):
    """The explanation of each input tag: a list of readings, each (row header or None,
    [(position, category, value, meaning)])."""
    tags = []
    for block in text.split("\n\n")[:-1]:
        found = []
        for line in block.split("\n"):
            if line.startswith("# row "):
                found.append((line, []))
                continue
            if not found or found[-1][0] is not None and len(found[-1][1]) == 15:
                found.append((None, []))
            found[-1][1].append(tuple(line.split("\t")))
        tags.append(found)
    return tags


def run_explain(morvex):
    rows = subprocess.run(morvex + ["--list"], capture_output=True, check=True,
                          timeout=TIMEOUT).stdout.decode("latin-1").splitlines()
    table = [row.split("\t") for row in rows]
    carrying = {}
    for index, positional, compact in table:
        carrying.setdefault(compact, []).append("# row %s: %s" % (index, positional))
    failed = checks = 0
    for language, unknown in (("en", "unknown value"), ("cs", "neznámá hodnota")):
        tags = [positional for _, positional, _ in table] + list(carrying)
        p = subprocess.run(morvex + ["--explain", "--language", language],
                           input="".join(t + "\n" for t in tags).encode("latin-1"),
                           capture_output=True, timeout=TIMEOUT)
        got = readings(p.stdout.decode("utf-8"))
        if p.returncode != 0 or p.stderr or len(got) != len(tags):
            print("FAIL explain %s: status %d, %d explanations for %d tags, %r"
                  % (language, p.returncode, len(got), len(tags), p.stderr[:200]))
            return 1
        for tag, found in zip(tags, got):
            checks += 1
            headers = [header for header, _ in found]
            want = [None] if len(tag) == 15 else carrying[tag]
            lines = [entry for _, entries in found for entry in entries]
            bad = [e for e in lines if len(e) != 4 or e[3] == unknown or not e[1]]
            values = ["".join(e[2] for e in entries) for _, entries in found]
            shown = [tag] if len(tag) == 15 else [h.split(": ")[1] for h in headers if h]
            if headers != want or bad or any(len(e) != 15 for _, e in found) or values != shown:
                failed += 1
                print("FAIL explain %s %r: %r %r" % (language, tag, headers, bad[:2]))
    print("%d tags explained, %d failed" % (checks, failed))
    return 1 if failed or not checks else 0


def command_after(args):
    """The command after "--", each word that names a file made absolute (cases run elsewhere)."""
    if "--" not in args or args.index("--") == len(args) - 1:
        sys.exit(__doc__)
    command = [os.path.abspath(word) if os.path.isfile(word) else word
               for word in args[args.index("--") + 1:]]
    return args[:args.index("--")], command


def main():
    mode = sys.argv[1:2]
    before, command = command_after(sys.argv[2:])
    if mode == ["cases"] and len(before) in (1, 3):
        without = set()
        if len(before) == 3:
            if before[1] != "--without":
                sys.exit(__doc__)
            without = set(k for k in before[2].split(",") if k)
        sys.exit(run_cases(command, before[0], without))
    if mode == ["walks"] and len(before) == 1:
        sys.exit(run_walks(command, before[0]))
    if mode == ["interactive"] and not before:
        sys.exit(run_interactive(command))
    if mode == ["wildcards"] and not before:
        sys.exit(run_wildcards(command))
    if mode == ["names"] and not before:
        sys.exit(run_names(command))
    if mode == ["jobs"] and not before:
        sys.exit(run_jobs(command))
    if mode == ["pipes"] and not before:
        sys.exit(run_pipes(command))
    if mode == ["signals"] and not before:
        sys.exit(run_signals(command))
    if mode == ["explain"] and not before:
        sys.exit(run_explain(command))
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
