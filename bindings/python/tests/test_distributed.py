"""morvex.distributed on a LocalCluster (or on the scheduler named by MORVEX_SCHEDULER).

Each output must be what the library's converter writes for the whole file (and, where
MORVEX_COMMAND names the command, what the command writes), however the file is cut into ranges.
"""

from __future__ import annotations

import gzip
import lzma
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path
from unittest import mock

import morvex
import morvex.distributed
from morvex.distributed import InputError, convert_files

from support import child_env

try:
    import distributed
except ImportError:
    distributed = None

BOM = b"\xef\xbb\xbf"
WORD = b"1\tPraha\tPraha\tPROPN\tNNFS1-----A----\t_\t0\troot\t_\t_\n"
# Lines that a cut may separate from their file's start: a BOM inside the file, CRs, an unknown
# tag, a line without the tag column, no final newline.
CORPUS = (BOM + b"# sent_id = 1\n" + WORD + b"2\tx\tx\tX\tfoo\t_\t1\tdep\t_\t_\r\n"
          + b"3\tshort\n\n" + (WORD * 3 + b"\n") * 20 + BOM + WORD + b"4\tw\tl\tX\tbad\n"
          + b"5\tw\tl\tX\t" + b"T" * 200 + b"\n" + WORD[:-1])


class _Done:
    def __init__(self, value):
        self.value = value


class SynchronousClient:
    """Runs each task at once in this process, as a client would on a worker."""

    def submit(self, function, *args, key=None, pure=None, **keywords):
        return _Done(function(*[a.value if isinstance(a, _Done) else a for a in args],
                              **keywords))

    def gather(self, futures):
        return [f.value for f in futures]


class Cuts(unittest.TestCase):
    def test_every_cut_gives_the_whole_files_output(self):
        with tempfile.TemporaryDirectory() as work:
            path = Path(work, "a.conllu")
            path.write_bytes(CORPUS)
            whole = morvex.convert(CORPUS, conllu=True)
            checked = 0
            for chunk in [1, 2, 3, 5, 7, 11, 64, 200, 1000, len(CORPUS)]:
                with self.subTest(chunk=chunk):
                    out = Path(work, f"out-{chunk}")
                    stats = convert_files([path], out, client=SynchronousClient(),
                                          chunk_bytes=chunk, conllu=True)
                    self.assertEqual((out / "a.conllu").read_bytes(), whole)
                    self.assertEqual(sorted(os.listdir(out)), ["a.conllu"])
                    self.assertEqual(stats["lines"], CORPUS.count(b"\n") + 1)
                    self.assertEqual([(t.tag, t.count, t.line) for t in stats["unknown_tags"]],
                                     [(b"foo", 1, 3), (b"bad", 1, 87), (b"T" * 64, 1, 88)])
                    self.assertEqual([(e[0], e[1]) for e in stats["files"][0]["events"]],
                                     [(1, 3), (2, 4), (1, 87), (1, 88)])
                    checked += 1
            self.assertEqual(checked, 10)


# A CoNLL-U Plus file: its first line places XPOS in column 3 for every later line, a range's too.
PLUS = (BOM + b"# global.columns = ID FORM XPOS MISC\n# sent_id = 1\n"
        + b"1\tko\xc4\x8dka\tNNFS1-----A----\t_\n" * 30 + b"2\tx\tfoo\tA=1\n"
        + BOM + b"3\tw\tNNFS1-----A----\t_\n4\tw\n\n" + b"5\tw\tCn-P2----------\t_\n" * 20)


