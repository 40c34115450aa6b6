"""morvex.distributed on a LocalCluster (or on the scheduler named by MORVEX_SCHEDULER).

Each output must be what the library's converter writes for the whole file (and, where
MORVEX_COMMAND names the command, what the command writes), however the file is cut into ranges.
"""

from __future__ import annotations

import gzip
import lzma
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import morvex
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

    def submit(self, function, *args, key=None, pure=None):
        return _Done(function(*[a.value if isinstance(a, _Done) else a for a in args]))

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

    def test_the_shell_command_goes_past_a_missing_file(self):
        self.write("a.txt", b"NNFS1-----A----\n")
        self.write("b.txt", b"JUNK\n")
        address = os.environ.get("MORVEX_SCHEDULER") or self.cluster.scheduler_address
        result = subprocess.run(
            [sys.executable, "-m", "morvex.distributed", "--scheduler", address, "--out", "out",
             "a.txt", "gone.txt", "b.txt"], capture_output=True, cwd=self.work, env=child_env(),
            timeout=300)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr, b"morvex: gone.txt: No such file or directory\n"
                                        b'morvex: b.txt:1: no compact tag for "JUNK"\n')
        self.assertEqual((self.work / "out" / "a.txt").read_bytes(), b"NFS1A\n")
        self.assertEqual((self.work / "out" / "b.txt").read_bytes(), b"?\n")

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
