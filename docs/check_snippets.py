#!/usr/bin/env python3
"""Runs the code blocks of the README and of docs/ against a built tree, so that they cannot
drift from the code.

    check_snippets.py --build BUILD_DIR [--source SOURCE_DIR] [-v] FILE.md...

Every fenced block carries a language, and is run by it:

- console: a shell session. A line starting with "$ " is a command (a trailing backslash
  continues it on the next line); the lines up to the next command are its expected output,
  standard output and standard error together. The exit status is not checked: a session that
  cares shows it (`echo $?`).
- sh: a script, run with bash -euo pipefail; it must succeed.
- c, cpp: a program (with main), compiled with warnings as errors against the headers and the
  built library and run; it must succeed. Without main it is only compiled.
- python: a doctest session when it holds ">>> ", else a script; it must succeed. The package is
  taken from the source tree and finds the built library through MORVEX_LIBRARY.
- cmake: lines of a consumer project, built against the tree installed into a scratch prefix,
  after the targets my_program (C) and my_cpp_program (C++, no standard of its own) are made.
- text, output: not run. An `output` block right after a program holds what it must print.

A block that cannot run here is preceded by a line `<!-- not run: REASON -->`.

The blocks of one file run in order in one scratch directory (HOME points into it, so `~` is
scratch too), with the built command first on PATH and BUILD_DIR reachable as build/release.
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional

RUN_LANGUAGES = {"console", "sh", "c", "cpp", "python", "cmake"}
QUIET_LANGUAGES = {"text", "output"}
NOT_RUN = re.compile(r"^\s*<!--\s*not run:\s*(.+?)\s*-->\s*$")
FENCE = re.compile(r"^(\s*)(```+)\s*([\w+-]*)\s*$")
TIMEOUT = 300

CONSUMER_C = """#include <morvex.h>
int main(void) { return CMorvex_findFrom("NNFS1-----A----", 0, 0) == 0; }
"""
CONSUMER_CPP = """#include <morvex.hpp>
int main() { return morvex::findCompact("NNFS1-----A----") != "NFS1A"; }
"""


@dataclass
class Block:
    path: Path
    line: int
    language: str
    text: str
    skip: Optional[str] = None
    output: Optional[str] = None


@dataclass
class Context:
    source: Path
    build: Path
    work: Path
    cc: str
    cxx: str
    verbose: bool
    env: Dict[str, str] = field(default_factory=dict)
    prefix: Optional[Path] = None


class SnippetError(Exception):
    pass


def parse(path: Path) -> List[Block]:
    """The fenced blocks of a Markdown file, with their not-run marks and output blocks."""
    lines = path.read_text(encoding="utf-8").splitlines()
    blocks: List[Block] = []
    i = 0
    while i < len(lines):
        match = FENCE.match(lines[i])
        if not match:
            i += 1
            continue
        indent, fence, language = match.groups()
        start = i + 1
        body: List[str] = []
        i += 1
        while i < len(lines) and lines[i].strip() != fence:
            line = lines[i]
            body.append(line[len(indent):] if line.startswith(indent) else line.lstrip())
            i += 1
        if i == len(lines):
            raise SnippetError(f"{path}:{start}: unterminated code block")
        i += 1
        previous = start - 2
        while previous >= 0 and not lines[previous].strip():
            previous -= 1
        mark = NOT_RUN.match(lines[previous]) if previous >= 0 else None
        block = Block(path, start, language, "\n".join(body) + "\n",
                      skip=mark.group(1) if mark else None)
        if language == "output":
            if not blocks or blocks[-1].output is not None or blocks[-1].language not in (
                    "c", "cpp", "python"):
                raise SnippetError(f"{path}:{start}: an output block follows no program")
            blocks[-1].output = block.text
            continue
        if not language:
            raise SnippetError(f"{path}:{start}: a code block without a language "
                               "(use text for one that is not a program)")
        if language not in RUN_LANGUAGES | QUIET_LANGUAGES and block.skip is None:
            raise SnippetError(f"{path}:{start}: cannot run a {language} block; "
                               "mark it <!-- not run: REASON -->")
        blocks.append(block)
    return blocks


def run(ctx: Context, command: List[str], what: str, cwd: Optional[Path] = None,
        stdin: Optional[str] = None) -> str:
    result = subprocess.run(command, cwd=cwd or ctx.work, env=ctx.env, input=stdin,
                            stdin=subprocess.DEVNULL if stdin is None else None,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=TIMEOUT)
    if result.returncode != 0:
        raise SnippetError(f"{what} exited with status {result.returncode}:\n{result.stdout}")
    return result.stdout


def expect(block: Block, got: str) -> None:
    if block.output is not None and got != block.output:
        raise SnippetError(f"printed:\n{got}\ninstead of:\n{block.output}")


def run_console(ctx: Context, block: Block) -> None:
    commands: List[List[str]] = []  # [command, expected output lines...]
    lines = block.text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("$ "):
            command = line[2:]
            while command.endswith("\\") and i + 1 < len(lines):
                i += 1
                command = command[:-1] + "\n" + lines[i]
            commands.append([command])
        elif not commands:
            raise SnippetError("a session must start with a '$ ' command")
        else:
            commands[-1].append(line)
        i += 1
    for command, *expected in commands:
        result = subprocess.run(["bash", "-c", command], cwd=ctx.work, env=ctx.env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, timeout=TIMEOUT)
        got = result.stdout.decode("utf-8", "backslashreplace")
        want = "".join(line + "\n" for line in expected)
        if got != want:
            raise SnippetError(f"$ {command}\nprinted:\n{got}\ninstead of:\n{want}")


def run_sh(ctx: Context, block: Block) -> None:
    script = ctx.work / "snippet.sh"
    script.write_text(block.text, encoding="utf-8")
    run(ctx, ["bash", "-euo", "pipefail", str(script)], "the script")


def run_compiled(ctx: Context, block: Block) -> None:
    c = block.language == "c"
    source = ctx.work / ("snippet.c" if c else "snippet.cpp")
    source.write_text(block.text, encoding="utf-8")
    flags = (["-std=c99"] if c else ["-std=c++20"]) + [
        "-Wall", "-Wextra", "-Wpedantic", "-Werror",
        f"-I{ctx.source / 'include'}", f"-I{ctx.build / 'include'}"]
    compiler = ctx.cc if c else ctx.cxx
    if not re.search(r"\bmain\s*\(", block.text):
        run(ctx, [compiler, *flags, "-c", str(source), "-o", str(ctx.work / "snippet.o")],
            "the compiler")
        return
    program = ctx.work / "snippet"
    run(ctx, [compiler, *flags, str(source), "-o", str(program), f"-L{ctx.build}", "-lmorvex",
              f"-Wl,-rpath,{ctx.build}", "-pthread"], "the compiler")
    expect(block, run(ctx, [str(program)], "the program"))


def run_python(ctx: Context, block: Block) -> None:
    if ">>> " in block.text:
        session = ctx.work / "snippet.txt"
        session.write_text(block.text, encoding="utf-8")
        run(ctx, [sys.executable, "-m", "doctest", str(session)], "the doctest session")
        return
    script = ctx.work / "snippet.py"
    script.write_text(block.text, encoding="utf-8")
    expect(block, run(ctx, [sys.executable, str(script)], "the script"))


def run_cmake(ctx: Context, block: Block) -> None:
    if ctx.prefix is None:
        ctx.prefix = ctx.work.parent / "prefix"
        run(ctx, ["cmake", "--install", str(ctx.build), "--prefix", str(ctx.prefix)],
            "cmake --install")
    project = ctx.work / f"cmake-{block.line}"
    project.mkdir()
    (project / "main.c").write_text(CONSUMER_C, encoding="utf-8")
    (project / "main.cpp").write_text(CONSUMER_CPP, encoding="utf-8")
    (project / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.20)\nproject(snippet LANGUAGES C CXX)\n"
        "add_executable(my_program main.c)\nadd_executable(my_cpp_program main.cpp)\n"
        + block.text, encoding="utf-8")
    run(ctx, ["cmake", "-S", str(project), "-B", str(project / "build"),
              f"-DCMAKE_PREFIX_PATH={ctx.prefix}", f"-DCMAKE_C_COMPILER={ctx.cc}",
              f"-DCMAKE_CXX_COMPILER={ctx.cxx}"], "cmake")
    run(ctx, ["cmake", "--build", str(project / "build")], "the build")
    for program in ("my_program", "my_cpp_program"):
        if (project / "build" / program).exists():
            run(ctx, [str(project / "build" / program)], program)


RUNNERS = {"console": run_console, "sh": run_sh, "c": run_compiled, "cpp": run_compiled,
           "python": run_python, "cmake": run_cmake}


def environment(source: Path, build: Path, work: Path) -> Dict[str, str]:
    env = dict(os.environ)
    home = work / "home"
    home.mkdir()
    libraries = sorted(build.glob("libmorvex.so.*"), key=lambda p: len(p.name))
    env.update({
        "HOME": str(home),
        "PATH": f"{build / 'cli'}{os.pathsep}{env.get('PATH', '')}",
        "LC_ALL": "C",
        "PYTHONPATH": str(source / "bindings" / "python"),
        "PYTHONDONTWRITEBYTECODE": "1",
    })
    if libraries:
        env["MORVEX_LIBRARY"] = str(libraries[0])
    return env


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, type=Path, help="the built tree")
    parser.add_argument("--source", type=Path, default=Path(__file__).resolve().parent.parent)
    parser.add_argument("--cc", default=os.environ.get("CC", "cc"))
    parser.add_argument("--cxx", default=os.environ.get("CXX", "c++"))
    parser.add_argument("-v", "--verbose", action="store_true")
    parser.add_argument("files", nargs="+", type=Path)
    args = parser.parse_args()
    build = args.build.resolve()
    source = args.source.resolve()

    ran = skipped = 0
    failures: List[str] = []
    with tempfile.TemporaryDirectory(prefix="morvex-snippets-") as scratch:
        for number, path in enumerate(args.files):
            try:
                blocks = parse(path)
            except SnippetError as error:
                failures.append(str(error))
                continue
            work = Path(scratch) / f"{number}-{path.stem}"
            work.mkdir()
            (work / "build").mkdir()
            (work / "build" / "release").symlink_to(build)
            ctx = Context(source, build, work, args.cc, args.cxx, args.verbose,
                          environment(source, build, work))
            ctx.prefix = Path(scratch) / "prefix" if (Path(scratch) / "prefix").exists() else None
            for block in blocks:
                where = f"{path}:{block.line} ({block.language})"
                if block.skip is not None or block.language in QUIET_LANGUAGES:
                    if block.skip is not None:
                        skipped += 1
                        if args.verbose:
                            print(f"not run: {where}: {block.skip}")
                    continue
                try:
                    RUNNERS[block.language](ctx, block)
                except (SnippetError, subprocess.TimeoutExpired, OSError) as error:
                    failures.append(f"{where}:\n{block.text}{error}")
                    continue
                ran += 1
                if args.verbose:
                    print(f"ok: {where}")
            shutil.rmtree(work / "home", ignore_errors=True)
    for failure in failures:
        print(f"FAILED {failure}\n", file=sys.stderr)
    print(f"check_snippets: {ran} blocks ran, {skipped} not run, {len(failures)} failed")
    if ran == 0:
        print("check_snippets: no block ran", file=sys.stderr)
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
