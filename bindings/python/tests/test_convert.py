"""The library's converter from Python: convert, Converter, to_compact_many."""

from __future__ import annotations

import array
import ctypes
import errno
import gzip
import io
import lzma
import os
import random
import shutil
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path
from unittest import mock

import morvex
from morvex import _fresh

from support import run_python

CONLLU = (b"# sent_id = 1\n1-2\tab\t_\t_\t_\t_\t_\t_\t_\t_\n"
          b"1\tPraha\tPraha\tPROPN\tNNFS1-----A----\t_\t0\troot\t_\t_\n"
          b"2\tx\tx\tX\tfoo\t_\t1\tdep\t_\t_\r\n"
          b"3\t.\t.\tPUNCT\t_\t_\t1\tpunct\t_\t_\n\n")


class Convert(unittest.TestCase):
    CASES = [
        # (input, options, output)
        (b"NNFS1-----A----\nJUNK\n\nNN\n", {}, b"NFS1A\n?\n\n?\n"),
        (b"NN\n", {"prefix": True}, b"NFD7A\n"),
        (b"NNFS1-----A----\r\nCn-P2----------", {"all": True, "separator": ", "},
         b"NFS1A, NFSXA, NFXXA\r\nCBP2, CBP2"),
        (b"\xef\xbb\xbfNNFS1-----A----\n\xef\xbb\xbfNNFS1-----A----\n", {},
         b"\xef\xbb\xbfNFS1A\n?\n"),
        (b"JUNK\nNN\0\n", {"unknown": "keep"}, b"JUNK\nNN\0\n"),
        (b"JUNK\n", {"unknown": "empty"}, b"\n"),
        (b"JUNK\n", {"mark": "<UNK>"}, b"<UNK>\n"),
        (b"CBP2\nNFS1A\n", {"reverse": True, "all": True},
         b"Cn-P2----------|Cn--2----------\nNNFS1-----A----\n"),
        (b"<s>\nw\tNNFS1-----A----\tx\nshort\n", {"field": 2}, b"<s>\nw\tNFS1A\tx\nshort\n"),
        (b"w\tNNFS1-----A----\n", {"field": 2, "insert": True}, b"w\tNNFS1-----A----\tNFS1A\n"),
        (CONLLU, {"conllu": True, "unknown": "empty"},
         CONLLU.replace(b"NNFS1-----A----", b"NFS1A").replace(b"foo", b"_")),
        (b"", {}, b""),
    ]

    def test_cases(self):
        for data, options, expected in self.CASES:
            with self.subTest(data=data[:40], options=options):
                self.assertEqual(morvex.convert(data, **options), expected)
                text = morvex.convert(data.decode("utf-8", "surrogateescape"), **options)
                self.assertEqual(text, expected.decode("utf-8", "surrogateescape"))

    def test_any_bytes_like_input_gives_bytes(self):
        data = b"NNFS1-----A----\nJUNK\nRR--2----------\n"
        expected = b"NFS1A\n?\nR2\n"
        spread = bytes(b for c in data for b in (c, 0))  # every other byte is the input's
        for value in [bytearray(data), memoryview(data), memoryview(bytearray(data)),
                      array.array("B", data), memoryview(spread)[::2]]:
            with self.subTest(value=type(value).__name__):
                answer = morvex.convert(value)
                self.assertEqual((type(answer), answer), (bytes, expected))
                with self.assertRaises(morvex.UnknownTagError) as caught:
                    morvex.convert(value, unknown="error")
                self.assertEqual(bytes(caught.exception.output), b"NFS1A\n")
        for value in [None, 5, ["NNFS1-----A----"]]:
            with self.subTest(value=value), self.assertRaisesRegex(TypeError, "bytes-like"):
                morvex.convert(value)

    def test_jobs_give_the_same_output(self):
        data = CONLLU * 5000
        self.assertEqual(morvex.convert(data, conllu=True, jobs=4),
                         morvex.convert(data, conllu=True))

    def test_bad_options(self):
        for options in [{"field": 0}, {"insert": True}, {"misc": "K"}, {"unknown": "drop"},
                        {"conllu": True, "field": 3}, {"mark": "a\nb"},
                        {"conllu": True, "misc": "K=V"}, {"jobs": -1},
                        {"conllu": True, "misc": ""}, {"conllu": True, "misc": b""}]:
            with self.subTest(options=options):
                with self.assertRaises(morvex.OptionError):
                    morvex.convert(b"x\n", **options)
        self.assertTrue(issubclass(morvex.OptionError, ValueError))
        # An empty key is the command's "--misc needs a KEY", never no key at all (which
        # would put the answer in XPOS); an empty separator or mark is taken, as by the command.
        with self.assertRaisesRegex(morvex.OptionError, "^misc='': needs a KEY$"):
            morvex.Converter(conllu=True, misc="")
        line = b"1\tw\tl\tX\tNNFS1-----A----\t_\t_\t_\t_\t_\nJUNK\n"
        self.assertEqual(morvex.convert(line, conllu=True, all=True, separator="", mark=""),
                         b"1\tw\tl\tX\tNFS1ANFSXANFXXA\t_\t_\t_\t_\t_\nJUNK\n")
        for options in [{"field": "3"}, {"mark": 1}, {"all": "yes"}]:
            with self.subTest(options=options):
                with self.assertRaises(TypeError):
                    morvex.convert(b"x\n", **options)

    def test_numbers_out_of_range_say_the_range_and_never_wrap(self):
        # A Python int the C type cannot hold is refused as any value outside the range, never
        # cut to its low 64 bits (field=2**64 + 3 would convert column 3).
        line = b"a\tb\tNNFS1-----A----\n"
        for name, values, accepted in [
                ("field", [0, 1000001, 2**64 + 3, -2**64 + 3, 2**63, -2**63 - 1],
                 "from 1 to 1000000"),
                ("jobs", [-1, 257, 2**70, -2**64 + 2], "from 0 to 256")]:
            for value in values:
                with self.subTest(name=name, value=value):
                    with self.assertRaises(morvex.OptionError) as caught:
                        morvex.convert(line, **{name: value})
                    self.assertEqual(str(caught.exception),
                                     f"{name}={value}: value out of range ({accepted})")
                    self.assertEqual(caught.exception.option, name)
        for value in [-1, 2**64]:
            with self.subTest(unknown_kept=value), \
                    self.assertRaisesRegex(morvex.OptionError, r"\(from 0 to [0-9]+\)$"):
                morvex.Converter(unknown_kept=value)
        for value in [True, "5", 1.0]:
            with self.subTest(unknown_kept=value), self.assertRaises(TypeError):
                morvex.Converter(unknown_kept=value)
        # convert keeps no unknown tags of its own, but takes and checks the option.
        self.assertEqual(morvex.convert(b"bad\n", unknown_kept=5), b"?\n")
        with self.assertRaisesRegex(morvex.OptionError, r"^unknown_kept=-1: value out of range"):
            morvex.convert(b"bad\n", unknown_kept=-1)

    def test_an_unknown_option_is_named_with_the_options_there_are(self):
        for call in [lambda: morvex.convert(b"", bogus=1), lambda: morvex.Converter(bogus=1)]:
            with self.assertRaises(TypeError) as caught:
                call()
            self.assertRegex(str(caught.exception),
                             r"^no option 'bogus': the options are conllu, field, .*jobs")

    def test_an_unknown_tag_under_error_stops_before_its_line(self):
        with self.assertRaises(morvex.UnknownTagError) as caught:
            morvex.convert("NNFS1-----A----\nRR--2----------\nfoo\nNNFS1-----A----\n",
                           unknown="error")
        error = caught.exception
        self.assertEqual((error.tag, error.size, error.input, error.line), (b"foo", 3, 0, 3))
        self.assertEqual(error.output, "NFS1A\nR2\n")

        long_tag = b"T" * 1000
        with morvex.Converter(unknown="error") as converter:
            with self.assertRaises(morvex.UnknownTagError) as caught:
                converter.feed(b"NNFS1-----A----\n" + long_tag + b"\n")
                converter.finish()
            self.assertEqual((caught.exception.tag, caught.exception.size), (long_tag[:64], 1000))
            with self.assertRaises(morvex.UnknownTagError):
                converter.feed(b"NNFS1-----A----\n")


