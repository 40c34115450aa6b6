"""Converting many corpus files on a dask.distributed cluster, each output as the command writes it.

>>> from distributed import Client                      # doctest: +SKIP
>>> from morvex.distributed import convert_files        # doctest: +SKIP
>>> stats = convert_files(["a.conllu", "b.conllu"], "out", client=Client("tcp://host:8786"),
...                       conllu=True)                  # doctest: +SKIP

:func:`convert_files` runs one task per file, and per newline-aligned byte range of a large file
(joined in order by a last task per file). Every output file under ``out_dir`` holds exactly the
bytes that ``morvex OPTIONS FILE`` writes for that file: line numbers count from the file's start
in every range, a byte-order mark is passed through only at the start of the file, and a
CoNLL-U Plus file's column declaration (its first line) places the columns of every range.

The workers read the inputs and write the outputs by path: they must see the same file system
(one machine, or a shared one). They need only the installed package (the wheel carries the
library). dask is needed only here: ``import morvex`` works without it.
"""

from __future__ import annotations

import os
import shutil
import uuid
from pathlib import Path
from typing import Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

from .. import (E_COLUMNS, EVENT_NO_COLUMN, Converter, MorvexError, UnknownTag, UnknownTagError,
                convert_file)
from .._convert import _regular_file

__all__ = ["convert_files", "CHUNK_BYTES", "InputError"]

# A file larger than this is cut into ranges of about this size, one task each.
CHUNK_BYTES = 64 << 20
# Unknown-tag events a range keeps for messages: enough for the command's default --max-errors.
EVENTS_KEPT = 1000
_READ_BYTES = 4 << 20
_BOM = b"\xef\xbb\xbf"
_COMPRESSED = {b"\x1f\x8b": "gzip", b"\xfd7zXZ\x00": "xz"}

PathLike = Union[str, os.PathLike]
COUNT_NAMES = ("lines", "tokens", "translated", "unknown", "without_tag")


def _read_error(error: OSError) -> OSError:
    """A fault in reading an input, in the command's words: "read error: Is a directory". One
    that says so already (gzip's and xz's) is left as it is."""
    if error.errno is None:
        return error
    return OSError(error.errno, f"read error: {error.strerror}", error.filename)


def _write_error(error: OSError, output: str) -> OSError:
    """A fault in writing an output, named as the command names its output: "FILE: write error:
    No space left on device"."""
    if error.errno is None:
        return error
    return OSError(error.errno, f"write error: {error.strerror}", output)


def _open_input(path: PathLike):
    """The input open for reading. A directory opens for the command and fails when read, so it
    is a read error here too."""
    try:
        return open(path, "rb")
    except IsADirectoryError as error:
        raise _read_error(error) from None


def compression_of(path: PathLike) -> Optional[str]:
    """"gzip" or "xz" when the file's first bytes say so, else None."""
    with _open_input(path) as f:
        try:
            head = f.read(6)
        except OSError as error:
            raise _read_error(error) from None
    for magic, name in _COMPRESSED.items():
        if head.startswith(magic):
            return name
    return None


class InputError(OSError):
    """Some inputs could not be read, or not to the end; the others were converted.

    ``failed`` lists them in input order as (path, the error): a file that cannot be opened,
    one whose output would be written over an input (``shutil.SameFileError``, "input file is
    output file"), and one with a read error, such as a gzip or xz file cut short or corrupt,
    whose output holds what was read before the fault (each an OSError); and a CoNLL-U Plus
    file whose column declaration is refused, a :class:`morvex.MorvexError` with ``code``
    ``E_COLUMNS``, whose output holds that line. ``stats`` is what :func:`convert_files`
    returns for the files converted, those cut by a read error or refused among them."""

    def __init__(self, failed: List[Tuple[str, Exception]], stats: dict) -> None:
        names = "; ".join(f"{path}: {getattr(error, 'strerror', None) or error}"
                          for path, error in failed)
        super().__init__(f"{len(failed)} input{'s' if len(failed) > 1 else ''} could not be "
                         f"read: {names}")
        self.failed = failed
        self.stats = stats


