"""The morvex command in Python: its options, messages and exit statuses, over the converter.

``python -m morvex`` writes, byte for byte, what the command (cli/) writes for the same
arguments and input: the option table, the usage text and every message mirror cli/option_table.cpp,
cli/options.cpp, cli/report.cpp and cli/message.cpp. The golden cases (tests/cli/cases.txt) run
through both.
"""

from __future__ import annotations

import ctypes
import os
import select
import sys
from typing import BinaryIO, Callable, Dict, List, NamedTuple, Optional, Tuple

from . import _convert, _options
from ._library import LibraryNotFoundError, library

MAX_TAG_LENGTH = 15  # MORVEX_MAX_TAG_LENGTH in include/morvex.h
_BLOCK = 1 << 18
_SHOWN_IN_MESSAGES = 40
_SHOWN_IN_LIST = 64
_TOP_UNKNOWN = 10

OK, STOPPED, TROUBLE = 0, 1, 2


class OptionEntry(NamedTuple):
    name: str
    short: str
    argument: Optional[str]
    values: Optional[str]
    section: Optional[str]
    help: str


_TAG_BYTES = str(MAX_TAG_LENGTH)

# The command's option table (cli/option_table.cpp), in --help order.
OPTIONS = [
    OptionEntry("field", "f", "N", None,
               "Where the tag is:\n"
               "  (default)              the whole line is the tag\n",
               "tab-separated input: column N (1-based) holds the tag and is replaced, every "
               "other byte is written unchanged; lines starting with \"<\" that hold no tab "
               "(structure lines) pass through"),
    OptionEntry("conllu", "", None, None, None,
               "CoNLL-U: the XPOS column (5) of word lines (ID N) and of empty nodes (ID N.M); "
               "comments, blank lines and multiword tokens (ID N-M) pass through"),
    OptionEntry("insert", "", None, None, None,
               "with --field: the tag column stays and the answer goes into a new column right "
               "after it"),
    OptionEntry("misc", "", "KEY", None, None,
               "with --conllu: the XPOS stays and the answer is added to the MISC column (10) "
               "as KEY=ANSWER; a word line without that column gets none"),
    OptionEntry("all", "a", None, None,
               "\nWhat is written for a tag:\n"
               "  (default)              its first compact tag\n",
               "every answer the table gives, in table order, joined by the separator"),
    OptionEntry("separator", "", "TEXT", None, None, "separator for --all (default \"|\")"),
    OptionEntry("reverse", "r", None, None, None,
               "the other direction: compact tag in, positional tag out (with --all, every row "
               "that carries the compact tag)"),
    OptionEntry("prefix", "", None, None, None,
               "a positional tag shorter than " + _TAG_BYTES +
               " bytes is a pattern (NN is answered by the first row it begins); by default "
               "only a whole " + _TAG_BYTES + "-byte tag is translated"),
    OptionEntry("unknown", "", "POLICY", "keep|empty|mark|error", None,
               "a tag that no row accepts is kept as it is (keep), made empty (empty; \"_\" in "
               "CoNLL-U), replaced by the mark (mark, the default), or stops the command with "
               "status 1 before that line, after writing every line before it (error)"),
    OptionEntry("mark", "", "TEXT", None, None, "the mark for unknown tags (default \"?\")"),
    OptionEntry("quiet", "q", None, None, "\nReporting:\n",
               "no message about tags or lines (unknown tags, a missing column); errors still "
               "show"),
    OptionEntry("max-errors", "", "N", None, None,
               "report at most N unknown tags (default 20), then one line telling how many "
               "more were not shown; 0: none of either"),
    OptionEntry("stats", "", None, None, None,
               "at the end, a summary on standard error: lines read, tokens (lines with a tag), "
               "tags translated and unknown with their share of the tokens, distinct tags, "
               "lines without a tag, and the ten most frequent unknown tags with their first "
               "FILE:LINE"),
    OptionEntry("unknown-list", "", "FILE", None, None,
               "write every distinct unknown tag to FILE, most frequent first, one a line: "
               "count, tag (escaped as in messages, without quotes) and first FILE:LINE, "
               "tab-separated"),
    OptionEntry("unknown-kept", "", "N", None, None,
               "keep up to N distinct unknown tags for --unknown-list and --stats (default "
               "100000, at most 10000000); further ones are only counted, and the list says how "
               "many"),
    OptionEntry("jobs", "j", "N", None, "\nOther:\n",
               "convert with N threads (default 1; 0: one for each core); the output is the "
               "same"),
    OptionEntry("list", "", None, None, None,
               "write the whole table: row index, positional tag, compact tag"),
    OptionEntry("help", "h", None, None, None, "print this help and exit"),
    OptionEntry("version", "V", None, None, None, "print the library version and exit"),
]

