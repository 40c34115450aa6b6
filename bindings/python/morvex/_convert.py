"""The corpus converter of the library (morvex_convert.h), driven from Python.

Python hands the converter whole chunks and gets the output back in the converter's own blocks,
so it crosses into C once per chunk, never once per line or tag.
"""

from __future__ import annotations

import contextlib
import ctypes
import errno
import functools
import inspect
import io
import os
import stat
import threading
from typing import (BinaryIO, Callable, Dict, Iterator, List, NamedTuple, Optional, Set,
                    Tuple, Union)

from . import _fresh, _library, _options
from ._library import EVENT_FN, WRITE_FN

from ._constants import (COUNT_DISTINCT, COUNT_DISTINCT_EXACT, COUNT_INPUTS, COUNT_LINES,
                         COUNT_TOKENS, COUNT_TRANSLATED, COUNT_UNKNOWN, COUNT_UNKNOWN_DISTINCT,
                         COUNT_UNKNOWN_KEPT, COUNT_WITHOUT_TAG, E_BUSY, E_COLUMNS,
                         E_COMBINATION, E_TEXT,
                         E_VALUE, EVENT_NO_COLUMN, EVENT_UNKNOWN, LAYOUT_CONLLU, LAYOUT_FIELD, OK,
                         OPTION_ALL, OPTION_FIELD, OPTION_INSERT, OPTION_JOBS, OPTION_LAYOUT,
                         OPTION_PREFIX, OPTION_REVERSE, OPTION_UNKNOWN, OPTION_UNKNOWN_KEPT,
                         STOPPED, TEXT_MARK, TEXT_MISC, TEXT_SEPARATOR, UNKNOWN_EMPTY,
                         UNKNOWN_ERROR, UNKNOWN_KEEP, UNKNOWN_MARK)

UNKNOWN_POLICIES = {"keep": UNKNOWN_KEEP, "empty": UNKNOWN_EMPTY, "mark": UNKNOWN_MARK,
                    "error": UNKNOWN_ERROR}

_COUNTS = {
    "lines": COUNT_LINES,
    "tokens": COUNT_TOKENS,
    "translated": COUNT_TRANSLATED,
    "unknown": COUNT_UNKNOWN,
    "without_tag": COUNT_WITHOUT_TAG,
    "distinct": COUNT_DISTINCT,
    "distinct_exact": COUNT_DISTINCT_EXACT,
    "unknown_distinct": COUNT_UNKNOWN_DISTINCT,
    "unknown_kept": COUNT_UNKNOWN_KEPT,
    "inputs": COUNT_INPUTS,
}

# The most bytes handed to the converter in one call.
_FEED_BYTES = 1 << 21

Text = Union[str, bytes]
EventHandler = Callable[[int, int, int, bytes, int], None]
"""Called as handler(event, input, line, tag, size) for each event, in input order."""

_BUSY_TEXT = ("a call made from inside one of the converter's own callbacks; nothing was "
              "changed")


def _check_handler(on_event: object) -> None:
    """Refuses, where the converter is made, a handler that cannot take an event's five values."""
    if not callable(on_event):
        raise TypeError(f"on_event is a function, not {type(on_event).__name__}")
    try:
        signature = inspect.signature(on_event)
    except (TypeError, ValueError):
        return  # a builtin without a signature: it is called and judged then
    try:
        signature.bind(EVENT_UNKNOWN, 0, 1, b"", 0)
    except TypeError:
        raise TypeError(f"on_event is called as on_event(event, input, line, tag, size); "
                        f"{getattr(on_event, '__name__', 'it')}{signature} cannot take "
                        "that") from None


class MorvexError(Exception):
    """A conversion that the converter ended with an error: ``code``, the library's error code
    (``morvex.E_COLUMNS`` and the others; None for an error of the package's own), and
    ``output``, what was converted before it and not yet returned (for ``E_COLUMNS``, a refused
    CoNLL-U Plus declaration: the lines before it and the declaration line itself, as the
    command writes them; empty otherwise)."""

    def __init__(self, text: str, code: Optional[int] = None,
                 output: Union[bytes, str] = b"") -> None:
        super().__init__(text)
        self.code = code
        self.output = output
        # The counts up to the error, from convert_file.
        self.stats: Optional[Dict[str, object]] = None


class OptionError(ValueError):
    """An option the converter refused: ``option`` (its name, None for a combination) and
    ``text`` (the converter's words)."""

    def __init__(self, option: Optional[str], value: object, text: str) -> None:
        super().__init__(text if option is None else f"{option}={value!r}: {text}")
        self.option = option
        self.text = text


class UnknownTagError(MorvexError):
    """An unknown tag under ``unknown="error"`` stopped the conversion before its line.

    Attributes: ``tag`` (its first bytes, at most 64), ``size`` (its whole size in bytes),
    ``input`` (0 for the first input), ``line`` (1-based within that input) and ``output`` (what
    was converted before the stopping line and not yet returned; ``str`` when the input was).
    """

    def __init__(self, tag: bytes, size: int, input: int, line: int,
                 output: Union[bytes, str] = b"") -> None:
        shown = tag.decode("ascii", "backslashreplace")
        super().__init__(f"line {line}: no row accepts the tag {shown!r}"
                         + (f" ({size} bytes)" if size > len(tag) else ""))
        self.tag = tag
        self.size = size
        self.input = input
        self.line = line
        self.output = output


class UnknownTag(NamedTuple):
    """A distinct unknown tag: its first bytes (at most 64), whole size, count and first place."""

    tag: bytes
    size: int
    count: int
    input: int
    line: int


def error_text(result: int) -> str:
    return _library.converter_library().CMorvexConverter_errorText(result).decode("ascii")


def _text_bytes(name: str, value: Text) -> bytes:
    if isinstance(value, str):
        return value.encode("utf-8", "surrogateescape")
    if isinstance(value, bytes):
        return value
    raise TypeError(f"{name} is str or bytes, not {type(value).__name__}")


# The text options that the command refuses empty ("--misc needs a KEY"), with the word for
# their value.
_KEYS = {option.name.replace("-", "_"): option.argument for option in _options.OPTIONS
         if option.kind == "key" and option.converter}


