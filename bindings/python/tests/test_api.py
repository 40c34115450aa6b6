"""The package's functions against the table: walks, the reverse direction, inputs, threads."""

from __future__ import annotations

import doctest
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

import morvex
from morvex import _library

from support import PACKAGE_DIR, SOURCE_ROOT, child_env, run_python

WALKS = Path(os.environ.get("MORVEX_WALKS", SOURCE_ROOT / "tests" / "data" / "walks.tsv"))


def load_tests(loader, tests, ignore):
    # The examples in the package's docstring are run as tests too.
    tests.addTests(doctest.DocTestSuite(morvex))
    tests.addTests(doctest.DocTestSuite(morvex._explain))
    return tests


class Walks(unittest.TestCase):
    CASES = [
        ("NNFS1-----A----", ["NFS1A", "NFSXA", "NFXXA"]),
        ("Cn-P2----------", ["CBP2", "CBP2"]),
        ("AOIS-----------", ["A1YS"]),            # gender group Y accepts I
        ("nnfs1-----a----", []),                   # no case folding
        (" NNFS1-----A----", []),                  # no trimming
        ("NNFS1-----A-----", []),                  # 16 characters: no row
    ]

    def test_walks(self):
        for tag, answers in self.CASES:
            with self.subTest(tag=tag):
                self.assertEqual(morvex.compact_tags(tag), answers)
                self.assertEqual(morvex.to_compact(tag), answers[0] if answers else None)

    def test_walks_table_shared_with_the_library_tests(self):
        if not WALKS.is_file():
            self.skipTest(f"{WALKS} is not here (the package runs outside the source tree)")
        checked = 0
        for number, line in enumerate(WALKS.read_text(encoding="ascii").splitlines(), start=1):
            if not line or line.startswith("#"):
                continue
            tag, _, answers = line.partition("\t")
            expected = [a for a in answers.split() if a != "none"]
            with self.subTest(line=number, tag=tag):
                self.assertEqual(morvex.compact_tags(tag, prefix=True), expected)
            checked += 1
        self.assertGreater(checked, 100)

    def test_whole_tags_unless_prefix(self):
        # As the command answers: a tag that is not 15 characters has no answer, and with
        # prefix=True it is a pattern, matched as the C functions match it.
        for tag, first, answers in [("NN", "NFD7A", 138), ("", "A1FP", 1872), ("_", "ABBRX", 3),
                                    (b"NNFS1", "NFS1A", 6), ("NNFS1-----A---", "NFS1A", 3)]:
            with self.subTest(tag=tag):
                self.assertIsNone(morvex.to_compact(tag))
                self.assertEqual(morvex.compact_tags(tag), [])
                self.assertEqual(morvex.to_compact_many([tag]), [None])
                self.assertEqual(morvex.to_compact(tag, prefix=True), first)
                self.assertEqual(len(morvex.compact_tags(tag, prefix=True)), answers)
                self.assertEqual(morvex.to_compact_many([tag], prefix=True), [first])

    def test_a_result_list_is_the_callers_own(self):
        first = morvex.compact_tags("NNFS1-----A----")
        first.clear()
        self.assertEqual(morvex.compact_tags("NNFS1-----A----"), ["NFS1A", "NFSXA", "NFXXA"])
        self.assertEqual(morvex.positional_tags("CBP2"), ["Cn-P2----------", "Cn--2----------"])


class Table(unittest.TestCase):
    def test_rows_and_the_reverse_round_trip(self):
        table = list(morvex.rows())
        self.assertEqual(len(table), 1872)
        self.assertEqual([index for index, _, _ in table], list(range(1872)))
        first_row_of = {}
        for index, positional, compact in table:
            first_row_of.setdefault(compact, index)
            with self.subTest(row=index, compact=compact):
                self.assertIn(compact, morvex.compact_tags(positional))
                self.assertEqual(morvex.to_positional(compact), table[first_row_of[compact]][1])
                self.assertIn(positional, morvex.positional_tags(compact.encode("ascii")))
        self.assertEqual([c for c in first_row_of if len(morvex.positional_tags(c)) > 1], ["CBP2"])

    def test_reverse_is_exact(self):
        for compact in ["NFS1", "nfs1a", "NFS1A ", "", "NFS1A\0"]:
            with self.subTest(compact=compact):
                self.assertIsNone(morvex.to_positional(compact))
                self.assertEqual(morvex.positional_tags(compact), [])