_INTRODUCTION = [
    "Translates Czech positional morphological tags (NNFS1-----A----) into compact tags "
    "(NFS1A), line by line. Reads each FILE in turn, or standard input when there is none or "
    "for \"-\"; input compressed with gzip or xz is read decompressed. Writes standard "
    "output: exactly one output line for each input line, in order.",
]

_NOTES = [
    "Input is taken literally: a \"\\r\" before the newline is kept but is not part of the "
    "tag, a last line without newline stays without (unless another FILE follows), and a "
    "UTF-8 byte-order mark at the start of a file passes through. A tag holding a NUL byte or "
    "more than " + _TAG_BYTES + " bytes is unknown. A line without the tag column "
    "passes through unchanged; the first such line is noted once on standard error.",
    "Exit status: 0 when every line was converted and written, however many tags were "
    "unknown; 1 when --unknown=error stopped the command; 2 for a usage error, a file that "
    "cannot be read (the other files are still converted) or a write error (2 wins over 1).",
]

_HELP_COLUMN = 25
_WIDTH = 80


def _label(o: OptionEntry) -> str:
    text = f"-{o.short}, " if o.short else "    "
    text += "--" + o.name
    if o.argument is not None:
        text += ("=" if o.values is not None else " ") + o.argument
    return text


def _wrapped(text: str, indent: int) -> str:
    """`text` wrapped at word boundaries within _WIDTH, every line but the first indented."""
    out, column, first = "", indent, True
    for word in text.split(" "):
        if not first and column + 1 + len(word) > _WIDTH:
            out += "\n" + " " * indent
            column, first = indent, True
        if not first:
            out += " "
            column += 1
        out += word
        column += len(word)
        first = False
    return out + "\n"


def usage_text() -> str:
    return _options.HELP


# How bytes are shown in messages (cli/message.cpp).

def shown(data: bytes, size: int, limit: int, quoted: bool) -> str:
    """`data` as printable ASCII: control bytes, bytes from 0x7f and "\\\\" escaped (and '"' when
    quoted), cut after `limit` bytes with "..." and the whole size, `size`."""
    cut = size > limit
    parts = ['"'] if quoted else []
    for c in data[:limit]:
        if c == 0x5C or (quoted and c == 0x22):
            parts.append("\\" + chr(c))
        elif c < 0x20 or c >= 0x7F:
            parts.append("\\x%02x" % c)
        else:
            parts.append(chr(c))
    if cut:
        parts.append("...")
    if quoted:
        parts.append('"')
    if cut:
        parts.append(f" ({size} bytes)")
    return "".join(parts)


def shown_tag(data: bytes, size: int) -> str:
    return shown(data, size, _SHOWN_IN_MESSAGES, True)


def _name_bytes(name: str) -> bytes:
    return os.fsencode(name)


def shown_name(name: str) -> str:
    data = _name_bytes(name)
    return shown(data, len(data), len(data), False)


def quoted_name(name: str) -> str:
    data = _name_bytes(name)
    return shown(data, len(data), len(data), True)


def message(text: str) -> None:
    """Writes "morvex: TEXT" on standard error in one write."""
    write_messages(message_line(text))


def message_line(text: str) -> bytes:
    """ "morvex: TEXT\n", for messages written later, several at once."""
    return ("morvex: " + text + "\n").encode("utf-8", "surrogateescape")