def _text_option(name: str, value: Text) -> bytes:
    """A text option's bytes; an empty key is refused as the command refuses it, not taken for
    no key at all."""
    data = _text_bytes(name, value)
    if not data and name in _KEYS:
        raise OptionError(name, value, f"needs a {_KEYS[name]}")
    return data


# What a converter's integer option can hold (int64_t): a Python int outside these is refused
# here, since ctypes would keep only its low 64 bits.
_INT64_MIN = -(1 << 63)
_INT64_MAX = (1 << 63) - 1


@functools.lru_cache(maxsize=None)
def accepted_range(option: int) -> Optional[Tuple[int, int]]:
    """The values (lowest, highest) the converter takes for the integer option `option`, found
    by asking it (its ranges hold 0 or 1); None when it takes neither."""
    lib = _library.converter_library()
    handle = lib.CMorvexConverter_create()
    if not handle:
        raise MemoryError("the converter could not be made")
    try:
        def takes(value: int) -> bool:
            return lib.CMorvexConverter_setOption(handle, option, value) == OK

        inside = 0 if takes(0) else 1
        if not takes(inside):
            return None

        def bound(limit: int) -> int:
            # By halving: `taken` is taken, `refused` is not.
            if takes(limit):
                return limit
            taken, refused = inside, limit
            while abs(refused - taken) > 1:
                middle = (taken + refused) // 2
                if takes(middle):
                    taken = middle
                else:
                    refused = middle
            return taken

        return bound(_INT64_MIN), bound(_INT64_MAX)
    finally:
        lib.CMorvexConverter_free(handle)


def _out_of_range_text(option: int) -> str:
    """"value out of range (from 1 to 1000000)": the converter's words and its range."""
    text = error_text(E_VALUE)
    accepted = accepted_range(option)
    return text if accepted is None else f"{text} (from {accepted[0]} to {accepted[1]})"


def _flag(name: str, value: object) -> int:
    if not isinstance(value, (bool, int)):
        raise TypeError(f"{name} is a bool, not {type(value).__name__}")
    return 1 if value else 0


def converter_settings(conllu: bool = False, field: Optional[int] = None, all: bool = False,
                       separator: Optional[Text] = None, reverse: bool = False,
                       unknown: str = "mark",
                       mark: Text = "?", prefix: bool = False, misc: Optional[Text] = None,
                       insert: bool = False, jobs: int = 1) -> tuple:
    """The options as (integer options, text options) for the C converter; raises on bad types."""
    if conllu and field is not None:
        raise OptionError(None, None,
                          "conllu and field cannot be combined: CoNLL-U has its tag in column 5")
    options: List[tuple] = []
    if conllu:
        options.append(("conllu", OPTION_LAYOUT, LAYOUT_CONLLU))
    elif field is not None:
        if isinstance(field, bool) or not isinstance(field, int):
            raise TypeError(f"field is a column number, not {type(field).__name__}")
        options.append(("field", OPTION_LAYOUT, LAYOUT_FIELD))
        options.append(("field", OPTION_FIELD, field))
    if unknown not in UNKNOWN_POLICIES:
        raise OptionError("unknown", unknown, "takes keep, empty, mark or error")
    if isinstance(jobs, bool) or not isinstance(jobs, int):
        raise TypeError(f"jobs is a number of threads, not {type(jobs).__name__}")
    options += [
        ("all", OPTION_ALL, _flag("all", all)),
        ("reverse", OPTION_REVERSE, _flag("reverse", reverse)),
        ("unknown", OPTION_UNKNOWN, UNKNOWN_POLICIES[unknown]),
        ("prefix", OPTION_PREFIX, _flag("prefix", prefix)),
        ("insert", OPTION_INSERT, _flag("insert", insert)),
        ("jobs", OPTION_JOBS, jobs),
    ]
    texts = [("mark", TEXT_MARK, _text_option("mark", mark))]
    # Unless chosen, the separator is the layout's own: "|", or "," in MISC.
    if separator is not None:
        texts.append(("separator", TEXT_SEPARATOR, _text_option("separator", separator)))
    if misc is not None:
        texts.append(("misc", TEXT_MISC, _text_option("misc", misc)))
    return options, texts


# The keywords converter_settings takes, for the message about one it does not.
_OPTION_NAMES = tuple(inspect.signature(converter_settings).parameters)