class IntoBuffers(unittest.TestCase):
    DATA = b"NNFS1-----A----\nJUNK\n" * 30000  # several output blocks

    def test_out_takes_the_output(self):
        expected = morvex.convert(self.DATA)
        for out in [bytearray(len(expected)), bytearray(len(expected) + 100), bytearray(10),
                    bytearray()]:
            with self.subTest(size=len(out)):
                before = len(out)
                self.assertEqual(morvex.convert(self.DATA, out=out), len(expected))
                # A bytearray grows to fit, and is not cut when it holds more.
                self.assertEqual(len(out), max(before, len(expected)))
                self.assertEqual(out[:len(expected)], expected)

    def test_a_fixed_buffer_too_small(self):
        expected = morvex.convert(self.DATA)
        room = memoryview(bytearray(len(expected) - 1))
        with self.assertRaisesRegex(ValueError, f"output is {len(expected)}"):
            morvex.convert(self.DATA, out=room)
        self.assertEqual(room.tobytes(), expected[:-1])
        for out in [b"x" * 10, "text", 5, memoryview(b"read only")]:
            with self.subTest(out=out), self.assertRaises(TypeError):
                morvex.convert(b"NNFS1-----A----\n", out=out)
        with self.assertRaises(TypeError):
            morvex.convert("NNFS1-----A----\n", out=bytearray(100))

    def test_an_out_that_shares_the_inputs_memory_is_refused(self):
        data = b"NNFS1-----A----\n" * 30000  # its output under all=True is longer
        n = len(data)
        # (input, out) over one buffer that holds the input at [n:2n]
        cases = [
            ("the same bytearray", lambda b: (b, b)),
            ("out over all", lambda b: (memoryview(b)[n:], memoryview(b))),
            ("a read-only input", lambda b: (memoryview(b).toreadonly()[n:], b)),
            ("out from the input's last byte", lambda b: (memoryview(b)[n:], memoryview(b)[-1:])),
            ("out ending at its first byte", lambda b: (memoryview(b)[n:],
                                                         memoryview(b)[:n + 1])),
        ]
        for name, make in cases:
            with self.subTest(name):
                buffer = bytearray(n) + data
                source, out = make(buffer)
                with self.assertRaisesRegex(ValueError, "out shares memory with the input"):
                    morvex.convert(source, out=out, all=True)
                self.assertEqual(buffer, bytearray(n) + data)
        # Next to each other, not overlapping: converted.
        expected = morvex.convert(data)
        for readonly in [False, True]:
            with self.subTest(readonly=readonly):
                buffer = bytearray(n) + data
                view = memoryview(buffer)
                source = view[n:].toreadonly() if readonly else view[n:]
                self.assertEqual(morvex.convert(source, out=view[:n]), len(expected))
                self.assertEqual(buffer[:len(expected)], expected)

    def test_a_stop_leaves_the_lines_before_it_in_out(self):
        out = bytearray(100)
        with self.assertRaises(morvex.UnknownTagError) as caught:
            morvex.convert(b"NNFS1-----A----\nJUNK\nNNFS1-----A----\n", out=out,
                           unknown="error")
        self.assertEqual(bytes(caught.exception.output), b"NFS1A\n")