def write_messages(data: bytes) -> None:
    try:
        while data:
            done = os.write(2, data)
            data = data[done:]
    except OSError:
        pass


# The command line (cli/options.cpp).

class Options:
    def __init__(self) -> None:
        self.layout = _convert.LAYOUT_LINE
        self.field = 0
        self.conllu = False
        self.all = False
        self.reverse = False
        self.prefix = False
        self.insert = False
        self.quiet = False
        self.stats = False
        self.list = False
        self.help = False
        self.version = False
        self.unknown = "mark"
        self.mark = b"?"
        self.separator = b"|"
        self.misc = b""
        self.max_errors = 20
        self.jobs = 1
        self.unknown_list = ""
        self.unknown_kept: Optional[int] = None
        self.files: List[str] = []

    def converter_options(self) -> Dict[str, object]:
        """The options of morvex.Converter that these stand for."""
        options: Dict[str, object] = {
            "all": self.all, "reverse": self.reverse, "unknown": self.unknown,
            "prefix": self.prefix, "insert": self.insert, "jobs": self.jobs,
            "separator": self.separator, "mark": self.mark,
        }
        if self.layout == _convert.LAYOUT_CONLLU:
            options["conllu"] = True
        elif self.layout == _convert.LAYOUT_FIELD:
            options["field"] = self.field
        if self.misc:
            options["misc"] = self.misc
        if self.unknown_kept is not None:
            options["unknown_kept"] = self.unknown_kept
        return options


class UsageError(Exception):
    pass


def _number(text: str) -> Optional[int]:
    # As std::from_chars: digits only, no sign, no spaces; a value past 64 bits fails.
    if not text or not text.isascii() or not text.isdigit():
        return None
    value = int(text)
    return value if value < 1 << 64 else None


def _arg_bytes(text: str) -> bytes:
    return os.fsencode(text)


def _take_value(name: str, value: str, o: Options) -> None:
    if name == "field":
        n = _number(value)
        if n is None or n < 1 or n > 1000000:
            raise UsageError("--field needs a column number from 1 to 1000000, not "
                             + quoted_name(value))
        o.layout = _convert.LAYOUT_FIELD
        o.field = n
    elif name == "max-errors":
        n = _number(value)
        if n is None:
            raise UsageError("--max-errors needs a number from 0, not " + quoted_name(value))
        o.max_errors = n
    elif name == "jobs":
        n = _number(value)
        if n is None or n > 256:
            raise UsageError("--jobs needs a number from 0 to 256, not " + quoted_name(value))
        o.jobs = n
    elif name == "unknown":
        if value not in _convert.UNKNOWN_POLICIES:
            raise UsageError("--unknown takes keep, empty, mark or error, not "
                             + quoted_name(value))
        o.unknown = value
    elif name in ("mark", "separator"):
        data = _arg_bytes(value)
        if b"\n" in data:
            raise UsageError(f"--{name} {quoted_name(value)}: text would break the line or "
                             "column structure")
        setattr(o, name, data)
    elif name == "misc":
        data = _arg_bytes(value)
        if not data:
            raise UsageError("--misc needs a KEY")
        if any(c in data for c in b"\n|="):
            raise UsageError(f"--misc {quoted_name(value)}: text would break the line or "
                             "column structure")
        o.misc = data
    elif name == "unknown-kept":
        n = _number(value)
        if n is None:
            raise UsageError("--unknown-kept needs a number from 0, not " + quoted_name(value))
        o.unknown_kept = n
    elif name == "unknown-list":
        if not value:
            raise UsageError("--unknown-list needs a FILE")
        o.unknown_list = value


def _take_flag(name: str, o: Options) -> None:
    # conllu, all, reverse, prefix, insert, quiet, stats, list, help, version
    setattr(o, name, True)


def _long_option(argument: str, table: List[OptionEntry]) -> Tuple[OptionEntry, Optional[str]]:
    body = argument[2:]
    name, equals, value = body.partition("=")
    matches: List[OptionEntry] = []
    for o in table:
        if o.name == name:
            matches = [o]
            break
        if o.name.startswith(name):
            matches.append(o)
    given = "--" + name
    if not matches or not name:
        raise UsageError("unknown option " + quoted_name(given))
    if len(matches) > 1:
        raise UsageError("option " + quoted_name(given) + " is ambiguous ("
                         + ", ".join("--" + o.name for o in matches) + ")")
    return matches[0], (value if equals else None)


