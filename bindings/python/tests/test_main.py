"""`python -m morvex` where it reads, fails and reports; the golden cases run through it apart.

Where MORVEX_COMMAND names the built command, each case here runs through both and the two must
agree byte for byte, on top of what is expected.
"""

from __future__ import annotations

import gzip
import lzma
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from support import child_env, run_python

COMMAND = os.environ.get("MORVEX_COMMAND")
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

    def test_a_missing_library(self):
        missing = child_env(MORVEX_LIBRARY="/nonexistent/libmorvex.so.2")
        result = run_python("-m", "morvex", stdin=b"NNFS1-----A----\n", env=missing)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"MORVEX_LIBRARY", result.stderr)


if __name__ == "__main__":
    unittest.main()