class Converter:
    """A streaming converter over the library's: ``feed`` chunks of any size, then ``finish``.

    Takes the options of :func:`morvex.convert`. ``feed`` and ``finish`` return the output that
    became ready during the call, as ``bytes`` (or ``str`` for ``str`` chunks: decoded as UTF-8
    with surrogateescape, a chunk may end inside a character); joined, the pieces are the
    command's output for the same input. ``next_input()`` ends one input and starts another
    (line numbers start again at 1; its last line gets a newline). ``stats`` holds the counts and,
    after ``finish``, the distinct unknown tags.

    Bad options raise :class:`OptionError`, a ValueError (with the converter's text), when the
    converter is made. Under ``unknown="error"`` the call that meets an unknown tag raises
    :class:`UnknownTagError`, whose
    ``output`` holds the lines before it; later calls raise it again. Calls from several threads
    take turns (each converter has a lock); a call from inside ``on_event`` raises
    :class:`MorvexError` and changes nothing. A converter holds a C handle: use it as a context
    manager, or call ``close()``.

    ``on_event``, when given, is called with five arguments, ``on_event(event, input, line, tag,
    size)``, for each unknown tag (``event`` is :data:`EVENT_UNKNOWN`; ``tag`` its first bytes,
    at most 64, ``size`` its whole size in bytes) and each line without the tag column (``event``
    is :data:`EVENT_NO_COLUMN`; ``tag`` empty, ``size`` the column's number); ``input`` counts
    from 0 and ``line`` from 1 within the input. A handler that cannot take five arguments is a
    TypeError here; an exception it raises is raised by the call that met the event, whose
    output is lost, and the converter stops there: every later call raises :class:`MorvexError`.
    """

    def __init__(self, *, on_event: Optional[EventHandler] = None,
                 unknown_kept: Optional[int] = None, **options: object) -> None:
        self._handle: Optional[int] = None
        self._lock = threading.Lock()
        # The threads inside one of the callbacks, by ident. Not a threading.local: a converter
        # is freed by the cycle collector (its callbacks hold it), and on CPython 3.11 a
        # threading.local freed there while another thread samples sys._current_frames(), as
        # a dask worker's profiler does, deadlocks the process with the GIL held.
        self._in_callback: Set[int] = set()
        if on_event is not None:
            _check_handler(on_event)
        unknown_names = [name for name in options if name not in _OPTION_NAMES]
        if unknown_names:
            raise TypeError(f"no option {unknown_names[0]!r}: the options are "
                            + ", ".join(_OPTION_NAMES + ("on_event",)))
        if unknown_kept is not None and (isinstance(unknown_kept, bool)
                                         or not isinstance(unknown_kept, int)):
            raise TypeError(f"unknown_kept is a number of tags, not {type(unknown_kept).__name__}")
        self._lib = _library.converter_library()
        settings, texts = converter_settings(**options)  # type: ignore[arg-type]
        self._error_policy = options.get("unknown") == "error"
        self._pieces: List[bytes] = []
        # Where output goes: sink(address, size) for convert and convert_file, else the pieces.
        self._sink: Optional[Callable[[int, int], None]] = None
        self._write_failure: Optional[BaseException] = None
        # What an on_event handler raised: the converter stopped there.
        self._handler_failure: Optional[BaseException] = None
        # What pipe's sink raised on a write: the converter stopped there too.
        self._sink_failure: Optional[BaseException] = None
        self._stop: Optional[UnknownTagError] = None
        self._first_unknown: Optional[tuple] = None
        self._on_event = on_event
        self._finished = False
        self._text_mode: Optional[bool] = None
        self._decoder = None
        self._stats: Optional[Dict[str, object]] = None

        lib = self._lib
        handle = lib.CMorvexConverter_create()
        if not handle:
            raise MemoryError("the converter could not be made")
        self._handle = handle
        self._write = WRITE_FN(self._on_write)
        self._check("output", lib.CMorvexConverter_setOutput(handle, self._write, None))
        if on_event is not None or self._error_policy:
            self._event = EVENT_FN(self._on_event_call)
            self._check("events", lib.CMorvexConverter_setEvents(handle, self._event, None))
        for name, option, value in settings:
            self._set_option(name, option, value)
        if unknown_kept is not None:
            self._set_option("unknown_kept", OPTION_UNKNOWN_KEPT, unknown_kept)
        for name, option, value in texts:
            self._check_option(name, value,
                               lib.CMorvexConverter_setText(handle, option, value, len(value)))
        # Options that cannot go together are refused by the first feed: an empty one says so
        # here, where the options were given.
        self._check("options", lib.CMorvexConverter_feed(handle, b"", 0))

    # The callbacks, called by the library during feed, flush, nextInput and finish.

    def _on_write(self, context: int, data: int, size: int) -> int:
        if self._handler_failure is not None:
            return 1  # the converter fails from here on, as after a failed write
        self._in_callback.add(threading.get_ident())
        try:
            if self._sink is not None:
                self._sink(data, size)
            else:
                self._pieces.append(ctypes.string_at(data, size))
            return 0
        except BaseException as error:  # a callback must not let an exception into C
            self._write_failure = error
            return 1
        finally:
            self._in_callback.discard(threading.get_ident())

    def _on_event_call(self, context: int, event: int, input: int, line: int, tag: int,
                       shown: int, size: int) -> None:
        text = ctypes.string_at(tag, shown) if tag and shown else b""
        if event == EVENT_UNKNOWN and self._first_unknown is None:
            self._first_unknown = (text, size, input, line)
        if self._on_event is not None and self._handler_failure is None:
            self._in_callback.add(threading.get_ident())
            try:
                self._on_event(event, input, line, text, size)
            except BaseException as error:
                # Raised by the call that met the event; the output of that call is lost, so
                # the converter converts nothing more.
                self._handler_failure = error
                if self._write_failure is None:
                    self._write_failure = error
            finally:
                self._in_callback.discard(threading.get_ident())

    @contextlib.contextmanager
    def _turn(self):
        """Holds the converter for one call: other threads wait; a callback may not call in."""
        if threading.get_ident() in self._in_callback:
            raise MorvexError(_BUSY_TEXT, E_BUSY)
        with self._lock:
            yield

    # Results.

    def _set_option(self, name: str, option: int, value: int) -> None:
        if _INT64_MIN <= value <= _INT64_MAX:
            result = self._lib.CMorvexConverter_setOption(self._handle, option, value)
        else:
            result = E_VALUE  # out of reach of the C type, so out of the option's range too
        if result == E_VALUE:
            raise OptionError(name, value, _out_of_range_text(option))
        self._check_option(name, value, result)

    def _check_option(self, name: str, value: object, result: int) -> None:
        if result < 0:
            raise OptionError(name, value, error_text(result))

    def _check(self, what: str, result: int) -> None:
        if result == E_COMBINATION or result == E_TEXT or result == E_VALUE:
            raise OptionError(None, None, error_text(result))
        if result < 0:
            raise MorvexError(error_text(result), result)

    def _take(self) -> bytes:
        data = b"".join(self._pieces) if len(self._pieces) != 1 else self._pieces[0]
        self._pieces.clear()
        return data

    def _result(self, result: int) -> Union[bytes, str]:
        failure = self._write_failure
        if failure is not None:
            self._write_failure = None
            self._pieces.clear()
            raise failure
        if result == STOPPED:
            out = self._out(self._take())
            if self._stop is None:
                tag, size, input, line = self._first_unknown or (b"", 0, 0, 0)
                self._stop = UnknownTagError(tag, size, input, line)
            error = self._stop
            error.output = out
            raise error
        if result == E_COLUMNS:
            # The input is skipped from its declaration on, which is written: the next input
            # is converted as the command converts the next FILE.
            raise MorvexError(error_text(result), result, self._out(self._take()))
        if result < 0:
            self._pieces.clear()
            raise MorvexError(error_text(result), result)
        return self._out(self._take())

    def _out(self, data: bytes) -> Union[bytes, str]:
        if not self._text_mode:
            return data
        return self._decoder.decode(data, final=self._finished)  # type: ignore[union-attr]

    def _live(self) -> int:
        if self._handle is None:
            raise ValueError("the converter is closed")
        self._check_handler_failure()
        if self._stop is not None:
            # Stopped: nothing more is converted, and every later call says why.
            self._stop.output = "" if self._text_mode else b""
            raise self._stop
        return self._handle

    def _check_handler_failure(self) -> None:
        failure = self._handler_failure
        if failure is not None:
            raise MorvexError(f"an earlier on_event handler raised {failure!r} and the "
                              "converter stopped there; it converts nothing more") from failure
        failure = self._sink_failure
        if failure is not None:
            raise MorvexError(f"an earlier write to the sink of pipe raised {failure!r} and the "
                              "converter stopped there; it converts nothing more") from failure

    # The interface.

    def feed(self, chunk: Union[bytes, str]) -> Union[bytes, str]:
        """Converts the next chunk of the current input; returns the output ready so far."""
        with self._turn():
            return self._result(self._feed(chunk))

    def _feed(self, chunk: Union[bytes, str]) -> int:
        """Feeds a chunk, leaving its output among the pieces; returns the converter's result."""
        handle = self._live()
        if isinstance(chunk, str):
            data = chunk.encode("utf-8", "surrogateescape")
            text = True
        elif isinstance(chunk, bytes):
            data, text = chunk, False
        elif isinstance(chunk, (bytearray, memoryview)):
            data, text = chunk, False
        else:
            raise TypeError(f"a chunk is bytes or str, not {type(chunk).__name__}")
        if self._text_mode is None:
            self._text_mode = text
            if text:
                import codecs
                self._decoder = codecs.getincrementaldecoder("utf-8")("surrogateescape")
        elif self._text_mode != text:
            raise TypeError("the chunks of one converter are all str or all bytes")
        if isinstance(data, bytes):
            size = len(data)
            if size <= _FEED_BYTES:
                return self._lib.CMorvexConverter_feed(handle, data, size)
            base = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value or 0
            return self._feed_at(handle, base, size)
        view = memoryview(data).cast("B")
        if view.readonly:
            return self._feed(bytes(view))  # ctypes takes the address of a writable buffer only
        size = len(view)
        if size == 0:
            return OK
        held = (ctypes.c_char * size).from_buffer(view)
        try:
            return self._feed_at(handle, ctypes.addressof(held), size)
        finally:
            del held
            view.release()

    def _feed_at(self, handle: int, base: int, size: int) -> int:
        """Feeds the `size` bytes at address `base`."""
        # A large chunk goes in slices of its own bytes, no copies: the converter keeps pace
        # with its output block by block, as it does for the command's reads.
        feed = self._lib.CMorvexConverter_feed
        result = OK
        for offset in range(0, size, _FEED_BYTES):
            result = feed(handle, base + offset, min(_FEED_BYTES, size - offset))
            if result != OK or self._write_failure is not None:
                break
        return result

    def flush(self) -> Union[bytes, str]:
        """Returns the output of every complete line fed so far."""
        with self._turn():
            return self._result(self._lib.CMorvexConverter_flush(self._live()))

    def next_input(self) -> Union[bytes, str]:
        """Ends the current input (its last line gets a newline); the next one starts."""
        with self._turn():
            return self._result(self._lib.CMorvexConverter_nextInput(self._live()))

    def finish(self) -> Union[bytes, str]:
        """Ends the last input and returns the rest of the output."""
        with self._turn():
            return self._finish()

    def _finish(self) -> Union[bytes, str]:
        if self._stop is not None and not self._finished and self._handle is not None \
                and self._handler_failure is None:
            self._finished = True
            self._lib.CMorvexConverter_finish(self._handle)
            self._stats = self._read_stats(self._handle, tags=False)
            self._stop.output = "" if self._text_mode else b""
            raise self._stop
        handle = self._live()
        self._finished = True
        try:
            return self._result(self._lib.CMorvexConverter_finish(handle))
        finally:
            self._stats = self._read_stats(handle, tags=False)

    def pipe(self, source, sink, chunk_size: int = 1 << 20) -> Dict[str, object]:
        """Converts all of the file object `source` into the file object `sink` (binary or
        text, as the chunks `source.read` gives), finishes, and returns the stats. Reads take
        at most `chunk_size` bytes (characters); every block is written whole, as
        :func:`convert_file` writes it. Under ``unknown="error"`` the lines before the stop are
        written to `sink` before the :class:`UnknownTagError` is raised. A read error (a
        non-blocking `source` with nothing ready is one) keeps what was read before it
        converted in `sink`, then is raised, holding the ``stats``."""
        if isinstance(chunk_size, bool) or not isinstance(chunk_size, int):
            raise TypeError(f"chunk_size is a number of bytes, not {type(chunk_size).__name__}")
        if chunk_size < 1:
            raise ValueError(f"chunk_size={chunk_size!r}: value out of range (1 or more)")
        def write(block: Union[bytes, str]) -> None:
            # The output of a block the sink did not take is lost: the converter stops there,
            # as after a failed write of the library's, and an OSError holds the stats of what
            # was converted.
            try:
                _write_all(sink.write, block)
            except BaseException as error:
                if isinstance(error, OSError):
                    try:
                        error.stats = self._read_all_stats()  # type: ignore[attr-defined]
                    except MorvexError:
                        pass  # a handler had stopped the converter: that is said later
                self._sink_failure = error
                raise

        failure: Optional[OSError] = None
        try:
            while True:
                try:
                    chunk = _read(source, chunk_size)
                except OSError as error:
                    failure = error
                    break
                if not chunk:
                    break
                write(self.feed(chunk))
            write(self.finish())
        except UnknownTagError as error:
            write(error.output)
            error.output = error.output[:0]
            raise
        if failure is not None:
            failure.stats = self.stats  # type: ignore[attr-defined]
            raise failure
        return self.stats

    @property
    def finished(self) -> bool:
        """Whether ``finish`` was called."""
        return self._finished

    @property
    def stats(self) -> Dict[str, object]:
        """The counts so far, and after ``finish`` ``unknown_tags``: a list of :class:`UnknownTag`.

        Keys: lines, tokens, translated, unknown, without_tag, distinct, distinct_exact (bool),
        unknown_distinct, unknown_kept, inputs, unknown_tags (empty before ``finish``).
        """
        with self._turn():
            return self._read_all_stats()

    def _read_all_stats(self) -> Dict[str, object]:
        self._check_handler_failure()
        if self._stats is None:
            stats = self._read_stats(self._live(), tags=False)
            stats["unknown_tags"] = []
            return stats
        self._read_unknown_tags()
        return dict(self._stats)

    def _read_unknown_tags(self) -> None:
        """Reads the unknown tags kept, once, after finish: on first use, or before close."""
        if self._stats is not None and self._handle is not None and \
                self._stats["unknown_tags"] is None:
            self._stats["unknown_tags"] = self._read_stats(self._handle)["unknown_tags"]

    def _read_stats(self, handle: int, tags: bool = True) -> Dict[str, object]:
        count = self._lib.CMorvexConverter_count
        stats: Dict[str, object] = {name: count(handle, which) for name, which in _COUNTS.items()}
        stats["distinct_exact"] = bool(stats["distinct_exact"])
        unknown: List[UnknownTag] = []
        if tags:
            pointer = ctypes.c_void_p()
            shown = ctypes.c_size_t()
            size, occurrences, input, line = (ctypes.c_uint64() for _ in range(4))
            read = self._lib.CMorvexConverter_unknownTag
            for index in range(int(stats["unknown_kept"])):  # type: ignore[call-overload]
                if read(handle, index, ctypes.byref(pointer), ctypes.byref(shown),
                        ctypes.byref(size), ctypes.byref(occurrences), ctypes.byref(input),
                        ctypes.byref(line)) != OK:
                    break
                tag = ctypes.string_at(pointer.value, shown.value) if shown.value else b""
                unknown.append(UnknownTag(tag, size.value, occurrences.value, input.value,
                                          line.value))
        stats["unknown_tags"] = unknown if tags else None
        return stats

    def close(self) -> None:
        """Frees the C converter; the stats read at ``finish`` stay."""
        with self._turn():
            self._close()

    def _close(self) -> None:
        if self._handle is not None:
            self._read_unknown_tags()
        handle, self._handle = self._handle, None
        if handle is not None:
            self._lib.CMorvexConverter_free(handle)

    def __enter__(self) -> "Converter":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            self._close()