class Inputs(unittest.TestCase):
    FUNCTIONS = [morvex.to_compact, morvex.compact_tags, morvex.to_positional, morvex.positional_tags]

    def test_bytes_and_str_give_the_same_str_answers(self):
        for tag in ["NNFS1-----A----", "Cn-P2----------", "X", "NN", "QQ"]:
            with self.subTest(tag=tag):
                self.assertEqual(morvex.compact_tags(tag.encode("ascii")), morvex.compact_tags(tag))
        answer = morvex.to_compact(b"NNFS1-----A----")
        self.assertIs(type(answer), str)
        self.assertIs(type(morvex.to_positional(b"NFS1A")), str)

    def test_tags_that_no_row_can_hold(self):
        # Each is a matching tag spoilt in a way the library must never see cut short: the part
        # before a NUL or the first 15 characters would match.
        for tag in ["NN\0", b"NN\0", "NNFS1-----A----\0", "NNFS1-----A----A", b"NNFS1-----A----" + b"-" * 100,
                    "NNFS1-----A----é", "NNFS1-----Á----", "NN\udcff"]:
            with self.subTest(tag=tag):
                for function in self.FUNCTIONS:
                    self.assertIn(function(tag), (None, []))

    def test_bytes_outside_ascii_are_matched_literally(self):
        self.assertEqual(morvex.compact_tags(b"NNFS1-----\xc1----"), [])
        self.assertEqual(morvex.compact_tags("NNFS1-----A----".encode("utf-16-le")[:15]), [])

    def test_other_types_are_refused(self):
        for value in [None, 1, 1.5, bytearray(b"NN"), memoryview(b"NN"), ["NN"], object()]:
            for function in self.FUNCTIONS:
                with self.subTest(value=value, function=function.__name__):
                    with self.assertRaisesRegex(TypeError, "^a tag is str or bytes, not"):
                        function(value)
        # One tag where a list of them belongs would be read as one tag per character.
        for value in ["NNFS1-----A----", b"NNFS1-----A----", bytearray(b"NN")]:
            with self.subTest(value=value):
                with self.assertRaisesRegex(TypeError, "iterable of tags"):
                    morvex.to_compact_many(value)


class Explain(unittest.TestCase):
    def test_every_rows_tags(self):
        table = list(morvex.rows())
        rows_of = {}
        for index, _, compact in table:
            rows_of.setdefault(compact, []).append(index)
        for index, positional, compact in table:
            with self.subTest(row=index):
                (reading,) = morvex.explain(positional)
                self.assertEqual((reading.row, reading.positional), (None, positional))
                self.assertEqual([(p.position, p.value) for p in reading.positions],
                                 list(enumerate(positional, start=1)))
                # Every value that occurs in a row has a meaning.
                self.assertNotIn("unknown value", [p.meaning for p in reading.positions])
                readings = morvex.explain(compact)
                self.assertEqual([r.row for r in readings], rows_of[compact])
                self.assertEqual([r.positional for r in readings],
                                 [table[i][1] for i in rows_of[compact]])
                self.assertEqual(readings[rows_of[compact].index(index)].positions,
                                 reading.positions)
        self.assertEqual(len(table), 1872)

    def test_words_and_what_has_none(self):
        (reading,) = morvex.explain(b"NNFS1-----A---Q", language="cs")
        self.assertEqual(reading.positions[4][:3], (5, "pád", "1"))
        self.assertEqual(reading.positions[14].meaning, "neznámá hodnota")
        english = morvex.explain("NNFS1-----A---Q")[0].positions
        self.assertEqual((english[4].category, english[4].meaning), ("case", "nominative"))
        self.assertEqual(english[14].meaning, "unknown value")
        for tag in ["JUNK", "", "NNFS1-----A-----", "NFS1A\0", "nfs1a"]:
            with self.subTest(tag=tag):
                self.assertEqual(morvex.explain(tag), [])
        with self.assertRaises(ValueError):
            morvex.explain("NFS1A", language="de")
        # A byte the command writes escaped is shown so; the rest as it is.
        for last, shown in [(b"\xff", "\\xff"), (b"\x01", "\\x01"), (b"\x7f", "\\x7f"),
                            (b"\\", "\\\\"), (b"~", "~")]:
            with self.subTest(byte=last):
                (reading,) = morvex.explain(b"NNFS1-----A---" + last)
                self.assertEqual(reading.positions[14][2:], (shown, "unknown value"))
        self.assertEqual([p.value for p in morvex.explain("NNFS1-----A--é")[0].positions[13:]],
                         ["\\xc3", "\\xa9"])
        with self.assertRaises(TypeError):
            morvex.explain(["NFS1A"])

    def test_the_command_says_the_same(self):
        command = os.environ.get("MORVEX_COMMAND")
        if not command:
            self.skipTest("MORVEX_COMMAND names the built command under ctest")
        probe = subprocess.run([command, "--explain"], input=b"", capture_output=True,
                               timeout=60)
        if probe.returncode != 0:
            self.skipTest("this command has no --explain")
        tags = []
        for _, positional, compact in morvex.rows():
            tags += [positional, compact]
        # Bytes the command writes escaped, at positions that name no such value.
        tags = list(dict.fromkeys(tags)) + ["JUNK", "NNFS1-----A---\udcff", "NNFS1-----A---\\",
                                            "NNFS1-----A---\x01", "NNFS1-----A---\x7f"]
        for language in ["en", "cs"]:
            with self.subTest(language=language):
                expected = []
                for tag in tags:
                    for reading in morvex.explain(tag, language):
                        if reading.row is not None:
                            expected.append(f"# row {reading.row}: {reading.positional}\n")
                        expected += [f"{p.position}\t{p.category}\t{p.value}\t{p.meaning}\n"
                                     for p in reading.positions]
                    expected.append("\n")
                result = subprocess.run([command, "--explain", "--language", language, "-q"],
                                        input="".join(t + "\n" for t in tags).encode(
                                            "utf-8", "surrogateescape"),
                                        capture_output=True, timeout=60)
                self.assertEqual(result.stdout.decode("utf-8"), "".join(expected))
        self.assertGreater(len(tags), 2000)