def _check_combination(o: Options) -> None:
    field = o.field > 0
    if o.conllu and field:
        raise UsageError("--field and --conllu cannot be combined")
    if o.list and o.reverse:
        raise UsageError("--list cannot be combined with --reverse")
    if o.list and o.files:
        raise UsageError("--list reads no FILE")
    if o.misc and not o.conllu:
        raise UsageError("--misc needs --conllu")
    if o.insert and not field:
        raise UsageError("--insert needs --field")
    if o.conllu or field:
        layout = "--conllu" if o.conllu else f"--field {o.field}"
        for name in ("separator", "mark", "misc"):
            text = getattr(o, name)
            if b"\t" in text:
                raise UsageError(f"{layout} and --{name} {quoted_name(os.fsdecode(text))} "
                                 "cannot be combined")


def parse_options(argv: List[str], allowed: Optional[List[OptionEntry]] = None,
                  extra: Optional[Dict[str, Callable[[Optional[str]], None]]] = None) -> Options:
    """Reads the arguments as the command does (GNU getopt_long: options and FILEs in any
    order, unambiguous abbreviations of long options, "--" before FILEs that start with "-").

    `extra` adds long options of a program of its own (name: handler of the value).
    """
    o = Options()
    table = list(allowed or OPTIONS)
    by_short = {entry.short: entry for entry in table if entry.short}
    extra = extra or {}
    extra_entries = [OptionEntry(name, "", "VALUE", None, None, "") for name in extra]
    i = 0
    while i < len(argv):
        argument = argv[i]
        i += 1
        if argument == "--":
            o.files.extend(argv[i:])
            break
        if argument == "-" or not argument.startswith("-"):
            o.files.append(argument)
            continue
        if argument.startswith("--"):
            entry, value = _long_option(argument, table + extra_entries)
            if entry.argument is None:
                if value is not None:
                    raise UsageError(f"option --{entry.name} takes no value")
                _take_flag(entry.name, o)
                continue
            if value is None:
                if i >= len(argv):
                    raise UsageError(f"option --{entry.name} needs a value")
                value = argv[i]
                i += 1
            if entry.name in extra:
                extra[entry.name](value)
            else:
                _take_value(entry.name, value, o)
            continue
        # A cluster of short options, such as -ar or -f3.
        k = 1
        while k < len(argument):
            letter = argument[k]
            entry = by_short.get(letter)
            if entry is None:
                raise UsageError("unknown option " + quoted_name("-" + letter))
            if entry.argument is None:
                _take_flag(entry.name, o)
                k += 1
                continue
            value = argument[k + 1:]
            if not value:
                if i >= len(argv):
                    raise UsageError(f"option -{letter} needs a value")
                value = argv[i]
                i += 1
            _take_value(entry.name, value, o)
            break
    if o.conllu:
        o.layout = _convert.LAYOUT_CONLLU
    if not (o.help or o.version):
        _check_combination(o)
    return o


# Reading FILEs (cli/input.cpp): the system's read, gzip and xz by their first bytes.

_GZIP_MAGIC = b"\x1f\x8b"
_PATIENCE_SECONDS = 0.002  # as the command's kPatienceMs
_XZ_MAGIC = b"\xfd7zXZ\x00"


class InputError(Exception):
    """A FILE that cannot be read on: the text after "NAME: "."""


def _strerror(error: OSError) -> str:
    return os.strerror(error.errno) if error.errno else str(error)


def _undecided(head: bytes) -> bool:
    """Whether `head` is too short to tell compressed input from plain."""
    return not head or (len(head) < len(_GZIP_MAGIC) and _GZIP_MAGIC.startswith(head)) or (
        len(head) < len(_XZ_MAGIC) and _XZ_MAGIC.startswith(head))