def _block(address: int, size: int) -> memoryview:
    """The converter's output block at `address`, as a view valid during the callback."""
    return memoryview((ctypes.c_char * size).from_address(address)).cast("B")


class _IntoBuffer:
    """Writes the output into a caller's buffer from its start. A bytearray grows when the
    output is longer; a buffer of fixed size only counts what does not fit."""

    def __init__(self, out: object) -> None:
        try:
            view = memoryview(out)  # type: ignore[arg-type]
        except TypeError:
            raise TypeError("out is a writable buffer such as a bytearray, not "
                            f"{type(out).__name__}") from None
        if view.readonly or not view.c_contiguous:
            raise TypeError(f"out is a writable, contiguous buffer, and this "
                            f"{type(out).__name__} is not")
        view.release()
        self._out = out
        self._growable = isinstance(out, bytearray)
        self._held: Optional[ctypes.Array] = None
        self._hold()
        self.used = 0
        self.needed = 0  # the whole output's size, once it did not fit

    def _hold(self) -> None:
        """Takes the buffer's address; while it is held, nobody can resize a bytearray."""
        view = memoryview(self._out).cast("B")  # type: ignore[arg-type]
        self._capacity = len(view)
        self._held = (ctypes.c_char * self._capacity).from_buffer(view) if self._capacity \
            else None
        self._base = ctypes.addressof(self._held) if self._held is not None else 0
        view.release()

    def release(self) -> None:
        self._held = None

    def __call__(self, data: int, size: int) -> None:
        if self.needed or self.used + size > self._capacity:
            if not self._growable:
                room = self._capacity - self.used
                if room > 0:
                    ctypes.memmove(self._base + self.used, data, room)
                    self.used += room
                self.needed = (self.needed or self.used - room) + size
                return
            self.release()
            self._out[self.used:] = _block(data, size)  # type: ignore[index]
            self._hold()
        else:
            ctypes.memmove(self._base + self.used, data, size)
        self.used += size

    def written(self) -> memoryview:
        return memoryview(self._out).cast("B")[:self.used]  # type: ignore[arg-type]

    def overlaps(self, start: int, size: int) -> bool:
        """Whether the `size` bytes at `start` share memory with the buffer."""
        return size > 0 and start < self._base + self._capacity and self._base < start + size


