#!/usr/bin/env python3
"""End-to-end checks of the morvex command.

  run_cases.py cases MORVEX CASES_FILE   runs every case of a golden file (format in cases.txt)
  run_cases.py walks MORVEX WALKS_TSV [EMULATOR]
                                         runs the library's golden walks through --all, and the
                                         whole table back through --reverse --all (through
                                         EMULATOR, such as wine, for a program of another system)
"""
import os
import re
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


def parse_cases(path):
    cases, case = [], None
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("### "):
                case = {"name": line[4:], "line": number, "args": [], "files": {}, "stdin": b""}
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
                name = key[5:]
                case["files"][name] = case["files"].get(name, b"") + decode(value)
            elif key in ("stdin", "stdout", "stderr", "stdout-starts"):
                case[key] = case.get(key, b"") + decode(value)
            elif key in ("status", "stdout-lines"):
                case[key] = int(value)
            elif key == "stdout-to":
                case[key] = value
            else:
                sys.exit("%s:%d: unknown key %r" % (path, number, key))
    return cases


def run_case(morvex, case):
    with tempfile.TemporaryDirectory() as work:
        for name, content in case["files"].items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
        target = case.get("stdout-to")
        command = [morvex] + case["args"]
        if target == "full":
            with open("/dev/full", "wb") as full:
                p = subprocess.run(command, input=case["stdin"], stdout=full,
                                   stderr=subprocess.PIPE, cwd=work, timeout=TIMEOUT)
            out = b""
        elif target == "closed":
            read_end, write_end = os.pipe()
            os.close(read_end)
            p = subprocess.run(command, input=case["stdin"], stdout=write_end,
                               stderr=subprocess.PIPE, cwd=work, timeout=TIMEOUT)
            os.close(write_end)
            out = b""
        else:
            p = subprocess.run(command, input=case["stdin"], capture_output=True, cwd=work,
                               timeout=TIMEOUT)
            out = p.stdout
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
    return problems


def shorten(data):
    return repr(data if len(data) <= 400 else data[:200] + b"..." + data[-100:])


def run_cases(morvex, path):
    cases = parse_cases(path)
    failed = 0
    for case in cases:
        problems = run_case(morvex, case)
        if problems:
            failed += 1
            print("FAIL %s (%s:%d)" % (case["name"], path, case["line"]))
            for problem in problems:
                print("   " + problem)
    print("%d cases, %d failed" % (len(cases), failed))
    return 1 if failed or not cases else 0


def run_walks(morvex, path):
    """`morvex` is the command as a list: the program, after its emulator if it has one."""
    tags, expected = [], []
    with open(path, encoding="latin-1") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            tag, answers = line.split("\t")
            tags.append(tag)
            expected.append(answers)
    p = subprocess.run(morvex + ["--all", "--separator", " ", "--unknown=mark", "--mark", "none",
                                 "--max-errors", "0"],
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
    want_status = 1 if "none" in expected else 0
    if p.returncode != want_status:
        failed += 1
        print("FAIL walks: status %d, expected %d" % (p.returncode, want_status))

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


def main():
    if sys.argv[1:2] == ["cases"] and len(sys.argv) == 4:
        sys.exit(run_cases(os.path.abspath(sys.argv[2]), sys.argv[3]))
    if sys.argv[1:2] == ["walks"] and len(sys.argv) in (4, 5):
        sys.exit(run_walks(sys.argv[4:] + [os.path.abspath(sys.argv[2])], sys.argv[3]))
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