@unittest.skipUnless(_fresh.usable(), "no pages are faulted in ahead here")
class FreshResults(unittest.TestCase):
    """A large result is written into one buffer of a guessed size, its pages faulted in ahead;
    every input takes that way here."""

    def setUp(self):
        for name in ("MIN_SIZE", "SLACK"):
            patch = mock.patch.object(_fresh, name, 0)
            patch.start()
            self.addCleanup(patch.stop)

    def prefaulting(self):
        return [t for t in threading.enumerate() if t.name == "morvex-prefault"]

    def test_the_output_of_the_small_way(self):
        # The guess is the input's size: the reverse cases outgrow it, the empty one is empty.
        for data, options, expected in Convert.CASES:
            with self.subTest(data=data[:40], options=options):
                result = morvex.convert(data, **options)
                self.assertIs(type(result), bytes)
                self.assertEqual(result, expected)
                text = morvex.convert(data.decode("utf-8", "surrogateescape"), **options)
                self.assertEqual(text, expected.decode("utf-8", "surrogateescape"))

    def test_many_pages_grown_and_cut(self):
        data = CONLLU * 20000
        want = CONLLU.replace(b"NNFS1-----A----", b"NFS1A") * 20000
        self.assertEqual(morvex.convert(data, conllu=True, unknown="keep"), want)
        self.assertEqual(morvex.convert(want, conllu=True, reverse=True, unknown="keep"), data)
        self.assertEqual(self.prefaulting(), [])

    def test_a_stop_gives_the_lines_before_it_and_ends_the_threads(self):
        data = b"NNFS1-----A----\n" * 50000 + b"JUNK\n" + b"NNFS1-----A----\n" * 50000
        with self.assertRaises(morvex.UnknownTagError) as caught:
            morvex.convert(data, unknown="error")
        self.assertEqual(caught.exception.output, b"NFS1A\n" * 50000)
        self.assertEqual(self.prefaulting(), [])

    def test_builder_grows_across_blocks(self):
        pieces = [bytes([65 + i % 26]) * (i * 997 % 70000) for i in range(60)]
        sink = _fresh.FreshResult(100)
        for piece in pieces:
            block = ctypes.create_string_buffer(piece, len(piece))
            sink(ctypes.addressof(block), len(piece))
        self.assertEqual(sink.take(), b"".join(pieces))
        self.assertEqual(self.prefaulting(), [])