class _PyBuffer(ctypes.Structure):
    """Python's Py_buffer, to ask where a read-only buffer's bytes are."""

    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.c_void_p), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int),
                ("ndim", ctypes.c_int), ("format", ctypes.c_char_p),
                ("shape", ctypes.c_void_p), ("strides", ctypes.c_void_p),
                ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]


def _address(view: memoryview) -> Optional[int]:
    """Where the bytes of a contiguous view start; None where Python cannot say (a read-only
    view, outside CPython)."""
    if not view.readonly:
        return ctypes.addressof((ctypes.c_char * len(view)).from_buffer(view))
    try:
        api = ctypes.pythonapi
        get = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.POINTER(_PyBuffer),
                                ctypes.c_int)(("PyObject_GetBuffer", api))
        release = ctypes.PYFUNCTYPE(None, ctypes.POINTER(_PyBuffer))(("PyBuffer_Release", api))
    except (AttributeError, OSError):
        return None
    buffer = _PyBuffer()
    get(view, ctypes.byref(buffer), 0)  # PyBUF_SIMPLE: its bytes, read-only
    try:
        return buffer.buf or 0
    finally:
        release(ctypes.byref(buffer))


def convert(data: Union[bytes, str], out: object = None,
            **options: object) -> Union[bytes, str, int]:
    """Converts one whole input in memory: ``bytes`` in, ``bytes`` out (``str`` in, ``str`` out).
    Any other bytes-like object (``bytearray``, ``memoryview``) is read as its bytes, ``bytes`` out.

    Takes the options of :class:`Converter`. With `out`, a writable buffer such as a
    ``bytearray`` or a ``memoryview``, the output is written into it from its start instead, and
    the number of bytes written is returned: a buffer used again costs no page faults for a fresh
    result. An `out` that shares memory with `data` is refused (ValueError) before anything is
    written. A ``bytearray`` too short grows to fit (one longer keeps its length); a buffer of
    fixed size gets what fits, then ValueError names the size needed. Under ``unknown="error"`` the
    :class:`UnknownTagError` holds in ``output`` the lines before the stop (with `out`, a view of
    them in `out`).
    """
    if isinstance(data, str):
        if out is not None:
            raise TypeError("out= takes the output of bytes input; this input is str")
        # One encode and one decode for the whole text, not one per piece.
        raw = data.encode("utf-8", "surrogateescape")
    elif isinstance(data, bytes):
        raw = data
    else:
        try:
            view = memoryview(data)  # type: ignore[arg-type]
        except TypeError:
            raise TypeError("data is bytes, another bytes-like object or str, not "
                            f"{type(data).__name__}") from None
        # Read as the bytes it holds, whatever its items; the output is bytes.
        data = raw = view.cast("B") if view.c_contiguous else view.tobytes()
    into = _IntoBuffer(out) if out is not None else None
    if into is not None and isinstance(raw, memoryview) and len(raw):
        # The output would be written over input still to be read: refused before a byte is.
        start = _address(raw)
        if start is None:
            data = raw = raw.tobytes()
        elif into.overlaps(start, len(raw)):
            into.release()
            raise ValueError("out shares memory with the input: the output would be written "
                             "over the bytes still to be read")
    whole = io.BytesIO()
    fresh: Optional[_fresh.FreshResult] = None

    def result_so_far() -> bytes:
        return fresh.take() if fresh is not None else whole.getvalue()

    # Nobody reads the unknown tags of this converter: it need keep none.
    converter = Converter(**{"unknown_kept": 0, **options})  # type: ignore[arg-type]
    with converter, contextlib.ExitStack() as cleanup:
        if into is not None:
            converter._sink = into
        else:
            fresh = _fresh.fresh_result(len(raw))
            if fresh is not None:
                # Its threads end, and an untaken result is freed, on every way out.
                cleanup.callback(fresh.close)
                converter._sink = fresh
            else:
                converter._sink = lambda address, size: whole.write(_block(address, size))
        try:
            result = converter._feed(raw)
            if result == OK:
                converter._finish()
            else:
                converter._result(result)
        except MorvexError as error:
            if not isinstance(error, UnknownTagError) and error.code != E_COLUMNS:
                raise
            if into is not None:
                into.release()
            error.output = into.written() if into is not None else result_so_far()
            if raw is not data:
                error.output = error.output.decode("utf-8", "surrogateescape")  # type: ignore
            raise
        text = result_so_far() if into is None else b""
    if into is not None:
        into.release()
        if into.needed:
            raise ValueError(f"out holds {into.used} bytes and the output is {into.needed}: "
                             f"the first {into.used} are written")
        return into.used
    return text.decode("utf-8", "surrogateescape") if raw is not data else text


