"""A large fresh result of `convert`, its pages faulted in ahead of the writer.

Written one block after another into a growing ``io.BytesIO``, a result of hundreds of megabytes
costs its writer a page fault for every 4 KiB page it touches first, which can take longer than
the conversion itself. Here the ``BytesIO`` starts as the guessed size in one piece: made from
``bytes(size)``, whose pages the system gives zeroed and maps only once they are touched, and
which the ``BytesIO`` holds alone, so that it is written in place. While the output stays within
the guess, the buffer never moves, and on Linux a few threads fault its pages in ahead of the
writer, a piece at a time, with ``madvise(MADV_POPULATE_WRITE)``: the faults are taken side by
side and off the converting thread. At the end the ``BytesIO`` is cut to the output's length and
its value taken, which CPython hands over without a copy. Only public interfaces are used, and
the result is right on any Python; where the speed-up cannot be had, `fresh_result` gives None
and `convert` fills a plain ``BytesIO``.
"""

from __future__ import annotations

import ctypes
import io
import mmap
import os
import sys
import threading
from typing import List, Optional

# Below this size a fresh result's page faults cost little: BytesIO is used as it is.
MIN_SIZE = 32 << 20
# Room beyond the input's size in the first guess at the output's.
SLACK = 1 << 20
# What one prefault step takes: big enough that its system call costs nothing beside it, small
# enough that the writer, which starts at the front, soon writes on faulted pages.
_PIECE = 4 << 20
# Linux 5.14; an older kernel says EINVAL, and the writer faults the pages in itself.
_MADV_POPULATE_WRITE = 23
_PAGE = mmap.PAGESIZE


def _madvise() -> Optional[ctypes._CFuncPtr]:
    if not sys.platform.startswith("linux"):
        return None
    try:
        function = ctypes.CDLL(None, use_errno=True).madvise
    except (OSError, AttributeError):
        return None
    function.restype = ctypes.c_int
    function.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    return function


_MADVISE = _madvise()


class _Prefault:
    """Threads that fault in the pages of [start, start + size), front first, until stopped."""

    def __init__(self, start: int, size: int) -> None:
        self._next = (start + _PAGE - 1) & ~(_PAGE - 1)
        self._end = (start + size) & ~(_PAGE - 1)
        self._lock = threading.Lock()
        self._stopped = False
        self._threads: List[threading.Thread] = []
        if _MADVISE is None or self._next >= self._end:
            return
        # The converting thread keeps a core of its own.
        for _ in range(min(4, (os.cpu_count() or 1) - 1)):
            thread = threading.Thread(target=self._run, name="morvex-prefault", daemon=True)
            try:
                thread.start()
            except RuntimeError:  # no thread to be had: the writer faults its own pages
                break
            self._threads.append(thread)

    def _run(self) -> None:
        while True:
            with self._lock:
                if self._stopped or self._next >= self._end:
                    return
                begin = self._next
                self._next = min(begin + _PIECE, self._end)
                end = self._next
            if _MADVISE(begin, end - begin, _MADV_POPULATE_WRITE) != 0:
                self._stopped = True
                return

    def stop(self) -> None:
        """Returns once no thread touches the range any more: it may then be moved or freed."""
        self._stopped = True
        for thread in self._threads:
            thread.join()
        self._threads = []


class FreshResult:
    """The output sink of `convert` into one ``BytesIO`` of a guessed size; `take` gives it."""

    def __init__(self, capacity: int) -> None:
        capacity = max(capacity, 1)
        self._file = io.BytesIO(bytes(capacity))
        self._capacity = capacity
        self.used = 0
        # Written in place through the buffer it exports (a shared one is copied first), which
        # it can neither move nor free while the export is held.
        self._view: Optional[memoryview] = self._file.getbuffer()
        self._held: Optional[ctypes.Array] = (ctypes.c_char * capacity).from_buffer(self._view)
        self._base = ctypes.addressof(self._held)
        self._ahead = _Prefault(self._base, capacity)

    def __call__(self, data: int, size: int) -> None:
        if self._held is not None and self.used + size <= self._capacity:
            # A ctypes call lets go of the GIL while it copies: the prefaulting threads go on.
            ctypes.memmove(self._base + self.used, data, size)
        else:
            self._let_go()
            self._file.write((ctypes.c_char * size).from_address(data))
        self.used += size

    def _let_go(self) -> None:
        """Ends the threads and the export: from now on the buffer may grow, move or be freed,
        and is written by BytesIO itself."""
        self._ahead.stop()
        if self._view is not None:
            self._held = None
            self._view.release()
            self._view = None
            self._file.seek(self.used)

    def take(self) -> bytes:
        """What was written, as the result; the sink is done with."""
        self._let_go()
        self._file.truncate(self.used)
        result = self._file.getvalue()
        self._file = io.BytesIO()
        return result

    def close(self) -> None:
        """Ends the threads and lets go of the buffer (freed unless taken)."""
        self._let_go()
        self._file = io.BytesIO()


def usable() -> bool:
    """Whether pages can be faulted in ahead here, into a buffer that stays where it is: Linux,
    and CPython, whose BytesIO writes a bytes it holds alone in place."""
    return _MADVISE is not None and sys.implementation.name == "cpython"


def fresh_result(input_size: int) -> Optional[FreshResult]:
    """A sink for an output about as long as an input of `input_size` bytes, or None where a
    plain BytesIO serves as well (a small input, or nothing `usable`)."""
    if input_size < MIN_SIZE or not usable():
        return None
    # Converted, a tag is most often shorter than it was: pages faulted in past the output's
    # end are work lost. Should the output outgrow the guess (--reverse, --all), the BytesIO
    # grows as it always does.
    return FreshResult(input_size + SLACK)