class PlusCuts(unittest.TestCase):
    def whole(self, options):
        """The output, counts, events and stop of the whole file in one converter."""
        events = []
        with morvex.Converter(on_event=lambda e, i, line, t, s: events.append((e, line)),
                              **options) as converter:
            try:
                output = converter.feed(PLUS) + converter.finish()
                stopped = None
            except morvex.UnknownTagError as error:
                output, stopped = error.output, (0, error.line)
            stats = converter.stats
        no_column = [e for e in events if e[0] == morvex.EVENT_NO_COLUMN][:1]
        return output, stats, sorted(no_column + [e for e in events if e not in no_column],
                                     key=lambda e: e[1]), stopped

    def test_every_range_reads_the_columns_the_first_line_declares(self):
        with tempfile.TemporaryDirectory() as work:
            path = Path(work, "a.conllup")
            path.write_bytes(PLUS)
            for options in [{"conllu": True}, {"conllu": True, "misc": "C", "jobs": 2},
                            {"conllu": True, "unknown": "error"}]:
                output, whole, events, stopped = self.whole(options)
                self.assertGreaterEqual(whole["translated"], 30)
                for chunk in [1, 3, 50, 200, len(PLUS)]:
                    with self.subTest(options=options, chunk=chunk):
                        out = Path(work, f"out-{chunk}")
                        stats = convert_files([path], out, client=SynchronousClient(),
                                              chunk_bytes=chunk, **options)
                        self.assertEqual((out / "a.conllup").read_bytes(), output)
                        self.assertEqual(stats["stopped"], stopped)
                        if stopped:
                            continue
                        for name in ["lines", "tokens", "translated", "unknown", "without_tag"]:
                            self.assertEqual(stats[name], whole[name], name)
                        self.assertEqual([(e[0], e[1]) for e in stats["files"][0]["events"]],
                                         events)


class WithoutDask(unittest.TestCase):
    def test_the_shell_command_says_it_needs_dask(self):
        with tempfile.TemporaryDirectory() as work:
            Path(work, "a.txt").write_bytes(b"NN\n")
            # As where dask is not installed: importing it fails.
            code = ("import sys; sys.modules['distributed'] = None; "
                    "from morvex.distributed.__main__ import main; sys.exit(main())")
            result = subprocess.run(
                [sys.executable, "-c", code, "--scheduler", "tcp://127.0.0.1:1", "--out", "out",
                 "a.txt"], capture_output=True, cwd=work, env=child_env(), timeout=60)
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertRegex(result.stderr, rb"\Amorvex: python -m morvex.distributed needs "
                                            rb"dask: install its distributed package [^\n]*\n\Z")
            self.assertEqual(result.stdout, b"")
            self.assertEqual(os.listdir(work), ["a.txt"])


class ShellFaults(unittest.TestCase):
    """The shell form's words for a fault in reading an input or writing an output, with the
    tasks run at once in its own process (no cluster)."""

    CODE = """if True:
        import sys, types
        class Client:
            def __init__(self, *args, **keywords): pass
            def __enter__(self): return self
            def __exit__(self, *exc): pass
            def submit(self, function, *args, key=None, pure=None, **keywords):
                return function(*args, **keywords)
            def gather(self, results): return results
        sys.modules["distributed"] = types.ModuleType("distributed")
        sys.modules["distributed"].Client = Client
        import morvex.distributed
        from morvex.distributed.__main__ import main
        if sys.argv[1] == "full":
            def full(source, sink):
                raise OSError(28, "No space left on device")
            morvex.distributed._copy = full
        sys.exit(main(sys.argv[2:]))
    """

    def test_the_commands_words(self):
        with tempfile.TemporaryDirectory() as work:
            Path(work, "adir").mkdir()
            Path(work, "a.txt").write_bytes(b"NNFS1-----A----\n" * 100)
            for fault, names, words in [
                    ("none", ["adir", "a.txt"], b"morvex: adir: read error: Is a directory\n"),
                    ("full", ["a.txt"],
                     b"morvex: out/a.txt: write error: No space left on device\n")]:
                with self.subTest(fault=fault):
                    result = subprocess.run(
                        [sys.executable, "-c", self.CODE, fault, "--scheduler", "tcp://x:1",
                         "--chunk-bytes", "500", "--out", "out", *names],
                        capture_output=True, cwd=work, env=child_env(), timeout=60)
                    self.assertEqual((result.returncode, result.stderr), (2, words))
                    # The first run's output stays, and no part is left behind.
                    self.assertEqual(os.listdir(Path(work, "out")), ["a.txt"])
            command = os.environ.get("MORVEX_COMMAND")
            if command:
                expected = subprocess.run([command, "adir", "a.txt"], capture_output=True,
                                          cwd=work, timeout=60)
                self.assertEqual(expected.stderr, b"morvex: adir: read error: Is a directory\n")