_READ_BYTES = 1 << 21
_MAGIC = {"gzip": b"\x1f\x8b", "xz": b"\xfd7zXZ\x00"}


class _HeadFirst:
    """A file that cannot seek (a pipe, a FIFO, a terminal), with the first bytes read to tell
    its kind given back before the rest."""

    def __init__(self, f: BinaryIO, head: bytes) -> None:
        self._f, self._head = f, head

    def read(self, size: int) -> bytes:
        if self._head:
            data, self._head = self._head[:size], self._head[size:]
            return data
        return self._f.read(size)

    def seekable(self) -> bool:
        return False


def _compression(f: BinaryIO) -> Tuple[Optional[str], BinaryIO]:
    """"gzip" or "xz" when the file's first bytes say so, and the file to read from its start:
    `f` again, or for a file that cannot seek, one that gives those bytes back first."""
    longest = max(len(magic) for magic in _MAGIC.values())
    if f.seekable():
        head = f.read(longest)
        f.seek(0)
    else:
        head = b""
        while len(head) < longest:
            more = _read(f, longest - len(head))
            if not more:
                break
            head += more  # type: ignore[operator]
        f = _HeadFirst(f, head)  # type: ignore[assignment]
    kind = next((kind for kind, magic in _MAGIC.items() if head.startswith(magic)), None)
    return kind, f