class Input:
    """One FILE as a stream of (decompressed) bytes."""

    def __init__(self, name: str) -> None:
        self.name = name
        self._owns = name != "-"
        try:
            self._fd = os.open(name, os.O_RDONLY) if self._owns else 0
        except OSError as error:
            raise InputError(_strerror(error)) from None
        self._pending = b""
        self._at_end = False
        self._last_short = False
        self._decoder = None
        self._kind = ""
        self._complete = True
        # Enough of the start to see whether it is compressed.
        try:
            while not self._at_end and _undecided(self._pending):
                self._fill()
        except InputError:
            self.close()
            raise
        if self._pending.startswith(_GZIP_MAGIC):
            import zlib
            self._kind = "gzip"
            self._decoder = zlib.decompressobj(wbits=31)
        elif self._pending.startswith(_XZ_MAGIC):
            import lzma
            self._kind = "xz"
            self._decoder = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)

    def _fill(self) -> None:
        try:
            got = os.read(self._fd, _BLOCK)
        except OSError as error:
            self._at_end = True
            raise InputError("read error: " + _strerror(error)) from None
        self._last_short = len(got) < _BLOCK
        if not got:
            self._at_end = True
        self._pending += got

    def read(self) -> bytes:
        """The next bytes of the content; b"" at its end. Raises InputError."""
        if self._decoder is None:
            if self._pending:
                data, self._pending = self._pending, b""
                return data
            if self._at_end:
                return b""
            self._fill()
            data, self._pending = self._pending, b""
            return data
        return self._read_decoded()

    def _read_decoded(self) -> bytes:
        import lzma
        import zlib
        while True:
            if self._pending:
                data, self._pending = self._pending, b""
                try:
                    out = self._decoder.decompress(data)  # type: ignore[union-attr]
                except (zlib.error, lzma.LZMAError, EOFError):
                    self._at_end = True
                    raise InputError(f"read error: corrupt {self._kind} data") from None
                if self._decoder.eof:  # type: ignore[union-attr]
                    rest = self._decoder.unused_data  # type: ignore[union-attr]
                    # Glued members or streams, as `cat a.gz b.gz` makes, are read as one.
                    self._decoder = (zlib.decompressobj(wbits=31) if self._kind == "gzip"
                                     else lzma.LZMADecompressor(format=lzma.FORMAT_XZ))
                    self._pending = rest
                    self._complete = not rest
                else:
                    self._complete = False
                if out:
                    return out
                continue
            if self._at_end:
                if not self._complete:
                    raise InputError(f"read error: unexpected end of {self._kind} data")
                return b""
            self._fill()

    def may_wait(self) -> bool:
        """Whether the next read may wait for more to arrive: a pipe that gave all it held and
        stays empty for a moment (a fast writer between two writes is not waited for)."""
        if self._at_end or not self._last_short or self._pending:
            return False
        try:
            ready, _, _ = select.select([self._fd], [], [], _PATIENCE_SECONDS)
        except (OSError, ValueError):
            return True
        return not ready

    def close(self) -> None:
        if self._owns and self._fd >= 0:
            os.close(self._fd)
        self._fd = -1


# Standard output.

class WriteError(Exception):
    pass


def write_out(data) -> None:
    """Writes all of `data` (bytes-like) to standard output; raises WriteError."""
    view = memoryview(data).cast("B")
    while view:
        try:
            done = os.write(1, view)
        except InterruptedError:
            continue
        except BrokenPipeError:
            # The reader has gone: nothing more is wanted, and nothing needs saying. (The
            # interpreter ignores SIGPIPE, as the command does when started so.)
            os._exit(2)
        except OSError as error:
            raise WriteError("write error: " + _strerror(error)) from None
        view = view[done:]


class _StandardOutput:
    """Where the converter writes: standard output, then the messages about the lines written."""

    def __init__(self, report: "Report") -> None:
        self.report = report

    def write(self, data: int, size: int) -> None:
        try:
            write_out((ctypes.c_char * size).from_address(data))  # type: ignore[arg-type]
        finally:
            self.report.release()


# What the command tells its user (cli/report.cpp).

