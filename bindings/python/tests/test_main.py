"""`python -m morvex`: one output line per input line, unknown tags marked, exit status."""

from __future__ import annotations

import unittest

from support import child_env, run_python


class Main(unittest.TestCase):
    def test_lines_are_kept_one_for_one(self):
        cases = [
            # (input, output, exit status)
            (b"NNFS1-----A----\nCn-P2----------\n", b"NFS1A\nCBP2\n", 0),
            (b"NNFS1-----A----\nJUNK\nNNFS1-----A----", b"NFS1A\n?\nNFS1A", 1),
            (b"NNFS1-----A----\r\n\r\n\n", b"NFS1A\r\n\r\n\n", 0),
            (b"\xef\xbb\xbfNNFS1-----A----\n", b"\xef\xbb\xbfNFS1A\n", 0),
            (b"NN\0\nNNFS1-----A-----\n\xff\xfe\n", b"?\n?\n?\n", 1),
            (b"", b"", 0),
        ]
        for stdin, stdout, status in cases:
            with self.subTest(stdin=stdin):
                result = run_python("-m", "morvex", stdin=stdin)
                self.assertEqual(result.stdout, stdout)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stderr.count(b"no compact tag"), stdout.count(b"?"))

    def test_unknown_tags_are_reported_with_their_line_up_to_a_limit(self):
        stdin = b"NNFS1-----A----\nJUNK\n" + b"".join(b"BAD%d\n" % n for n in range(30))
        result = run_python("-m", "morvex", stdin=stdin)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"NFS1A\n" + b"?\n" * 31)
        lines = result.stderr.splitlines()
        self.assertEqual(lines[0], b'morvex: -:2: no compact tag for "JUNK"')
        self.assertEqual(lines[1], b'morvex: -:3: no compact tag for "BAD0"')
        self.assertEqual(len(lines), 21)
        self.assertEqual(lines[-1], b"morvex: 11 more unknown tags not shown")

    def test_version_and_a_missing_library(self):
        result = run_python("-m", "morvex", "--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, rb"^morvex \S+ \(library \S+\)\n$")

        missing = child_env(MORVEX_LIBRARY="/nonexistent/libmorvex.so.2")
        result = run_python("-m", "morvex", stdin=b"NNFS1-----A----\n", env=missing)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"MORVEX_LIBRARY", result.stderr)


if __name__ == "__main__":
    unittest.main()
