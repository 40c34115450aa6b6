"""`python -m morvex` runs the command: which one it finds, and that it is the command's own
bytes, messages, status and signals; the golden cases run through it apart.

Where MORVEX_COMMAND names the built command, each case here runs through both and the two must
agree byte for byte, on top of what is expected.
"""

from __future__ import annotations

import gzip
import lzma
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from support import PACKAGE_DIR, child_env, run_python

COMMAND = os.environ.get("MORVEX_COMMAND")


def plain_env(**changes):
    """The environment for a shell or a launcher that loads no library: a sanitizer build's
    preloaded runtime (which a shell may not survive) left out; the built command links its own."""
    return child_env(LD_PRELOAD=None, **changes)
LINES = b"".join(b"NNFS1-----A----\nw%d\n" % n for n in range(20000))


class Main(unittest.TestCase):
    def run_both(self, args, stdin=b"", cwd=None):
        """Runs the Python command (and the built one, which must agree); returns the former."""
        result = run_python("-m", "morvex", *args, stdin=stdin, cwd=cwd)
        if COMMAND:
            command = subprocess.run([COMMAND, *args], input=stdin, capture_output=True,
                                     cwd=cwd, timeout=60)
            self.assertEqual((result.returncode, result.stdout, result.stderr),
                             (command.returncode, command.stdout, command.stderr))
        return result

    def test_a_read_error_keeps_the_converted_lines_and_goes_on(self):
        cut = gzip.compress(LINES)[:-200]
        with tempfile.TemporaryDirectory() as work:
            Path(work, "cut.gz").write_bytes(cut)
            Path(work, "next").write_bytes(b"RR--2----------\n")
            result = self.run_both(["--quiet", "cut.gz", ".", "next"], cwd=work)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, b"morvex: cut.gz: read error: unexpected end of gzip data\n"
                                        b"morvex: .: read error: Is a directory\n")
        converted = result.stdout.split(b"\n")
        self.assertEqual(converted[-2:], [b"R2", b""])
        # Everything decoded before the cut was converted: all but the line it split.
        self.assertGreater(len(converted), 30000)
        self.assertEqual(converted[:4], [b"NFS1A", b"?", b"NFS1A", b"?"])

    def test_compressed_input_is_known_by_its_content(self):
        expected = run_python("-m", "morvex", "--quiet", stdin=LINES).stdout
        with tempfile.TemporaryDirectory() as work:
            glued = gzip.compress(LINES[:5000]) + gzip.compress(LINES[5000:])
            Path(work, "a.txt").write_bytes(glued)
            Path(work, "b").write_bytes(lzma.compress(LINES))
            result = self.run_both(["--quiet", "a.txt", "b"], cwd=work)
            piped = self.run_both(["--quiet"], stdin=lzma.compress(LINES))
        self.assertEqual(result.stdout, expected + expected)
        self.assertEqual(piped.stdout, expected)

    def test_a_long_tag_gives_a_short_message(self):
        tag = b"\x1b[31m" + b"\"\\" * (5 << 20)
        result = self.run_both(["--stats"], stdin=b"NNFS1-----A----\n" + tag + b"\n")
        self.assertEqual(result.stdout, b"NFS1A\n?\n")
        first = result.stderr.split(b"\n")[0]
        self.assertEqual(first, b'morvex: -:2: no compact tag for "\\x1b[31m' + b'\\"\\\\' * 17
                         + b'\\"..." (10485765 bytes)')
        self.assertLess(len(result.stderr), 1000)

    def test_line_ends(self):
        for stdin, stdout in [(b"NNFS1-----A----\r", b"NFS1A\r"),
                              (b"NNFS1-----A----\r\n\r\n", b"NFS1A\r\n\r\n"),
                              (b"\xef\xbb\xbfNNFS1-----A----", b"\xef\xbb\xbfNFS1A")]:
            with self.subTest(stdin=stdin):
                result = self.run_both([], stdin=stdin)
                self.assertEqual((result.stdout, result.returncode), (stdout, 0))

    def test_help_is_the_commands(self):
        if not COMMAND:
            self.skipTest("MORVEX_COMMAND names the built command under ctest")
        self.run_both(["--help"])

    def test_a_reader_that_goes_after_one_line(self):
        # As under a shell, `| head -1`: the command ends by SIGPIPE, silently.
        if not COMMAND:
            self.skipTest("MORVEX_COMMAND names the built command under ctest")
        with tempfile.TemporaryDirectory() as work:
            Path(work, "in").write_bytes(LINES * 20)
            results = []
            for command in [[COMMAND], [sys.executable, "-m", "morvex"]]:
                shell = subprocess.run(
                    ["sh", "-c", '"$@" -q in | head -1; echo "$?"', "sh", *command],
                    capture_output=True, cwd=work, env=plain_env(), timeout=60)
                piped = subprocess.run(
                    ["bash", "-c", '"$@" -q in | head -1 >/dev/null; echo "${PIPESTATUS[0]}"',
                     "bash", *command], capture_output=True, cwd=work, env=plain_env(),
                    timeout=60)
                results.append((shell.stdout, shell.stderr, piped.stdout, piped.stderr))
        self.assertEqual(results[0], (b"NFS1A\n0\n", b"", b"141\n", b""))
        self.assertEqual(results[1], results[0])

    def test_an_interrupt_ends_it_as_it_ends_the_command(self):
        if not COMMAND:
            self.skipTest("MORVEX_COMMAND names the built command under ctest")
        results = []
        for command in [[COMMAND], [sys.executable, "-m", "morvex"]]:
            child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=plain_env())
            # An answer back means the command runs (the launcher has gone): then Ctrl-C.
            child.stdin.write(b"NNFS1-----A----\n")
            child.stdin.flush()
            first = child.stdout.readline()
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=60)
            results.append((first + out, err, child.returncode))
        self.assertEqual(results[0][0], b"NFS1A\n")
        self.assertNotIn(b"Traceback", results[1][1])
        self.assertEqual(results[1], results[0])

    def test_a_missing_library(self):
        missing = child_env(MORVEX_LIBRARY="/nonexistent/libmorvex.so.2")
        result = run_python("-m", "morvex", stdin=b"NNFS1-----A----\n", env=missing)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"MORVEX_LIBRARY", result.stderr)