class ConvertFile(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work)

    def test_paths_and_file_objects(self):
        data = CONLLU * 20000
        expected = morvex.convert(data, conllu=True)
        self.assertGreater(len(data), 2 << 20)
        # Members that decode to more than one read of the decoder, followed by more data.
        for name, stored in [("plain", data), ("g.gz", gzip.compress(data[:999]) +
                                                gzip.compress(data[999:])),
                             ("g2.gz", gzip.compress(data[:-999]) + gzip.compress(data[-999:])),
                             ("zeros.gz", gzip.compress(data) + bytes(100)),
                             ("x.xz", lzma.compress(data))]:
            with self.subTest(name=name):
                (self.work / name).write_bytes(stored)
                stats = morvex.convert_file(self.work / name, self.work / "out", conllu=True)
                self.assertEqual((self.work / "out").read_bytes(), expected)
                self.assertEqual((stats["lines"], stats["unknown"]), (120000, 20000))
                self.assertEqual(stats["unknown_tags"][0].tag, b"foo")
            # The same through a FIFO, which cannot seek back after its kind is read; its
            # first bytes come one at a time.
            if hasattr(os, "mkfifo"):
                with self.subTest(name=name, through="fifo"):
                    fifo = self.work / "fifo"
                    os.mkfifo(fifo)

                    def write(stored=stored):
                        with open(fifo, "wb", buffering=0) as f:
                            for at in range(3):
                                f.write(stored[at:at + 1])
                            f.write(stored[3:])

                    writer = threading.Thread(target=write)
                    writer.start()
                    try:
                        morvex.convert_file(fifo, self.work / "out", conllu=True)
                    finally:
                        writer.join()
                        os.unlink(fifo)
                    self.assertEqual((self.work / "out").read_bytes(), expected)
        sink = io.BytesIO()
        morvex.convert_file(io.BytesIO(data), sink, conllu=True)
        self.assertEqual(sink.getvalue(), expected)
        with open(self.work / "plain", "rb") as source, open(self.work / "o2", "wb") as target:
            morvex.convert_file(source, target, conllu=True)
        self.assertEqual((self.work / "o2").read_bytes(), expected)

    def test_what_cannot_be_done(self):
        path = self.work / "in"
        path.write_bytes(b"NNFS1-----A----\n")
        with self.assertRaisesRegex(ValueError, "input file is output file"):
            morvex.convert_file(path, path)
        # The same file open twice, or named on one side and open on the other.
        with open(path, "rb") as source, open(path, "r+b") as target:
            for pair in [(source, target), (path, target), (source, path)]:
                with self.subTest(pair=pair), \
                        self.assertRaisesRegex(ValueError, "input file is output file"):
                    morvex.convert_file(*pair)
        self.assertEqual(path.read_bytes(), b"NNFS1-----A----\n")
        with self.assertRaises(FileNotFoundError):
            morvex.convert_file(self.work / "missing", self.work / "out")
        with self.assertRaises(TypeError):
            morvex.convert_file(io.StringIO("NN\n"), io.BytesIO())
        with self.assertRaises(TypeError):
            morvex.convert_file(path, io.StringIO())
        # Neither a path nor a file: refused before anything is opened or written.
        for pair in [(5, self.work / "made"), (path, 5), (path, None), (b"NN\n".split(), path)]:
            with self.subTest(pair=pair), \
                    self.assertRaisesRegex(TypeError, "must be a path or a binary file, not"):
                morvex.convert_file(*pair)
        self.assertFalse((self.work / "made").exists())
        self.assertEqual(path.read_bytes(), b"NNFS1-----A----\n")

    def test_a_write_that_fails_is_raised(self):
        path = self.work / "in"
        path.write_bytes(b"NNFS1-----A----\n" * 500000)
        with self.assertRaises(OSError) as caught:
            morvex.convert_file(path, "/dev/full")
        self.assertEqual(caught.exception.errno, errno.ENOSPC)
        # A pipe is written by a thread of its own: its fault comes out all the same.
        read_end, write_end = os.pipe()
        os.close(read_end)
        with open(write_end, "wb", buffering=0) as target:
            with self.assertRaises(BrokenPipeError):
                morvex.convert_file(path, target)

    def test_a_cut_gzip_keeps_what_was_decoded(self):
        data = b"NNFS1-----A----\n" * 100000
        (self.work / "cut.gz").write_bytes(gzip.compress(data)[:-100])
        with self.assertRaisesRegex(OSError, "^read error: unexpected end of gzip data$") \
                as caught:
            morvex.convert_file(self.work / "cut.gz", self.work / "out")
        out = (self.work / "out").read_bytes()
        self.assertGreater(len(out), 400000)
        self.assertTrue(b"NFS1A\n" * 1000 in out[:6000])
        # The counts of what was converted come with the error.
        self.assertEqual(caught.exception.stats["lines"], len(out.splitlines()))

    def test_garbage_after_a_large_member_comes_after_its_output(self):
        data = b"NNFS1-----A----\n" * 300000
        (self.work / "g.gz").write_bytes(gzip.compress(data) + b"garbage")
        with self.assertRaisesRegex(OSError, "^decompression OK, trailing garbage ignored$"):
            morvex.convert_file(self.work / "g.gz", self.work / "out")
        self.assertEqual((self.work / "out").read_bytes(), b"NFS1A\n" * 300000)

    def test_compressed_input_ends_as_the_command_reads_it(self):
        small = b"".join(b"%d\tNNFS1-----A----\n" % i for i in range(60))
        large = b"NNFS1-----A----\nJUNK\n" * 200000  # decodes to more than one read
        varied = b"".join(b"%d\t%x\tNNFS1-----A----\n" % (i, i * i) for i in range(20000))

        def flipped(stored, at):
            stored = bytearray(stored)
            stored[at] ^= 1
            return bytes(stored)

        def xz_check(stored):
            """The offset of an xz stream's last block check (8 bytes), before its index."""
            index = (int.from_bytes(stored[-8:-4], "little") + 1) * 4
            return len(stored) - 12 - index - 8

        one_xz = lzma.compress(small)
        corrupt_gzip, corrupt_xz = "read error: corrupt gzip data", "read error: corrupt xz data"
        garbage = "decompression OK, trailing garbage ignored"
        # (name, stored, what the output converts, whether that is all of it, message); where
        # corrupt data decodes to more before its fault, the command's output shows how much.
        cases = [
            # Faults in the trailer or check and in the data: what was decoded before stays.
            ("crc.gz", flipped(gzip.compress(small), -8), small, True, corrupt_gzip),
            ("size.gz", flipped(gzip.compress(large), -2), large, True, corrupt_gzip),
            ("check.xz", flipped(one_xz, xz_check(one_xz)), small, True, corrupt_xz),
            ("data.gz", flipped(gzip.compress(large), 300), large[:2100], False, corrupt_gzip),
            ("data.xz", flipped(lzma.compress(varied), 30000), varied[:50000], False,
             corrupt_xz),
            ("second.xz", one_xz + flipped(one_xz, 60), small, False, corrupt_xz),
            # After a whole member: zero bytes up to the end, or anything else as garbage.
            ("zeros.gz", gzip.compress(small) + bytes(5), small, True, None),
            ("zeros-member.gz", gzip.compress(small) + bytes(4) + gzip.compress(small), small,
             True, garbage),
            ("magic-byte.gz", gzip.compress(small) + b"\x1f", small, True, garbage),
            # After an xz stream: padding in fours, then a stream header of 12 bytes.
            ("padding.xz", one_xz + bytes(4) + one_xz, small * 2, True, None),
            ("three.xz", one_xz + bytes(3), small, True, corrupt_xz),
            ("short.xz", one_xz + b"JUNKJUNK", small, True, "read error: unexpected end of xz data"),
            ("junk.xz", one_xz + b"JUNKJUNKJUNK", small, True, corrupt_xz),
        ]
        command = os.environ.get("MORVEX_COMMAND")
        for name, stored, decoded, whole, message in cases:
            with self.subTest(name=name):
                (self.work / name).write_bytes(stored)
                try:
                    morvex.convert_file(self.work / name, self.work / "out")
                    said = None
                except OSError as error:
                    said = str(error)
                out = (self.work / "out").read_bytes()
                self.assertEqual(said, message)
                expected = morvex.convert(decoded)
                if whole:
                    self.assertEqual(out, expected)
                else:
                    self.assertGreater(len(out), len(expected))
                    self.assertEqual(out[:len(expected)], expected)
                if command:
                    run = subprocess.run([command, "-q", name], capture_output=True,
                                         cwd=self.work, timeout=60)
                    self.assertEqual(out, run.stdout)
                    self.assertEqual(run.stderr.decode(),
                                     f"morvex: {name}: {message}\n" if message else "")

    def test_a_stop_writes_the_lines_before_it(self):
        (self.work / "in").write_bytes(b"NNFS1-----A----\n" * 3 + b"JUNK\n" + b"RR--2----------\n")
        with self.assertRaises(morvex.UnknownTagError) as caught:
            morvex.convert_file(self.work / "in", self.work / "out", unknown="error")
        self.assertEqual((self.work / "out").read_bytes(), b"NFS1A\n" * 3)
        self.assertEqual((caught.exception.line, caught.exception.stats["lines"]), (4, 4))