class Threads(unittest.TestCase):
    def test_many_threads_walk_at_once(self):
        tags = [positional for _, positional, _ in morvex.rows()][::7] + ["NN", "X", "QQQ", ""]
        # The uncached walk, so that every thread really calls into the library.
        walk = morvex._compact_walk.__wrapped__
        expected = [walk(tag.encode("ascii")) for tag in tags]
        thread_count = 16
        start = threading.Barrier(thread_count)
        failures = []

        def worker(offset: int) -> None:
            start.wait()
            for step in range(len(tags)):
                i = (offset * 31 + step) % len(tags)
                got = walk(tags[i].encode("ascii"))
                if got != expected[i]:
                    failures.append((tags[i], got, expected[i]))
                if morvex.to_compact(tags[i], prefix=True) != (expected[i][0] if expected[i]
                                                               else None):
                    failures.append((tags[i], "to_compact"))

        threads = [threading.Thread(target=worker, args=(n,)) for n in range(thread_count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertGreater(len(tags), 200)
        self.assertEqual(failures, [])


class Version(unittest.TestCase):
    def test_package_library_and_project_versions_agree(self):
        self.assertEqual(morvex.__version__, morvex.library_version())
        project = os.environ.get("MORVEX_PROJECT_VERSION")
        if project is None:
            self.skipTest("MORVEX_PROJECT_VERSION is set by the CMake build")
        self.assertEqual(morvex.__version__, project)


class Loading(unittest.TestCase):
    PROBE = "import morvex; print(morvex.to_compact('NNFS1-----A----'), morvex._library.library()._name)"

    def test_a_wrong_library_path_is_an_error_not_a_fall_back(self):
        result = run_python("-c", self.PROBE, env=child_env(MORVEX_LIBRARY="/nonexistent/libmorvex.so.2"))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b"LibraryNotFoundError", result.stderr)
        self.assertIn(b"MORVEX_LIBRARY='/nonexistent/libmorvex.so.2'", result.stderr)

    def test_the_library_installed_beside_the_package_is_found(self):
        built = os.environ.get("MORVEX_LIBRARY")
        if not built:
            self.skipTest("MORVEX_LIBRARY names the built library under ctest")
        with tempfile.TemporaryDirectory() as prefix:
            # The layout `cmake --install` makes: lib/libmorvex.so.2 and the package in a site
            # directory under lib, finding the library by a path relative to itself.
            lib = Path(prefix, "lib")
            site = lib / "python3" / "site-packages"
            shutil.copytree(PACKAGE_DIR, site / "morvex",
                            ignore=shutil.ignore_patterns("__pycache__"))
            name = _library._abi_names()[0]
            shutil.copy(built, lib / name)
            (site / "morvex" / "_installed.py").write_text(f'LIBRARY = "../../../{name}"\n')
            env = child_env(MORVEX_LIBRARY=None, LD_LIBRARY_PATH=None, PYTHONPATH=str(site))
            result = run_python("-c", self.PROBE, env=env, cwd=prefix)
            self.assertEqual(result.returncode, 0, result.stderr)
            answer, loaded = result.stdout.decode().split()
            self.assertEqual(answer, "NFS1A")
            self.assertEqual(Path(loaded).resolve(), (lib / name).resolve())

    def test_a_library_installed_under_the_interpreters_prefix_is_found(self):
        built = os.environ.get("MORVEX_LIBRARY")
        if not built:
            self.skipTest("MORVEX_LIBRARY names the built library under ctest")
        with tempfile.TemporaryDirectory() as prefix:
            # A venv with the package in it and the library where `cmake --install --prefix`
            # of the venv puts it; no _installed.py, nothing on the loader's path.
            subprocess.run([sys.executable, "-m", "venv", "--without-pip", prefix], check=True,
                           timeout=120)
            python = Path(prefix, "bin", "python")
            site = subprocess.run([str(python), "-c", "import sysconfig; "
                                   "print(sysconfig.get_paths()['purelib'])"],
                                  capture_output=True, check=True).stdout.decode().strip()
            shutil.copytree(PACKAGE_DIR, Path(site, "morvex"),
                            ignore=shutil.ignore_patterns("__pycache__", "_installed.py", "*.so*"))
            name = _library._abi_names()[0]
            shutil.copy(built, Path(prefix, "lib", name))
            env = child_env(MORVEX_LIBRARY=None, LD_LIBRARY_PATH=None, PYTHONPATH=None)
            result = subprocess.run([str(python), "-c", self.PROBE], env=env, cwd=prefix,
                                    capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            answer, loaded = result.stdout.decode().split()
            self.assertEqual((answer, Path(loaded)), ("NFS1A", Path(prefix, "lib", name)))


if __name__ == "__main__":
    unittest.main()