def _decoded(f: BinaryIO, kind: str) -> Iterator[bytes]:
    """The decompressed bytes of a gzip or xz file, as the command reads it: members or streams
    one after another, and after them what gzip -dc and xz take (gzip: zero bytes up to the end;
    xz: padding of zero bytes in fours). Every byte decoded before a fault is given out before
    the OSError that names it."""
    import lzma
    import zlib

    faults = (zlib.error, lzma.LZMAError)
    magic = _MAGIC[kind]
    garbage = "decompression OK, trailing garbage ignored"

    def decoder():
        if kind == "gzip":
            return zlib.decompressobj(16 + zlib.MAX_WBITS)
        return lzma.LZMADecompressor(lzma.FORMAT_XZ)

    def decode(current, data: bytes, most: int) -> Iterator[bytes]:
        """What `current` decodes from `data`, in pieces of at most `most` bytes (a small file
        may hold gigabytes)."""
        out = current.decompress(data, most)
        while True:
            yield out
            if current.eof:
                return
            if kind == "gzip":
                if not current.unconsumed_tail:
                    return
                out = current.decompress(current.unconsumed_tail, most)
            elif current.needs_input:
                return
            else:
                out = current.decompress(b"", most)

    def again(start: int, upto: int, given: int, step: int,
              most: int) -> Iterator[Union[bytes, int]]:
        """Decodes the member or stream at offset `start` once more: the bytes before `upto` as
        they come, then `step` bytes at a time, in pieces of at most `most` bytes. Yields what
        comes after the `given` bytes given out before, up to the fault, then the offset of the
        step that met it."""
        f.seek(start)
        current, produced, at = decoder(), 0, start
        while True:
            data = f.read(min(upto - at, _READ_BYTES) if at < upto else step)
            if not data:
                return
            try:
                for out in decode(current, data, _READ_BYTES if at < upto else most):
                    if produced + len(out) > given:
                        yield out[max(0, given - produced):]
                    produced += len(out)
            except faults:
                yield at
                return
            if current.eof:
                return
            at += len(data)

    def salvage(start: int, upto: int, given: int) -> Iterator[bytes]:
        """What the member or stream at `start` decodes before its fault, past the `given` bytes
        given out. Python's decompressors drop what the call that meets a fault decoded, so the
        file is read again from `start`, in ever smaller steps from `upto` (where the piece that
        met it was read) to the byte that meets it, and that byte with room for one byte at a
        time."""
        if not f.seekable():
            return
        at = upto
        for step, most in [(1 << 14, _READ_BYTES), (1 << 8, _READ_BYTES), (1, _READ_BYTES),
                           (1, 1)]:
            fault = -1
            for piece in again(start, at, given, step, most):
                if isinstance(piece, int):
                    fault = piece
                else:
                    given += len(piece)
                    yield piece
            if fault < 0:
                return
            at = fault

    current, start, given = decoder(), 0, 0  # the member, its offset, its bytes given out
    between = False  # after a whole member: what follows decides
    zeros = 0  # zero bytes after it
    read = 0
    data = b""
    while True:
        if not data:
            data = f.read(_READ_BYTES)
            read += len(data)
            if not data:
                if not between:
                    raise OSError(f"read error: unexpected end of {kind} data")
                if zeros % 4 and kind == "xz":
                    raise OSError("read error: corrupt xz data")
                return
        if between:
            rest = data.lstrip(b"\0")
            zeros += len(data) - len(rest)
            data = rest
            if not data:
                continue
            if kind == "gzip":
                # As gzip -dc: after zero bytes, or bytes that start no member, what was
                # decoded stands and the rest is skipped.
                if zeros or not magic.startswith(data[:2]):
                    raise OSError(garbage)
                if len(data) < 2:
                    more = f.read(_READ_BYTES)
                    read += len(more)
                    if not more:
                        raise OSError(garbage)
                    data += more
                    continue
            else:
                # Padding in fours, then a whole stream header of 12 bytes, as xz takes them.
                if zeros % 4:
                    raise OSError("read error: corrupt xz data")
                while len(data) < 12:
                    more = f.read(_READ_BYTES)
                    read += len(more)
                    if not more:
                        raise OSError("read error: unexpected end of xz data")
                    data += more
                if not data.startswith(magic):
                    raise OSError("read error: corrupt xz data")
            current, start, given = decoder(), read - len(data), 0
            between, zeros = False, 0
        upto = read - len(data)
        try:
            for out in decode(current, data, _READ_BYTES):
                given += len(out)
                yield out
        except faults:
            yield from salvage(start, upto, given)
            raise OSError(f"read error: corrupt {kind} data") from None
        data = b""
        if current.eof:
            data, between = current.unused_data, True


def _is_path(value: object) -> bool:
    return isinstance(value, (str, bytes, os.PathLike))


def _regular_file(value: object) -> Optional[Tuple[int, int]]:
    """The device and inode of the regular file a path names or a file object has open; None
    for anything else (no such file, a pipe, a terminal, an object with no file behind it)."""
    try:
        info = os.stat(value) if _is_path(value) else \
            os.fstat(value.fileno())  # type: ignore[arg-type, attr-defined]
    except (OSError, AttributeError, ValueError):
        return None
    return (info.st_dev, info.st_ino) if stat.S_ISREG(info.st_mode) else None


def _write_all(write: Callable[[memoryview], Optional[int]],
               block: Union[memoryview, bytes, str]) -> None:
    """Hands a block to a file's write, again for what a raw file left. A write that takes
    nothing raises: None from a raw file is a non-blocking one that is full, 0 a file that takes
    no more (the command takes a write of nothing for an I/O error). None from any other writer
    (a buffered file, an object of the caller's) has taken the whole block, as Python's own
    copying takes it."""
    raw = isinstance(getattr(write, "__self__", None), io.RawIOBase)
    while block:
        done = write(block)  # type: ignore[arg-type]
        if done is None and not raw:
            return
        if done is None:
            raise BlockingIOError(errno.EAGAIN, "the output file takes no more bytes now")
        if done == 0:
            raise OSError(errno.EIO, "the output file took none of the bytes")
        block = block[done:]


def _read(source: object, size: int) -> Union[bytes, str]:
    """A file's next read; None, a non-blocking file with nothing ready, is a read error, as
    the command takes EAGAIN on its input, not the end of the input."""
    chunk = source.read(size)  # type: ignore[attr-defined]
    if chunk is None:
        raise BlockingIOError(errno.EAGAIN, "the input file has no bytes to read now")
    return chunk


def _chunks(source: object) -> Iterator[bytes]:
    """The bytes of a binary file object, a fresh object for each read."""
    while True:
        chunk = _read(source, _READ_BYTES)
        if not chunk:
            return
        if isinstance(chunk, str):
            raise TypeError("the source must be a binary file, not a text one")
        yield chunk  # type: ignore[misc]


class _Ahead:
    """Runs an iterator of chunks in a thread of its own, a few chunks ahead of the reader:
    reading and decompressing overlap converting. Its exception comes out where it was met."""

    _END = object()

    def __init__(self, chunks: Iterator[bytes], depth: int = 4) -> None:
        import queue
        self._queue: "queue.Queue[object]" = queue.Queue(depth)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, args=(chunks,), daemon=True)
        self._thread.start()

    def _run(self, chunks: Iterator[bytes]) -> None:
        try:
            for chunk in chunks:
                if self._stop.is_set():
                    return
                self._queue.put(chunk)
            self._queue.put(self._END)
        except BaseException as error:  # handed to the reader
            self._queue.put(error)

    def __iter__(self) -> "_Ahead":
        return self

    def __next__(self) -> bytes:
        item = self._queue.get()
        if item is self._END:
            raise StopIteration
        if isinstance(item, BaseException):
            raise item
        return item  # type: ignore[return-value]

    def close(self) -> None:
        self._stop.set()
        while self._thread.is_alive():
            try:
                self._queue.get(timeout=0.1)
            except Exception:
                pass


def _worth_a_writer(write: Callable[[memoryview], Optional[int]]) -> bool:
    """Whether writes go to a regular file or a pipe, where they take time worth overlapping
    (as the command has a writer thread for them; elsewhere it writes as it converts)."""
    import stat
    try:
        mode = os.fstat(write.__self__.fileno()).st_mode  # type: ignore[attr-defined]
    except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
        return False
    return stat.S_ISREG(mode) or stat.S_ISFIFO(mode)