class Finding(unittest.TestCase):
    """Where the command is found: beside the library the package would load, else on PATH."""

    STAND_IN = "#!/bin/sh\necho {} \"$@\"\n"

    def place(self, root: Path, path: str, text: str = "") -> Path:
        file = root / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(text or self.STAND_IN.format(path))
        file.chmod(0o755)
        return file

    def run_launcher(self, env, argv=("-x",)):
        return run_python("-m", "morvex", *argv, env=env)

    def test_the_layouts(self):
        cases = [
            # (files made, the library the package takes, the command that runs)
            (["lib/libmorvex.so.2", "bin/morvex"], "lib/libmorvex.so.2", "bin/morvex"),
            (["lib/x86_64-linux-gnu/libmorvex.so.2", "bin/morvex"],
             "lib/x86_64-linux-gnu/libmorvex.so.2", "bin/morvex"),
            (["build/libmorvex.so.2", "build/cli/morvex"], "build/libmorvex.so.2",
             "build/cli/morvex"),
            (["w/libmorvex.so.2", "w/morvex", "w/cli/morvex"], "w/libmorvex.so.2", "w/morvex"),
        ]
        for files, library, expected in cases:
            with self.subTest(expected=expected), tempfile.TemporaryDirectory() as work:
                root = Path(work)
                for name in files:
                    self.place(root, name)
                result = self.run_launcher(plain_env(MORVEX_LIBRARY=str(root / library)))
                self.assertEqual((result.stdout, result.stderr, result.returncode),
                                 (f"{expected} -x\n".encode(), b"", 0))

    def test_inside_the_package_as_a_wheel_has_it(self):
        with tempfile.TemporaryDirectory() as work:
            package = Path(work, "site", "morvex")
            shutil.copytree(PACKAGE_DIR, package, ignore=shutil.ignore_patterns("__pycache__"))
            self.place(package.parent, "morvex/libmorvex.so.2")
            self.place(package.parent, "morvex/morvex")
            env = plain_env(MORVEX_LIBRARY=None, PYTHONPATH=str(package.parent))
            result = self.run_launcher(env)
            self.assertEqual(result.stdout, b"morvex/morvex -x\n", result.stderr)

    def test_on_path_past_a_console_script(self):
        with tempfile.TemporaryDirectory() as work:
            root = Path(work)
            # A console script named morvex comes first on PATH: running it would run this
            # launcher again, for ever.
            self.place(root, "scripts/morvex", f"#!{sys.executable}\nimport morvex\n")
            self.place(root, "tools/morvex")
            env = plain_env(MORVEX_LIBRARY=None,
                            PATH=os.pathsep.join([str(root / "scripts"), str(root / "tools")]))
            found = run_python("-c", "import morvex.__main__ as m; print(m.find_command())",
                               env=env)
            if found.stdout.strip() != str(root / "tools" / "morvex").encode():
                # A library under the interpreter's prefix has a command of its own beside it.
                self.assertNotIn(b"scripts", found.stdout)
                return
            self.assertEqual(self.run_launcher(env).stdout, b"tools/morvex -x\n")
            env["PATH"] = str(root / "scripts")
            result = self.run_launcher(env)
            self.assertEqual(result.returncode, 2)
            self.assertIn(b"cannot find the morvex command", result.stderr)


if __name__ == "__main__":
    unittest.main()