class Report:
    def __init__(self, options: Options, inputs: List[str]) -> None:
        self.options = options
        self.inputs = inputs
        self.reported = 0
        self.hidden = 0
        self.column_noted = False
        # Messages about lines, written once the output of those lines is.
        self.held: List[bytes] = []

    def release(self) -> None:
        if self.held:
            data = b"".join(self.held)
            self.held.clear()
            write_messages(data)

    def place(self, input: int, line: int) -> str:
        name = self.inputs[input] if input < len(self.inputs) else self.inputs[-1]
        return f"{name}:{line}"

    def event(self, event: int, input: int, line: int, tag: bytes, size: int) -> None:
        o = self.options
        # The tag that stops the command is an error, always shown; other events are notes.
        stops = event == _convert.EVENT_UNKNOWN and o.unknown == "error"
        if o.quiet and not stops:
            return
        if event == _convert.EVENT_NO_COLUMN:
            if self.column_noted:
                return
            self.column_noted = True
            self.held.append(message_line(f"{self.place(input, line)}: no column {size}; "
                                          "lines without it pass through unchanged (noted once)"))
            return
        if event != _convert.EVENT_UNKNOWN:
            return
        if self.reported < o.max_errors or stops:
            self.reported += 1
            direction = "positional" if o.reverse else "compact"
            self.held.append(message_line(f"{self.place(input, line)}: no {direction} tag for "
                                          f"{shown_tag(tag, size)}"))
        else:
            self.hidden += 1

    def finish(self, stats: Optional[Dict[str, object]]) -> bool:
        self.release()
        o = self.options
        if self.hidden > 0 and o.max_errors > 0:
            message(f"{self.hidden} more unknown tag{'' if self.hidden == 1 else 's'} not shown")
        if stats is None:
            return True
        if o.stats:
            self.print_stats(stats)
        return self.write_unknown_list(stats)

    def print_stats(self, stats: Dict[str, object]) -> None:
        tokens = int(stats["tokens"])  # type: ignore[call-overload]

        def percent(part: int) -> str:
            return f" ({100.0 * part / tokens:.1f}%)" if tokens else ""

        message(f"lines read: {stats['lines']}")
        message(f"tokens: {tokens}")
        message(f"tags translated: {stats['translated']}{percent(stats['translated'])}")
        message(f"tags unknown: {stats['unknown']}{percent(stats['unknown'])}")
        message("distinct tags: " + ("" if stats["distinct_exact"] else "more than ")
                + str(stats["distinct"]))
        message(f"lines without a tag: {stats['without_tag']}")
        tags: List[_convert.UnknownTag] = stats["unknown_tags"]  # type: ignore[assignment]
        if tags:
            message("most frequent unknown tags:")
        for tag in tags[:_TOP_UNKNOWN]:
            message(f"  {tag.count} {shown_tag(tag.tag, tag.size)} first at "
                    f"{self.place(tag.input, tag.line)}")

    def open_unknown_list(self) -> bool:
        self.list_file: Optional[BinaryIO] = None
        if not self.options.unknown_list:
            return True
        try:
            self.list_file = open(self.options.unknown_list, "wb")
        except OSError as error:
            message(f"{shown_name(self.options.unknown_list)}: {_strerror(error)}")
            return False
        return True

    def write_unknown_list(self, stats: Dict[str, object]) -> bool:
        f = getattr(self, "list_file", None)
        if f is None:
            return True
        name = self.options.unknown_list
        try:
            for tag in stats["unknown_tags"]:  # type: ignore[attr-defined]
                f.write((f"{tag.count}\t{shown(tag.tag, tag.size, _SHOWN_IN_LIST, False)}\t"
                         f"{self.place(tag.input, tag.line)}\n").encode("ascii", "replace"))
            f.close()
        except OSError as error:
            message(f"{shown_name(name)}: write error: {_strerror(error)}")
            return False
        kept = len(stats["unknown_tags"])  # type: ignore[arg-type]
        distinct = int(stats["unknown_distinct"])  # type: ignore[call-overload]
        if distinct > kept:
            at_least = "" if stats.get("distinct_exact", True) else "at least "
            message(f"{shown_name(name)}: {at_least}{distinct - kept} further distinct unknown "
                    "tags were counted but not kept (--unknown-kept)")
        return True