def output_name(path: PathLike, kind: Optional[str] = None) -> str:
    """The input's name; a compressed input's without its .gz or .xz (the output is plain).
    `kind` is what compression_of said, when it was asked already."""
    name = os.path.basename(os.fspath(path))
    if (kind or compression_of(path)) and os.path.splitext(name)[1] in (".gz", ".xz"):
        name = os.path.splitext(name)[0]
    return name


# Tasks, run on the workers.

def _line_start(f, position: int) -> int:
    """The first line start at or after `position` (the end of the file when none is)."""
    if position == 0:
        return 0
    f.seek(position - 1)
    if f.read(1) == b"\n":
        return position
    while True:
        piece = f.read(1 << 16)
        if not piece:
            return f.tell()
        newline = piece.find(b"\n")
        if newline >= 0:
            return f.tell() - len(piece) + newline + 1


class _Unreadable(Exception):
    """A fault in reading a range's input, told apart from one in writing its part."""

    def __init__(self, error: OSError) -> None:
        super().__init__(error)
        self.error = error


class _Source:
    """A range's input file, whose read faults are raised as _Unreadable."""

    def __init__(self, f) -> None:
        self._f = f

    def __getattr__(self, name: str):
        method = getattr(self._f, name)

        def call(*args):
            try:
                return method(*args)
            except OSError as error:
                raise _Unreadable(error) from None
        return call

    def __enter__(self) -> "_Source":
        return self

    def __exit__(self, *exc: object) -> None:
        self._f.close()


def convert_range(path: str, start: int, end: int, part: str, options: Dict[str, object],
                  compressed: bool = False, events_kept: int = EVENTS_KEPT) -> dict:
    """Converts the lines that begin in [start, end) of a file into the file `part`.

    Returns the range's counts, unknown tags and events, with line numbers counted from the
    range's first line (join_parts adds the lines of the ranges before), and ``read_error``, the
    OSError that ended the reading early (the lines read before it converted), or None, and
    ``refused``, the MorvexError of a CoNLL-U Plus declaration refused (E_COLUMNS), or None. Any
    other fault removes the part and is returned as ``failure``, for join_parts to raise once
    it has removed the file's other parts.
    """
    try:
        return _convert_range(path, start, end, part, options, compressed, events_kept)
    except Exception as error:
        _remove(part)
        return {"part": part, "failure": error}