class Streaming(unittest.TestCase):
    def test_any_chunking_gives_the_whole_output(self):
        data = (CONLLU + b"\xef\xbb\xbf1\tw\tl\tX\tJUNK\n"
                + b"1\tw\tl\tX\t" + b"N" * 300 + b"\n") * 40
        whole = morvex.convert(data, conllu=True)
        rng = random.Random(7)
        for _ in range(20):
            with morvex.Converter(conllu=True) as converter:
                pieces, at = [], 0
                while at < len(data):
                    step = rng.choice([1, 2, 3, 17, 500, 5000])
                    pieces.append(converter.feed(data[at:at + step]))
                    at += step
                pieces.append(converter.finish())
            self.assertEqual(b"".join(pieces), whole)

    def test_text_chunks_may_cut_a_character(self):
        data = "1\tžluť\tl\tX\tNNFS1-----A----\n".encode("utf-8")
        with morvex.Converter(conllu=True) as converter:
            out = "".join(converter.feed(data[i:i + 1].decode("utf-8", "surrogateescape"))
                          for i in range(len(data)))
            out += converter.finish()
        self.assertEqual(out, "1\tžluť\tl\tX\tNFS1A\n")

    def test_stats_and_inputs(self):
        events = []
        with morvex.Converter(field=2, on_event=lambda *e: events.append(e)) as converter:
            out = converter.feed(b"w\tNNFS1-----A----\nw\tbad\nshort\nw\tbad\n")
            out += converter.next_input()
            out += converter.feed(b"w\tworse\nw\tNNFS1-----A----")
            out += converter.finish()
            stats = converter.stats
        self.assertEqual(out, b"w\tNFS1A\nw\t?\nshort\nw\t?\nw\t?\nw\tNFS1A")
        self.assertEqual({k: stats[k] for k in ("lines", "tokens", "translated", "unknown",
                                                "without_tag", "inputs")},
                         {"lines": 6, "tokens": 5, "translated": 2, "unknown": 3,
                          "without_tag": 1, "inputs": 2})
        self.assertEqual(stats["unknown_tags"], [morvex.UnknownTag(b"bad", 3, 2, 0, 2),
                                                 morvex.UnknownTag(b"worse", 5, 1, 1, 1)])
        self.assertEqual(events, [(1, 0, 2, b"bad", 3), (2, 0, 3, b"", 2), (1, 0, 4, b"bad", 3),
                                  (1, 1, 1, b"worse", 5)])

    def test_a_refused_column_declaration_keeps_its_line_and_skips_its_input(self):
        # As the command writes `morvex --conllu a plus a`: the declaration line of the refused
        # input is output, its other lines are not, and the next input is converted.
        word = b"1\tw\tl\tNOUN\tNNFS1-----A----\t_\t_\t_\t_\t_\n"
        plus = b"# global.columns = ID FORM UPOS\n1\tw\tNOUN\n"
        out = []
        with morvex.Converter(conllu=True) as converter:
            for call, *args in [(converter.feed, word), (converter.next_input,),
                                (converter.feed, plus), (converter.next_input,),
                                (converter.feed, word), (converter.finish,)]:
                try:
                    out.append(call(*args))
                except morvex.MorvexError as error:
                    self.assertEqual(error.code, morvex.E_COLUMNS)
                    out.append(error.output)
        converted = word.replace(b"NNFS1-----A----", b"NFS1A")
        self.assertEqual(b"".join(out),
                         converted + b"# global.columns = ID FORM UPOS\n" + converted)
        for data, declaration in [(plus, b"# global.columns = ID FORM UPOS\n"),
                                  (plus.decode(), "# global.columns = ID FORM UPOS\n")]:
            with self.subTest(data=data), self.assertRaises(morvex.MorvexError) as caught:
                morvex.convert(data, conllu=True)
            self.assertEqual((caught.exception.code, caught.exception.output),
                             (morvex.E_COLUMNS, declaration))

    def test_pipe_between_file_objects(self):
        data = CONLLU * 3000
        for source, sink in [(io.BytesIO(data), io.BytesIO()),
                             (io.StringIO(data.decode()), io.StringIO())]:
            with self.subTest(kind=type(sink).__name__), morvex.Converter(conllu=True) as c:
                stats = c.pipe(source, sink, chunk_size=1000)
                out = sink.getvalue()
                self.assertEqual(out.encode() if isinstance(out, str) else out,
                                 morvex.convert(data, conllu=True))
                self.assertEqual((stats["lines"], stats["unknown"]), (18000, 3000))

    def test_pipe_writes_the_lines_before_a_stop(self):
        source = io.BytesIO(b"NNFS1-----A----\n" * 3 + b"JUNK\n" + b"RR--2----------\n")
        sink = io.BytesIO()
        with morvex.Converter(unknown="error") as c, \
                self.assertRaises(morvex.UnknownTagError) as caught:
            c.pipe(source, sink)
        self.assertEqual(sink.getvalue(), b"NFS1A\n" * 3)
        self.assertEqual((caught.exception.line, caught.exception.output), (4, b""))

    def test_every_byte_is_written_or_the_write_raises(self):
        data = b"NNFS1-----A----\nJUNK\n" * 100000
        expected = morvex.convert(data)

        class Sink(io.RawIOBase):
            def __init__(self, takes):
                self.takes, self.got = takes, bytearray()

            def writable(self):
                return True

            def write(self, block):
                size = self.takes(len(block))
                if size:
                    self.got += block[:size]
                return size

        class Collector:
            def __init__(self):
                self.got = bytearray()

            def write(self, block):
                self.got += block

        def nonblocking_pipe():
            try:
                import fcntl
            except ImportError:
                self.skipTest("no fcntl here")
            read_end, write_end = os.pipe()
            self.addCleanup(os.close, read_end)
            fcntl.fcntl(write_end, fcntl.F_SETFL, os.O_NONBLOCK)
            sink = open(write_end, "wb", buffering=0)
            self.addCleanup(sink.close)
            return sink

        # (sink, the errno raised): the same through pipe and convert_file
        cases = [
            ("7 bytes a write", lambda: Sink(lambda size: min(size, 7)), None),
            ("a full non-blocking pipe", nonblocking_pipe, errno.EAGAIN),
            ("a raw write that returns None", lambda: Sink(lambda size: None), errno.EAGAIN),
            ("a write that takes nothing", lambda: Sink(lambda size: 0), errno.EIO),
            # Not a raw file: a write that returns nothing has written it all.
            ("a plain object's write", lambda: Collector(), None),
        ]
        for name, make, raised in cases:
            for way in ["pipe", "convert_file"]:
                with self.subTest(name, way=way):
                    sink = make()

                    def run():
                        if way == "pipe":
                            with morvex.Converter() as converter:
                                return converter.pipe(io.BytesIO(data), sink)
                        return morvex.convert_file(io.BytesIO(data), sink)

                    if raised is None:
                        self.assertEqual(run()["lines"], 200000)
                        self.assertEqual(sink.got, expected)
                    else:
                        with self.assertRaises(OSError) as caught:
                            run()
                        self.assertEqual(caught.exception.errno, raised)

    def test_a_sink_that_fails_stops_the_pipe_and_its_converter(self):
        data = b"NNFS1-----A----\nJUNK\n" * 50000

        class Full(io.RawIOBase):
            def __init__(self):
                self.writes = 0

            def writable(self):
                return True

            def write(self, block):
                self.writes += 1
                if self.writes == 1:
                    raise OSError(errno.ENOSPC, "No space left on device")
                return len(block)

        for jobs in [1, 4]:
            with self.subTest(jobs=jobs), morvex.Converter(jobs=jobs) as converter:
                with self.assertRaises(OSError) as caught:
                    converter.pipe(io.BytesIO(data), Full(), chunk_size=65536)
                self.assertEqual(caught.exception.errno, errno.ENOSPC)
                self.assertGreater(caught.exception.stats["lines"], 0)
                # The block the sink did not take is lost: nothing goes on after it.
                for call in [lambda: converter.feed(b"NNFS1-----A----\n"), converter.finish,
                             lambda: converter.stats]:
                    with self.assertRaises(morvex.MorvexError) as later:
                        call()
                    self.assertIs(later.exception.__cause__, caught.exception)

    def test_pipe_reads_in_chunks_of_one_or_more(self):
        with morvex.Converter() as converter:
            sink = io.BytesIO()
            converter.pipe(io.BytesIO(b"NNFS1-----A----\nJUNK\n"), sink, chunk_size=1)
            self.assertEqual(sink.getvalue(), b"NFS1A\n?\n")
        for size, raised in [(0, ValueError), (-1, ValueError), ("1", TypeError)]:
            with self.subTest(size=size), morvex.Converter() as converter:
                with self.assertRaisesRegex(raised, "chunk_size"):
                    converter.pipe(io.BytesIO(b"NNFS1-----A----\n"), io.BytesIO(),
                                   chunk_size=size)

    def test_a_source_with_nothing_ready_is_a_read_error(self):
        # A non-blocking file gives None for "nothing yet": not the end of the input.
        class Source(io.RawIOBase):
            def __init__(self):
                self.reads = [b"NNFS1-----A----\nJUNK\nNNFS1"]

            def readable(self):
                return True

            def readinto(self, buffer):
                if not self.reads:
                    return None
                chunk = self.reads.pop()
                buffer[:len(chunk)] = chunk
                return len(chunk)

        for way in ["pipe", "convert_file"]:
            with self.subTest(way=way):
                sink = io.BytesIO()
                with self.assertRaises(BlockingIOError) as caught:
                    if way == "pipe":
                        with morvex.Converter() as converter:
                            converter.pipe(Source(), sink)
                    else:
                        morvex.convert_file(Source(), sink)
                # What was read before stays converted, the cut last line too.
                self.assertEqual(sink.getvalue(), b"NFS1A\n?\n?")
                self.assertEqual((caught.exception.errno, caught.exception.stats["lines"]),
                                 (errno.EAGAIN, 3))

    def test_use_after_close_and_mixed_chunks(self):
        converter = morvex.Converter()
        converter.feed(b"NN\n")
        with self.assertRaises(TypeError):
            converter.feed("NN\n")
        converter.close()
        converter.close()
        with self.assertRaises(ValueError):
            converter.feed(b"NN\n")