# The run (cli/command.cpp).

def _converter_failed(error: Exception) -> None:
    if isinstance(error, _convert.OptionError):
        message(error.text if error.option is None else f"--{error.option}: {error.text}")
    else:
        message(str(error))


def convert_all(o: Options) -> int:
    inputs: List[str] = []
    report = Report(o, inputs)
    # With -q only the tag that stops the command is told, and the converter stops there.
    listens = not o.quiet or o.unknown == "error"
    try:
        converter = _convert.Converter(on_event=report.event if listens else None,
                                       **o.converter_options())
    except (ValueError, _convert.MorvexError) as error:
        _converter_failed(error)
        return TROUBLE
    # The converter's blocks go to standard output as they come, straight from its buffer.
    converter._sink = _StandardOutput(report)  # type: ignore[assignment]
    trouble = False
    stopped = False

    def step(call: Callable, *args: object) -> bool:
        """Runs one converter call and writes its output, then the messages about its lines;
        True when an unknown tag stopped the conversion."""
        try:
            data, stops = call(*args), False
        except _convert.UnknownTagError as error:
            data, stops = error.output, True
        if data:
            try:
                write_out(data)  # type: ignore[arg-type]
            finally:
                report.release()
        return stops

    def file_failed(name: str, error: InputError) -> None:
        # The lines before, and the messages about them, come first.
        nonlocal stopped, trouble
        if inputs and not stopped:
            stopped = step(converter.flush)
        report.release()
        message(f"{shown_name(name)}: {error}")
        trouble = True

    with converter:
        if not report.open_unknown_list():
            return TROUBLE
        try:
            for name in o.files or ["-"]:
                try:
                    source = Input(name)
                except InputError as error:
                    file_failed(name, error)
                    if stopped:
                        break
                    continue
                try:
                    # The input before ends here: its last line gets a newline.
                    if inputs:
                        stopped = step(converter.next_input)
                    inputs.append(shown_name(name))
                    while not stopped:
                        data = source.read()
                        if not data:
                            break
                        stopped = step(converter.feed, data)
                        # A pipe that has no more for now gets every line done so far.
                        if not stopped and source.may_wait():
                            stopped = step(converter.flush)
                except InputError as error:
                    file_failed(name, error)
                finally:
                    source.close()
                if stopped:
                    break
            stopped = step(converter.finish) or stopped
        except WriteError as error:
            report.release()
            message(str(error))
            return TROUBLE
        except _convert.MorvexError as error:
            report.release()
            _converter_failed(error)
            return TROUBLE
        # The unknown tags are read from the converter only for the summary or the list.
        if not report.finish(converter.stats if o.stats or o.unknown_list else None):
            trouble = True
    if trouble:
        return TROUBLE
    return STOPPED if stopped else OK


def list_table() -> bytes:
    lib = library()
    rows = []
    for row in range(lib.CMorvex_rowCount()):
        rows.append(b"%d\t%s\t%s\n" % (row, lib.CMorvex_rowPositional(row),
                                       lib.CMorvex_rowCompact(row)))
    return b"".join(rows)


def main(argv: Optional[List[str]] = None) -> int:
    args = sys.argv[1:] if argv is None else argv
    try:
        options = parse_options(args)
    except UsageError as error:
        message(str(error))
        message('try "morvex --help"')
        return TROUBLE
    try:
        if not (options.help or options.version or options.list):
            return convert_all(options)
        if options.help:
            out = usage_text().encode("ascii")
        elif options.version:
            out = b"morvex " + library().CMorvex_version() + b"\n"
        else:
            out = list_table()
        write_out(out)
    except LibraryNotFoundError as error:
        message(str(error))
        return TROUBLE
    except WriteError as error:
        message(str(error))
        return TROUBLE
    return OK


def run() -> None:
    """The entry point of ``python -m morvex``."""
    sys.exit(main())