def _remove(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def _convert_range(path: str, start: int, end: int, part: str, options: Dict[str, object],
                   compressed: bool, events_kept: int) -> dict:
    events: List[tuple] = []
    kept = [0]
    noted: List[int] = []  # the first line without the column, noted once

    def on_event(event: int, input: int, line: int, tag: bytes, size: int) -> None:
        if event == EVENT_NO_COLUMN:
            if not noted:
                noted.append(line)
                events.append((event, line, tag, size))
        elif kept[0] < events_kept:
            kept[0] += 1
            events.append((event, line, tag, size))

    stopped = None
    read_error: Optional[OSError] = None
    refused: Optional[MorvexError] = None  # the file's column declaration, refused
    try:
        f = _Source(_open_input(path))
    except OSError as error:
        # Gone or closed to us since the driver looked: nothing of it is read.
        open(part, "wb").close()
        with Converter(**options) as converter:
            converter.finish()
            stats = converter.stats
        stats.update(events=[], stopped=None, read_error=error, refused=None, cut_short=False,
                     part=part)
        return stats
    if compressed:
        f.close()
        try:
            # Read whole and decompressed, as the command reads it.
            stats = convert_file(path, part, on_event=on_event, **options)
        except UnknownTagError as error:
            stopped = (error.tag, error.size, error.line)
            stats = error.stats  # type: ignore[assignment]
        except MorvexError as error:
            if error.code != E_COLUMNS:
                raise
            # Taken from the error, which the file's stats then hold: no cycle between them.
            stats, error.stats = error.stats, None
            refused = error
        except OSError as error:
            # A read error's counts, kept only here.
            stats = error.__dict__.pop("stats", None)  # type: ignore[assignment]
            if stats is None:
                raise  # not a read error: the part could not be written
            read_error = _read_error(error)
        stats["events"] = events
        stats["stopped"] = stopped
        stats["read_error"] = read_error
        stats["refused"] = refused
        stats["cut_short"] = _cut_short(part)
        stats["part"] = part
        return stats
    lead: Dict[str, int] = {}  # the counts of the lines fed before the range's own
    with f, open(part, "wb") as out, Converter(on_event=on_event, **options) as converter:
        drop = 0  # output bytes of those lines, not the range's

        def write(data) -> None:
            nonlocal drop
            if drop and data:
                cut = min(drop, len(data))
                data, drop = data[cut:], drop - cut
            out.write(data)

        try:
            first, left = _line_start(f, start), None
            if end < os.fstat(f.fileno()).st_size:
                left = _line_start(f, end) - first
            if first > 0:
                lead_pieces = _lead(f, first, options)
                if lead_pieces is not None:
                    try:
                        drop, lead = _lead_output(lead_pieces(), options)
                    except MorvexError as error:
                        if error.code != E_COLUMNS:
                            raise
                        # The whole file is refused: the first range writes its declaration
                        # and says so, the others have nothing to convert.
                        refused, left = error, 0
                        lead_pieces = None
                    for piece in lead_pieces() if lead_pieces is not None else ():
                        write(converter.feed(piece))
            f.seek(first)
            piece = f.read(_READ_BYTES if left is None else min(left, _READ_BYTES)) \
                if refused is None else b""
            while piece:
                write(converter.feed(piece))
                if left is not None:
                    left -= len(piece)
                    if left <= 0:
                        break
                piece = f.read(_READ_BYTES if left is None else min(left, _READ_BYTES))
            write(converter.finish())
        except _Unreadable as fault:
            # As the command: the lines read before the fault are converted.
            read_error = _read_error(fault.error)
            try:
                write(converter.finish())
            except UnknownTagError as error:
                write(error.output)
                stopped = (error.tag, error.size, error.line - lead.get("lines", 0))
        except UnknownTagError as error:
            write(error.output)
            stopped = (error.tag, error.size, error.line - lead.get("lines", 0))
            if not converter.finished:
                try:
                    converter.finish()
                except UnknownTagError:
                    pass
        except MorvexError as error:
            if error.code != E_COLUMNS:
                raise
            # The declaration line is written, as the command writes it; the rest is skipped.
            write(error.output)
            refused = error
            if not converter.finished:
                try:
                    write(converter.finish())
                except MorvexError as again:
                    write(again.output)
        stats = converter.stats
    shift = lead.get("lines", 0)
    for name in COUNT_NAMES if lead else ():
        stats[name] -= lead[name]  # type: ignore[operator]
    stats["unknown_tags"] = [t._replace(line=t.line - shift)
                             for t in stats["unknown_tags"]]  # type: ignore[union-attr]
    stats["events"] = [(e, line - shift, tag, size) for e, line, tag, size in events]
    stats["stopped"] = stopped
    stats["read_error"] = read_error
    stats["refused"] = refused
    stats["cut_short"] = _cut_short(part)
    stats["part"] = part
    return stats


def _cut_short(part: str) -> bool:
    """Whether the output ends in a line without its newline (the file's last line, or the one a
    read error cut): the command ends that line only when the next file opens, and says what
    it meets in it then."""
    with open(part, "rb") as f:
        size = f.seek(0, os.SEEK_END)
        if size == 0:
            return False
        f.seek(size - 1)
        return f.read(1) != b"\n"


def _lead(f, first: int, options: Dict[str, object]) -> Optional[Callable[[], Iterator[bytes]]]:
    """What a range starting at `first` (after the file's first line) is fed before its own lines
    so that they are read as in the whole file, as a function giving the bytes in pieces; None
    when nothing need be fed.

    In CoNLL-U, a first line that is a comment is fed again: it may be the CoNLL-U Plus column
    declaration (# global.columns = ...), which places the columns of every later line, and
    any other comment changes nothing. Otherwise a range starting with a BOM-like byte is fed a
    blank line: the converter passes a BOM through at an input's start, but inside the file it
    is part of the line.
    """
    if options.get("conllu"):
        f.seek(0)
        head = f.read(len(_BOM) + 1)
        if head.startswith(_BOM):
            head = head[len(_BOM):]
        if head.startswith(b"#"):
            line_end = _line_start(f, 1)

            def first_line() -> Iterator[bytes]:
                f.seek(0)
                left = line_end
                while left > 0:
                    piece = f.read(min(left, _READ_BYTES))
                    if not piece:
                        return
                    left -= len(piece)
                    yield piece

            return first_line
    f.seek(first)
    if f.read(1) == _BOM[:1]:
        return lambda: iter([b"\n"])
    return None


def _lead_output(pieces: Iterable[bytes], options: Dict[str, object]) -> Tuple[int, dict]:
    """The size of the output and the counts of the lines fed before a range's own, converted
    alone (one thread is enough for them)."""
    alone = {name: value for name, value in options.items() if name != "jobs"}
    with Converter(**alone) as converter:
        size = sum(len(converter.feed(piece)) for piece in pieces)
        size += len(converter.finish())
        return size, converter.stats  # type: ignore[return-value]


def join_parts(target: str, *ranges: dict, shown: Optional[str] = None) -> dict:
    """Joins the ranges' part files into `target` in order, up to a range that stopped or met a
    read error, and their stats into the file's, line numbers counted from the file's start.
    On every way out the parts are gone; a range's failure is raised once they are. A fault in
    writing is an OSError naming the output (as `shown`, or `target`): "write error: ..."."""
    # Beside the parts, named for this call alone: no file of the user's is written or removed.
    joined = ranges[0]["part"] + "-joined"
    try:
        return _join_parts(target, joined, ranges)
    except OSError as error:
        # Every read of an input is a range's, and returned with it: this fault is a write's.
        raise _write_error(error, shown or target) from None
    finally:
        for stats in ranges:
            _remove(stats["part"])
        _remove(joined)


def _join_parts(target: str, joined: str, ranges: Sequence[dict]) -> dict:
    failure = next((s["failure"] for s in ranges if "failure" in s), None)
    if failure is not None:
        raise failure
    used: List[dict] = []
    offset = 0
    for stats in ranges:
        # A range's lines all end with a newline but the file's last: its line count is the
        # number of lines before the next range.
        shifted = dict(stats)
        shifted["events"] = [(event, line + offset, tag, size)
                             for event, line, tag, size in stats["events"]]
        shifted["unknown_tags"] = [t._replace(line=t.line + offset) for t in stats["unknown_tags"]]
        if stats["stopped"]:
            tag, size, line = stats["stopped"]
            shifted["stopped"] = (tag, size, line + offset)
        offset += stats["lines"]
        used.append(shifted)
        if stats["stopped"] or stats["read_error"] or stats["refused"]:
            break
    if len(ranges) == 1:
        os.replace(ranges[0]["part"], target)
    else:
        with open(joined, "wb") as out:
            for stats in used:
                with open(stats["part"], "rb") as part:
                    _copy(part, out)
        os.replace(joined, target)
    return merge_ranges(used)


def _copy(source, sink) -> None:
    """Appends the whole of one file to another, by the kernel where it can."""
    sink.flush()
    try:
        while os.sendfile(sink.fileno(), source.fileno(), None, 1 << 30):
            pass
        return
    except (AttributeError, OSError):
        source.seek(0)
        sink.seek(0, os.SEEK_END)
    while True:
        piece = source.read(_READ_BYTES)
        if not piece:
            return
        sink.write(piece)


def merge_ranges(ranges: Sequence[dict]) -> dict:
    """The stats of one file from those of its ranges, the ranges after a stop, a read error or
    a refused declaration left out."""
    used: List[dict] = []
    for stats in ranges:
        used.append(stats)
        if stats["stopped"] or stats["read_error"] or stats["refused"]:
            break
    merged: dict = {name: sum(s[name] for s in used) for name in COUNT_NAMES}
    merged["distinct"] = max(s["distinct"] for s in used)
    merged["distinct_exact"] = len(used) == 1 and used[0]["distinct_exact"]
    merged["unknown_tags"] = merge_unknown([s["unknown_tags"] for s in used])
    merged["unknown_distinct"] = len(merged["unknown_tags"])
    events = [e for s in used for e in s["events"]]
    no_column = [e for e in events if e[0] == EVENT_NO_COLUMN][:1]
    merged["events"] = sorted(no_column + [e for e in events if e[0] != EVENT_NO_COLUMN],
                              key=lambda e: e[1])
    merged["stopped"] = next((s["stopped"] for s in used if s["stopped"]), None)
    merged["read_error"] = used[-1]["read_error"]
    merged["refused"] = used[-1]["refused"]
    merged["cut_short"] = used[-1]["cut_short"]
    return merged


def merge_unknown(lists: Iterable[List[UnknownTag]], input: int = 0) -> List[UnknownTag]:
    """Distinct unknown tags of several conversions: counts added, the first place kept.

    A tag is known by its first 64 bytes and its size, all the converter keeps of it.
    """
    tags: Dict[Tuple[bytes, int], UnknownTag] = {}
    order: Dict[Tuple[bytes, int], Tuple[int, int]] = {}
    for tag in (t for tag_list in lists for t in tag_list):
        key = (tag.tag, tag.size)
        known = tags.get(key)
        place = (tag.input, tag.line)
        if known is None:
            tags[key] = tag
            order[key] = place
        else:
            first = min(order[key], place)
            order[key] = first
            tags[key] = known._replace(count=known.count + tag.count, input=first[0],
                                       line=first[1])
    return sorted(tags.values(), key=lambda t: (-t.count, t.input, t.line))


# The driver.

def _check_options(options: Dict[str, object]) -> None:
    """Raises ValueError or TypeError for bad options before any task starts."""
    with Converter(**options):
        pass


def convert_files(paths: Iterable[PathLike], out_dir: PathLike, *, client=None,
                  chunk_bytes: int = CHUNK_BYTES, events_kept: int = EVENTS_KEPT,
                  **converter_options: object) -> dict:
    """Converts each file into out_dir under its own name; returns the merged stats.

    `client` is a ``distributed.Client`` (default: the current one). Each range keeps its first
    `events_kept` unknown-tag events for messages. Converter options are those
    of :func:`morvex.convert`. Each output file is what ``morvex OPTIONS FILE`` writes. A gzip or
    xz input (known by its first bytes) is read decompressed by one task, and its output is named
    without the .gz or .xz.

    Returns a dict: ``files`` (a list of the stats of each file, in order, each with ``path``,
    ``output``, the counts, ``unknown_tags``, ``events``, ``stopped``, ``read_error``, the
    OSError that cut its reading short, or None, and ``refused``, the MorvexError of a refused
    CoNLL-U Plus declaration, or None), the counts added up
    over all files (lines, tokens, translated, unknown, without_tag), ``unknown_tags`` merged
    (``input`` is the file's index in ``files``) and ``stopped``, the (file index, line) of the
    unknown tag that stopped a file under ``unknown="error"``, or None. Under ``unknown="error"``
    each file stops at its own first unknown tag, as the command does for that file alone.

    An input that cannot be read does not stop the others: as the command does, every other file
    is converted, and then :class:`InputError` is raised, with the inputs that failed and the
    stats of the files converted. So it is for an input whose output would be written over an
    input's own file (such as out_dir being the input's directory): it is not converted, and
    fails as "input file is output file". An input with a read error (a gzip or xz file cut
    short or corrupt) has what was read before the fault converted in its output, and fails;
    so does a CoNLL-U Plus input whose declaration names no XPOS column (or no MISC column for
    ``misc``), whose output holds that line, as the command writes it.
    A task that fails has its file's part files removed before the failure is raised.
    A single path in place of the iterable is a TypeError.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        each = (" (it would be read as a path per character)"
                if isinstance(paths, str) else "")
        raise TypeError(f"convert_files takes an iterable of paths, not one "
                        f"{type(paths).__name__}{each}: give [path]")
    if client is None:
        from distributed import get_client
        client = get_client()
    _check_options(converter_options)
    # Made before it is resolved, so that a fault names the directory as it was given.
    Path(out_dir).mkdir(parents=True, exist_ok=True)
    out = Path(out_dir).resolve()
    failed: List[Tuple[int, str, Exception]] = []  # (the input's number, its path, the error)
    found: List[Tuple[int, str, Path, int, Optional[str]]] = []
    for number, given in enumerate(paths):
        path = Path(given).resolve()
        try:
            kind = compression_of(path)
            size = path.stat().st_size
        except OSError as error:
            # As the command: named at the end, the other files converted all the same.
            failed.append((number, os.fspath(given), error))
            continue
        found.append((number, os.fspath(given), path, size, kind))
    # An output written over an input would lose it: as the command refuses a FILE that is its
    # standard output, that input is not converted.
    inputs = {_regular_file(path) for _, _, path, _, _ in found} - {None}
    numbers: List[int] = []
    given_names: List[str] = []
    files: List[Path] = []
    names: List[str] = []
    sizes: List[int] = []
    kinds: List[Optional[str]] = []
    for number, given, path, size, kind in found:
        name = output_name(path, kind)
        if _regular_file(out / name) in inputs:
            failed.append((number, given, shutil.SameFileError("input file is output file")))
            continue
        numbers.append(number)
        given_names.append(given)
        files.append(path)
        names.append(name)
        sizes.append(size)
        kinds.append(kind)
    if len(set(names)) != len(names):
        raise ValueError("two inputs have the same name: their outputs would overwrite each other")

    # Keys of this call's own: a second call over the same files must not get this one's results.
    run = uuid.uuid4().hex[:12]
    joined = []
    for number, (path, name, size, kind) in enumerate(zip(files, names, sizes, kinds)):
        target = str(out / name)
        compressed = kind is not None
        ranges = 1 if compressed else max(1, -(-size // chunk_bytes))
        bounds = [min(k * chunk_bytes, size) for k in range(ranges)] + [size]
        key = f"morvex-{run}-{number}"
        parts = [client.submit(convert_range, str(path), bounds[k], bounds[k + 1],
                               str(out / f".{name}.{run}.part-{k}"), converter_options,
                               compressed, events_kept, key=f"{key}-range-{k}", pure=False)
                 for k in range(ranges)]
        joined.append(client.submit(join_parts, target, *parts,
                                    shown=os.path.join(os.fsdecode(out_dir), name),
                                    key=f"{key}-join", pure=False))

    results = client.gather(joined)
    summary: dict = {name: sum(r[name] for r in results) for name in COUNT_NAMES}
    for index, (result, path, name) in enumerate(zip(results, files, names)):
        result["path"] = str(path)
        result["output"] = str(out / name)
        result["unknown_tags"] = [t._replace(input=index) for t in result["unknown_tags"]]
        for error in (result["read_error"], result["refused"]):
            if error is not None:
                failed.append((numbers[index], given_names[index], error))
    summary["files"] = results
    summary["unknown_tags"] = merge_unknown(r["unknown_tags"] for r in results)
    summary["stopped"] = next(((n, r["stopped"][2]) for n, r in enumerate(results)
                               if r["stopped"]), None)
    if failed:
        raise InputError([(path, error) for _, path, error in sorted(failed, key=lambda f: f[0])],
                         summary)
    return summary