class Sharing(unittest.TestCase):
    def test_threads_feeding_one_converter_take_turns(self):
        line = b"1\tw\tl\tX\tNNFS1-----A----\t_\t_\t_\t_\t_\n"
        for jobs in [1, 4]:
            with self.subTest(jobs=jobs), morvex.Converter(conllu=True, jobs=jobs) as converter:
                pieces = []
                start = threading.Barrier(8)

                def feed():
                    start.wait()
                    for _ in range(50):
                        pieces.append(converter.feed(line * 200))
                        pieces.append(converter.stats["lines"])

                threads = [threading.Thread(target=feed) for _ in range(8)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
                out = b"".join(p for p in pieces if isinstance(p, bytes)) + converter.finish()
                # The pieces are appended in whatever order the threads got back: count them.
                expected = morvex.convert(line * 80000, conllu=True)
                self.assertEqual((len(out), out.count(b"\tNFS1A\t")), (len(expected), 80000))
                self.assertEqual(converter.stats["lines"], 80000)

    def test_a_callback_calling_its_own_converter_is_refused(self):
        calls = {"feed": lambda c: c.feed(b"x\n"), "finish": lambda c: c.finish(),
                 "flush": lambda c: c.flush(), "next_input": lambda c: c.next_input(),
                 "close": lambda c: c.close(), "stats": lambda c: c.stats}
        for name, call in calls.items():
            with self.subTest(call=name):
                refused = []

                def on_event(event, input, line, tag, size):
                    try:
                        call(converter)
                    except morvex.MorvexError as error:
                        refused.append(str(error))

                with morvex.Converter(on_event=on_event) as converter:
                    out = converter.feed(b"JUNK\nNNFS1-----A----\nJUNK\n") + converter.finish()
                self.assertEqual(out, b"?\nNFS1A\n?\n")
                self.assertEqual(len(refused), 2)
                self.assertIn("from inside one of the converter's own callbacks", refused[0])
                self.assertEqual(converter.stats["lines"], 3)

    def test_converters_freed_while_another_thread_samples_the_frames(self):
        # A dask worker's profiler samples sys._current_frames() every few milliseconds while
        # its threads convert; converters are freed by the cycle collector, which may run
        # inside that call. Nothing a converter holds may deadlock the process there.
        script = """if True:
            import sys, threading, time
            import morvex

            def convert(depth):
                if depth:
                    return convert(depth - 1)
                converter = morvex.Converter(conllu=True, on_event=lambda *event: None)
                converter.feed(b"1\\tw\\tl\\tX\\tJUNK\\t_\\t0\\troot\\t_\\t_\\n")
                converter.finish()
                converter.close()

            def run():
                while not stop.is_set():
                    convert(5)

            # The threads are ended before the interpreter is: a thread still calling into
            # the library while the interpreter finalizes may crash in the interpreter.
            stop = threading.Event()
            threads = [threading.Thread(target=run) for _ in range(3)]
            for thread in threads:
                thread.start()
            end = time.monotonic() + 2
            while time.monotonic() < end:
                sys._current_frames()
                time.sleep(0)
            stop.set()
            for thread in threads:
                thread.join()
            print("sampled")
        """
        done = run_python("-c", script)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"sampled\n", b""))

    def test_an_event_handler_must_take_five_arguments(self):
        for handler in [lambda event: None, lambda: None, print, 5]:
            with self.subTest(handler=handler):
                if handler is print:  # takes any number: accepted
                    morvex.Converter(on_event=handler).close()
                    continue
                with self.assertRaisesRegex(TypeError, r"on_event\(event, input, line, tag, "
                                                       r"size\)|not int"):
                    morvex.Converter(on_event=handler)
        seen = []
        with morvex.Converter(on_event=lambda *event: seen.append(event)) as converter:
            converter.feed(b"JUNK\n")
            converter.finish()
        self.assertEqual(seen, [(morvex.EVENT_UNKNOWN, 0, 1, b"JUNK", 4)])

    def test_a_handler_that_raises_stops_the_converter(self):
        # The output of the call it raised in is lost: a caller that goes on feeding must not
        # end with a result that looks whole.
        data = b"NNFS1-----A----\nJUNK\n" * 50000

        def on_event(event, input, line, tag, size):
            raise KeyError(line)

        later = {"feed": lambda c: c.feed(b"NNFS1-----A----\n"), "flush": lambda c: c.flush(),
                 "next_input": lambda c: c.next_input(), "finish": lambda c: c.finish(),
                 "stats": lambda c: c.stats,
                 "pipe": lambda c: c.pipe(io.BytesIO(b"NNFS1-----A----\n"), io.BytesIO())}
        for jobs in [1, 4]:
            with self.subTest(jobs=jobs), \
                    morvex.Converter(on_event=on_event, jobs=jobs) as converter:
                # The first event comes out of the feed or, with threads, of finish.
                with self.assertRaises(KeyError) as first:
                    converter.feed(data)
                    converter.finish()
                self.assertEqual(first.exception.args, (2,))
                for name, call in later.items():
                    with self.subTest(call=name), self.assertRaisesRegex(
                            morvex.MorvexError, r"an earlier on_event handler raised "
                            r"KeyError\(2\) and the converter stopped there") as caught:
                        call(converter)
                    self.assertIs(caught.exception.__cause__, first.exception)