class _Direct:
    """Writes each output block as it comes, without a copy."""

    def __init__(self, write: Callable[[memoryview], Optional[int]]) -> None:
        self._write = write

    def __call__(self, address: int, size: int) -> None:
        _write_all(self._write, _block(address, size))

    def close(self) -> None:
        pass


class _Behind:
    """Writes the output in a thread of its own, so that writing overlaps converting. The
    converter's blocks, valid only during its callback, are copied into a ring of buffers that
    the thread writes out whole and hands back. A write error comes out of the next block handed
    over, and of ``close``."""

    _BUFFER = 1 << 20
    _COUNT = 8

    def __init__(self, write: Callable[[memoryview], Optional[int]]) -> None:
        import queue
        self._write = write
        self._full: "queue.Queue[object]" = queue.Queue()
        self._free: "queue.Queue[object]" = queue.Queue()
        for _ in range(self._COUNT):
            buffer = bytearray(self._BUFFER)
            held = (ctypes.c_char * self._BUFFER).from_buffer(buffer)
            self._free.put((buffer, held, ctypes.addressof(held)))
        self._current: Optional[tuple] = None
        self._used = 0
        self._failure: Optional[BaseException] = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self) -> None:
        while True:
            item = self._full.get()
            if item is None:
                return
            slot, used = item  # type: ignore[misc]
            if self._failure is None:
                try:
                    _write_all(self._write, memoryview(slot[0])[:used])
                except BaseException as error:
                    self._failure = error
            self._free.put(slot)

    def _hand_over(self) -> None:
        if self._current is not None and self._used:
            self._full.put((self._current, self._used))
            self._current, self._used = None, 0

    def __call__(self, address: int, size: int) -> None:
        if self._failure is not None:
            raise self._failure
        while size:
            if self._current is None:
                self._current = self._free.get()  # type: ignore[assignment]
            room = self._BUFFER - self._used
            part = min(room, size)
            ctypes.memmove(self._current[2] + self._used, address, part)  # type: ignore[index]
            self._used += part
            address += part
            size -= part
            if self._used == self._BUFFER:
                self._hand_over()

    def close(self) -> None:
        """Waits for every byte to be written; raises what writing met."""
        self._hand_over()
        self._full.put(None)
        self._thread.join()
        if self._failure is not None:
            raise self._failure


def convert_file(source: object, target: object, **options: object) -> Dict[str, object]:
    """Converts the file `source` into the file `target` and returns the stats.

    Each is a path or a binary file object. A path is read as the command reads a FILE: gzip
    and xz, known by their first bytes, are read decompressed; a file object is converted as its
    bytes are. A target path is made anew. A target that is the source's own file, by path or
    open, is refused (ValueError) before anything is written. Takes the options of
    :class:`Converter`; the output is the command's, as ``morvex OPTIONS SOURCE > TARGET``
    writes it, at the command's speed. A read error keeps what was read before it
    converted in the target, then is raised (OSError, holding the ``stats`` of what was
    converted); under ``unknown="error"`` the lines before the stop are in the target and the
    :class:`UnknownTagError` holds the ``stats``, as does the :class:`MorvexError` of a refused
    CoNLL-U Plus declaration (``E_COLUMNS``), whose line is in the target.
    """
    identity = _regular_file(source)
    if identity is not None and identity == _regular_file(target):
        name = os.fsdecode(target) if _is_path(target) else getattr(target, "name", target)
        raise ValueError(f"input file is output file: {name}")
    closing: List[object] = []
    try:
        if _is_path(source):
            src = open(source, "rb", buffering=0)  # type: ignore[call-overload]
            closing.append(src)
            kind, src = _compression(src)
            chunks = _decoded(src, kind) if kind else _chunks(src)
        else:
            if isinstance(source, io.TextIOBase):
                raise TypeError("the source must be a binary file, not a text one")
            if not callable(getattr(source, "read", None)):
                raise TypeError("the source must be a path or a binary file, not "
                                f"{type(source).__name__}")
            chunks = _chunks(source)
        if _is_path(target):
            dst = open(target, "wb", buffering=0)  # type: ignore[call-overload]
            closing.append(dst)
        else:
            dst = target
            if isinstance(dst, io.TextIOBase):
                raise TypeError("the target must be a binary file, not a text one")
            if not callable(getattr(dst, "write", None)):
                raise TypeError("the target must be a path or a binary file, not "
                                f"{type(dst).__name__}")
        return _convert_chunks(chunks, dst.write, options)  # type: ignore[attr-defined]
    finally:
        for f in reversed(closing):
            f.close()  # type: ignore[attr-defined]


def _convert_chunks(chunks: Iterator[object], write: Callable[[memoryview], Optional[int]],
                    options: Dict[str, object]) -> Dict[str, object]:
    ahead = _Ahead(chunks)  # type: ignore[arg-type]
    behind = _Behind(write) if _worth_a_writer(write) else _Direct(write)
    try:
        stats = _convert_overlapped(ahead, behind, options)
    except BaseException:
        ahead.close()
        try:
            behind.close()
        except BaseException:
            pass  # the first fault is the one to say
        raise
    ahead.close()
    behind.close()
    return stats


def _convert_overlapped(chunks: Iterator[object], sink: Callable[[int, int], None],
                        options: Dict[str, object]) -> Dict[str, object]:
    with Converter(**options) as converter:  # type: ignore[arg-type]
        converter._sink = sink
        failure: Optional[BaseException] = None
        with converter._turn():
            try:
                while True:
                    try:
                        chunk = next(chunks)
                    except StopIteration:
                        break
                    except OSError as error:
                        # What was read before stays converted, as the command keeps it.
                        failure = error
                        break
                    converter._result(converter._feed(chunk))  # type: ignore[arg-type]
                converter._finish()
            except MorvexError as error:
                if not isinstance(error, UnknownTagError) and error.code != E_COLUMNS:
                    raise
                # The lines before the stop, or the refused declaration line (the rest of its
                # input skipped), are in the target already.
                if not converter.finished:
                    try:
                        converter._finish()
                    except MorvexError:
                        pass
                error.output = b""
                error.stats = converter._read_all_stats()
                raise
        stats = converter._read_all_stats()
    if failure is not None:
        # The counts of what was read before the fault, and converted.
        failure.stats = stats  # type: ignore[attr-defined]
        raise failure
    return stats