class ShellOptions(unittest.TestCase):
    """The shell form takes the command's options but a few, and refuses as the command does."""

    def run_form(self, *arguments):
        return subprocess.run([sys.executable, "-m", "morvex.distributed", *arguments],
                              capture_output=True, env=child_env(), timeout=60)

    def test_the_help_lists_the_options_it_takes_and_names_the_others(self):
        from morvex import _options
        from morvex.distributed.__main__ import _OWN_OPTIONS, _PROGRAM_OPTIONS
        self.assertTrue(_PROGRAM_OPTIONS)
        result = self.run_form("--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode()
        entries = set(re.findall(r"^  (?:-\w, |    )--([a-z-]+)", text, re.M))
        self.assertEqual(entries, {o.name for o in _options.OPTIONS} - _PROGRAM_OPTIONS
                         | set(_OWN_OPTIONS))
        # Each FILE has its own output: no word of a last line ended for the next FILE.
        self.assertNotIn("another FILE", " ".join(text.split()))
        head = " ".join(text.split("\n\n")[0].split())
        for name in _PROGRAM_OPTIONS:
            self.assertIn(f"--{name}", head)

    def test_refusals(self):
        taken = "python -m morvex.distributed does not take"
        for arguments, words, the_commands in [
                (["--explain"], f"option --explain is one of the morvex command's that {taken}",
                 False),
                (["--unknown-list", "x"],
                 f"option --unknown-list is one of the morvex command's that {taken}", False),
                (["--misc="], "--misc needs a KEY", True),
                # getopt's refusals, in the command's words.
                (["--bogus"], 'unknown option "--bogus"', True),
                (["-Z"], 'unknown option "-Z"', True),
                (["--un", "x"],
                 'option "--un" is ambiguous (--unknown, --unknown-list, --unknown-kept)', True),
                (["--quiet=1"], "option --quiet takes no value", True),
                (["--unknown=drop"], '--unknown takes keep, empty, mark or error, not "drop"',
                 True),
                # A number: its name from the option table, its range from the converter, a
                # count of the command's own from 0; refused where it is given.
                (["--field", "z"], '--field needs a column number from 1 to 1000000, not "z"',
                 True),
                (["--field", "0", "--unknown=drop"],
                 '--field needs a column number from 1 to 1000000, not "0"', True),
                (["-j", "-1"], '--jobs needs a number from 0 to 256, not "-1"', True),
                (["--jobs=x"], '--jobs needs a number from 0 to 256, not "x"', True),
                (["--max-errors", "-1"], '--max-errors needs a number from 0, not "-1"', True),
                (["--max-errors", str(1 << 64)],
                 f'--max-errors needs a number from 0, not "{1 << 64}"', True),
                # Options refused together, in the command's words.
                (["--misc=K"], "--misc needs --conllu", True),
                (["-j", "2", "--insert"], "--insert needs --field", True),
                (["--conllu", "-f", "2"], "--field and --conllu cannot be combined", True),
                (["--conllu", "--misc", "K", "--mark=|"],
                 '--misc "K" and --mark "|" cannot be combined', True),
                # A value that looks like an option is the value.
                (["--mark", "--explain"], "--scheduler ADDRESS and --out DIR are needed",
                 False)]:
            with self.subTest(arguments=arguments):
                result = self.run_form(*arguments, "a.txt")
                self.assertEqual((result.returncode, result.stderr.decode()),
                                 (2, f"morvex: {words}\n"
                                     'morvex: try "python -m morvex.distributed --help"\n'))
                command = os.environ.get("MORVEX_COMMAND")
                if the_commands and command:
                    expected = subprocess.run([command, *arguments], capture_output=True,
                                              stdin=subprocess.DEVNULL, timeout=60)
                    self.assertEqual(expected.stderr.decode().split("\n")[0],
                                     f"morvex: {words}")


class MissingFiles(unittest.TestCase):
    def test_the_other_files_are_converted_and_the_missing_ones_named(self):
        with tempfile.TemporaryDirectory() as work:
            paths = [Path(work, "a.txt"), Path(work, "gone.txt"), Path(work, "b.txt")]
            paths[0].write_bytes(b"NNFS1-----A----\n")
            paths[2].write_bytes(b"RR--2----------\nJUNK\n")
            out = Path(work, "out")
            with self.assertRaises(InputError) as caught:
                convert_files([str(p) for p in paths], out, client=SynchronousClient())
            error = caught.exception
            self.assertEqual([(path, type(e)) for path, e in error.failed],
                             [(str(paths[1]), FileNotFoundError)])
            self.assertIsInstance(error, OSError)
            self.assertEqual((out / "a.txt").read_bytes(), b"NFS1A\n")
            self.assertEqual((out / "b.txt").read_bytes(), b"R2\n?\n")
            self.assertEqual((error.stats["lines"], error.stats["unknown"]), (3, 1))
            self.assertEqual([f["path"] for f in error.stats["files"]],
                             [str(paths[0]), str(paths[2])])


class InputsThatFail(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work)

    def test_an_output_that_would_be_written_over_an_input(self):
        inputs = self.work / "in"
        inputs.mkdir()
        a, b = inputs / "a.txt", inputs / "b.txt"
        a.write_bytes(b"NNFS1-----A----\n")
        b.write_bytes(b"RR--2----------\n")
        out = self.work / "out"
        out.mkdir()
        os.link(b, out / "a.txt")  # a's output is b's file
        for out_dir, refused, converted in [(inputs, [a, b], []), (out, [a], [b])]:
            with self.subTest(out_dir=out_dir.name):
                with self.assertRaises(InputError) as caught:
                    convert_files([a, b], out_dir, client=SynchronousClient())
                error = caught.exception
                self.assertEqual([(path, type(e), str(e)) for path, e in error.failed],
                                 [(str(p), shutil.SameFileError, "input file is output file")
                                  for p in refused])
                self.assertEqual([f["path"] for f in error.stats["files"]],
                                 [str(p) for p in converted])
                self.assertEqual((a.read_bytes(), b.read_bytes()),
                                 (b"NNFS1-----A----\n", b"RR--2----------\n"))
        self.assertEqual((out / "b.txt").read_bytes(), b"R2\n")

    def test_a_corrupt_compressed_input_keeps_its_decoded_part(self):
        data = b"NNFS1-----A----\nJUNK\n" * 100000
        cut = gzip.compress(data)[:-100]
        decoded = zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(cut)
        self.assertGreater(len(decoded), 1 << 20)
        paths = [self.work / "p.txt", self.work / "cut.gz", self.work / "gone.txt",
                 self.work / "g.gz"]
        paths[0].write_bytes(data[:1000])
        paths[1].write_bytes(cut)
        paths[3].write_bytes(gzip.compress(data[:1000]) + b"garbage")
        out = self.work / "out"
        for run in range(2):  # nothing is left behind to pile up
            with self.subTest(run=run), self.assertRaises(InputError) as caught:
                convert_files(paths, out, client=SynchronousClient(), chunk_bytes=300)
            error = caught.exception
            # Their words are the command's.
            self.assertEqual([(path, e.strerror or str(e)) for path, e in error.failed],
                             [(str(paths[1]), "read error: unexpected end of gzip data"),
                              (str(paths[2]), "No such file or directory"),
                              (str(paths[3]), "decompression OK, trailing garbage ignored")])
            self.assertEqual(sorted(os.listdir(out)), ["cut", "g", "p.txt"])
            self.assertEqual((out / "cut").read_bytes(), morvex.convert(decoded))
            expected = morvex.convert(data[:1000])
            self.assertEqual(((out / "p.txt").read_bytes(), (out / "g").read_bytes()),
                             (expected, expected))
            files = error.stats["files"]
            self.assertEqual([f["read_error"] is None for f in files], [True, False, False])
            self.assertEqual(files[1]["lines"], len(morvex.convert(decoded).splitlines()))
            self.assertEqual(error.stats["lines"], sum(f["lines"] for f in files))

    def test_a_single_path_in_place_of_the_list_is_refused(self):
        # Taken as a list, a str would be a path per character, each a file that may be there.
        path = self.work / "h.txt"
        path.write_bytes(b"NNFS1-----A----\n")
        out = self.work / "out"
        for given in [str(path), os.fsencode(path), path]:
            with self.subTest(given=given), \
                    self.assertRaisesRegex(TypeError, "iterable of paths"):
                convert_files(given, out, client=SynchronousClient())
        self.assertFalse(out.exists())

    def test_a_task_that_fails_leaves_no_part_file(self):
        path = self.work / "a.txt"
        path.write_bytes(b"NNFS1-----A----\n" * 100)
        line_start = morvex.distributed._line_start

        def fails_past_the_first_range(f, position):
            if position > 0:
                raise RuntimeError("no range past the first")
            return line_start(f, position)

        out = self.work / "out"
        for name, fault in [("_line_start", fails_past_the_first_range),
                            ("_copy", OSError(28, "No space left on device"))]:
            with self.subTest(fault=name), mock.patch.object(morvex.distributed, name,
                                                             side_effect=fault):
                with self.assertRaises((RuntimeError, OSError)) as caught:
                    convert_files([path], out, client=SynchronousClient(), chunk_bytes=500)
                self.assertNotIsInstance(caught.exception, InputError)
                self.assertEqual(os.listdir(out), [])


@unittest.skipIf(distributed is None, "dask.distributed is not installed")
class ConvertFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        address = os.environ.get("MORVEX_SCHEDULER")
        if address:
            cls.cluster = None
            cls.client = distributed.Client(address, timeout=60)
        else:
            cls.cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=2,
                                                   processes=True, dashboard_address=":0")
            cls.client = distributed.Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        if cls.cluster is not None:
            cls.cluster.close()

    def setUp(self):
        self.work = Path(tempfile.mkdtemp())

    def write(self, name, data):
        path = self.work / name
        path.write_bytes(data)
        return path

    def command_output(self, path, options):
        command = os.environ.get("MORVEX_COMMAND")
        if not command:
            return None
        arguments = ["--conllu"] if options.get("conllu") else []
        if "unknown" in options:
            arguments.append(f"--unknown={options['unknown']}")
        return subprocess.run([command, *arguments, str(path)], capture_output=True,
                              timeout=60).stdout

    def test_ranges_on_the_workers(self):
        path = self.write("a.conllu", CORPUS)
        out = self.work / "out"
        stats = convert_files([path], out, client=self.client, chunk_bytes=64, conllu=True)
        whole = morvex.convert(CORPUS, conllu=True)
        self.assertEqual((out / "a.conllu").read_bytes(), whole)
        self.assertEqual(stats["unknown"], 3)
        expected = self.command_output(path, {"conllu": True})
        if expected is not None:
            self.assertEqual(whole, expected)

    def test_compressed_inputs_and_several_files(self):
        plain = b"NNFS1-----A----\nJUNK\nRR--2----------\n" * 50
        paths = [self.write("p.txt", plain), self.write("g.txt.gz", gzip.compress(plain)),
                 self.write("x.txt.xz", lzma.compress(plain))]
        out = self.work / "out"
        stats = convert_files(paths, out, client=self.client, chunk_bytes=100)
        expected = morvex.convert(plain)
        for name in ["p.txt", "g.txt", "x.txt"]:
            self.assertEqual((out / name).read_bytes(), expected)
        self.assertEqual((stats["lines"], stats["unknown"]), (450, 150))
        self.assertEqual([(t.tag, t.count, t.input, t.line) for t in stats["unknown_tags"]],
                         [(b"JUNK", 150, 0, 2)])

    def test_a_stop_keeps_the_lines_before_it(self):
        data = b"NNFS1-----A----\n" * 40 + b"foo\n" + b"NNFS1-----A----\n" * 40
        path = self.write("s.txt", data)
        out = self.work / "out"
        stats = convert_files([path], out, client=self.client, chunk_bytes=50, unknown="error")
        self.assertEqual((out / "s.txt").read_bytes(), b"NFS1A\n" * 40)
        self.assertEqual(stats["stopped"], (0, 41))

    def shell(self, *arguments):
        address = os.environ.get("MORVEX_SCHEDULER") or self.cluster.scheduler_address
        return subprocess.run(
            [sys.executable, "-m", "morvex.distributed", "--scheduler", address, *arguments],
            capture_output=True, cwd=self.work, env=child_env(), timeout=300)

    def test_the_shell_command_goes_past_inputs_that_fail(self):
        self.write("a.txt", b"NNFS1-----A----\n")
        self.write("cut.gz", gzip.compress(b"JUNK\n" + b"NNFS1-----A----\n" * 100000)[:-50])
        self.write("b.txt", b"JUNK\n")
        names = ["a.txt", "cut.gz", "gone.txt", "b.txt"]
        result = self.shell("--out", "out", *names)
        self.assertEqual(result.returncode, 2, result.stderr)
        # Each input's messages at its place, as the command gives them: the line the fault
        # cut short ends, and may be told unknown, once the next file is open.
        self.assertRegex(result.stderr, rb'\Amorvex: cut.gz:1: no compact tag for "JUNK"\n'
                                        rb"morvex: cut.gz: read error: unexpected end of gzip "
                                        rb"data\n"
                                        rb"morvex: gone.txt: No such file or directory\n"
                                        rb'(morvex: cut.gz:\d+: no compact tag for "[^"\n]*"\n)?'
                                        rb'morvex: b.txt:1: no compact tag for "JUNK"\n\Z')
        command = os.environ.get("MORVEX_COMMAND")
        if command:
            expected = subprocess.run([command, *names], capture_output=True, cwd=self.work,
                                      timeout=60)
            self.assertEqual((result.stderr, result.returncode),
                             (expected.stderr, expected.returncode))
        out = self.work / "out"
        self.assertEqual(sorted(os.listdir(out)), ["a.txt", "b.txt", "cut"])
        self.assertEqual((out / "a.txt").read_bytes(), b"NFS1A\n")
        self.assertEqual((out / "b.txt").read_bytes(), b"?\n")
        self.assertTrue((out / "cut").read_bytes().startswith(b"?\n" + b"NFS1A\n" * 1000))

        # Its own directory as the output's: each input is refused, and stays as it was.
        result = self.shell("-q", "--out", ".", "a.txt", "b.txt")
        self.assertEqual((result.returncode, result.stderr),
                         (2, b"morvex: a.txt: input file is output file\n"
                             b"morvex: b.txt: input file is output file\n"))
        self.assertEqual((self.work / "a.txt").read_bytes(), b"NNFS1-----A----\n")

    def test_a_refused_column_declaration_fails_that_file_alone(self):
        self.write("a.conllu", WORD)
        refused = b"# global.columns = ID FORM UPOS\n"
        self.write("b.conllu", refused + b"1\tw\tNOUN\n" * 50)
        names = ["b.conllu", "a.conllu"]
        # Cut into ranges: every range reads the declaration, only the first writes it.
        result = self.shell("--conllu", "--stats", "--chunk-bytes", "100", "--out", "out", *names)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertTrue(result.stderr.startswith(
            b"morvex: b.conllu:1: the CoNLL-U Plus column declaration (# global.columns) names "
            b"no XPOS column"), result.stderr)
        self.assertIn(b"morvex: lines read: 2\n", result.stderr)
        out = self.work / "out"
        self.assertEqual(sorted(os.listdir(out)), ["a.conllu", "b.conllu"])
        self.assertEqual((out / "b.conllu").read_bytes(), refused)
        self.assertEqual((out / "a.conllu").read_bytes(), morvex.convert(WORD, conllu=True))
        command = os.environ.get("MORVEX_COMMAND")
        if command:
            expected = subprocess.run([command, "--conllu", *names], capture_output=True,
                                      cwd=self.work, timeout=60)
            self.assertEqual(expected.stdout, refused + morvex.convert(WORD, conllu=True))
            # The summary's distinct count may be a bound here: compared without it.
            self.assertEqual(result.stderr.split(b"\n")[0], expected.stderr.split(b"\n")[0])

        with self.assertRaises(InputError) as caught:
            convert_files([self.work / n for n in names], self.work / "api", client=self.client,
                          chunk_bytes=100, conllu=True)
        error = caught.exception
        self.assertEqual([(path, type(e), e.code) for path, e in error.failed],
                         [(str(self.work / "b.conllu"), morvex.MorvexError, morvex.E_COLUMNS)])
        self.assertEqual([(f["lines"], f["tokens"]) for f in error.stats["files"]],
                         [(1, 0), (1, 1)])
        self.assertEqual((self.work / "api" / "b.conllu").read_bytes(), refused)

    def test_the_shell_command_counts_as_the_command_does(self):
        # One unknown tag among 2,000: 99.9% and 0.1%, never 100.0% and 0.0%.
        self.write("s.txt", b"NNFS1-----A----\n" * 1999 + b"JUNK\n")
        result = self.shell("-q", "--stats", "--out", "out", "s.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"morvex: tags translated: 1999 (99.9%)\n"
                      b"morvex: tags unknown: 1 (0.1%)\n", result.stderr)
        command = os.environ.get("MORVEX_COMMAND")
        if command:
            expected = subprocess.run([command, "-q", "--stats", "s.txt"], capture_output=True,
                                      cwd=self.work, timeout=60)
            self.assertEqual(result.stderr, expected.stderr)

    def test_bad_options_and_names(self):
        path = self.write("a.txt", b"NN\n")
        with self.assertRaises(ValueError):
            convert_files([path], self.work / "out", client=self.client, field=0)
        other = self.work / "sub"
        other.mkdir()
        (other / "a.txt").write_bytes(b"NN\n")
        with self.assertRaises(ValueError):
            convert_files([path, other / "a.txt"], self.work / "out", client=self.client)


if __name__ == "__main__":
    unittest.main()