class CompactMany(unittest.TestCase):
    def tags(self):
        positional = [p for _, p, _ in morvex.rows()]
        tags = positional + [p[:n] for p in positional[::40] for n in range(16)]
        tags += ["", "_", "\r", "NN\r", "NN\rX", "\n", "NN\n", "NN\0", "\0", "\t", "NN\t",
                 "\ufeffNN", "é", "NNFS1-----Á----", "NNFS1-----A-----", "x" * 10_000, " NN",
                 "nn", "NN ", "NNFS1-----A----\r"]
        tags += [t.encode("utf-8") for t in tags[-25:]]
        tags += [b"\xef\xbb\xbfNN", b"\xff", b"NN\xc1"]
        return tags

    def test_the_same_answers_as_to_compact_in_order(self):
        tags = self.tags()
        rng = random.Random(3)
        tags = tags + rng.choices(tags, k=5000)
        rng.shuffle(tags)
        # Against the library's walk, uncached, so that neither side answers from the other.
        walk = morvex._compact_walk.__wrapped__
        expected = []
        for tag in tags:
            data = morvex._tag_bytes(tag)
            answers = walk(data) if data is not None else ()
            expected.append(answers[0] if answers else None)
        morvex._first_compact = {}
        self.assertEqual(morvex.to_compact_many(tags, prefix=True), expected)
        self.assertEqual(morvex.to_compact_many(iter(tags), prefix=True), expected)  # cached
        morvex._first_compact = {}
        self.assertEqual([morvex.to_compact(t, prefix=True) for t in tags], expected)
        # Whole tags only: the answers of the 15-character tags, None for every other.
        whole = [a if len(t) == 15 else None for t, a in zip(tags, expected)]
        morvex._first_compact = {}
        self.assertEqual(morvex.to_compact_many(tags), whole)
        self.assertEqual([morvex.to_compact(t) for t in tags], whole)
        self.assertGreater(len(tags), 5000)
        self.assertGreater(sum(a is not None for a in whole), 1000)

    def test_more_distinct_tags_than_the_cache_holds(self):
        tags = [f"J{n:014}" for n in range(morvex._FIRST_CACHE_SIZE + 10)] + ["NNFS1-----A----"]
        answers = morvex.to_compact_many(tags)
        self.assertEqual(answers[-1], "NFS1A")
        self.assertEqual(answers.count(None), len(tags) - 1)
        self.assertLessEqual(len(morvex._first_compact), morvex._FIRST_CACHE_SIZE)

    def test_items_that_are_not_tags(self):
        for items in [[None], ["NN", 1], [b"NN", memoryview(b"NN")], [bytearray(b"NN")]]:
            with self.subTest(items=items):
                morvex.to_compact(b"NN")
                with self.assertRaises(TypeError):
                    morvex.to_compact_many(items)
                with self.assertRaises(TypeError):
                    [morvex.to_compact(t) for t in items]


if __name__ == "__main__":
    unittest.main()
