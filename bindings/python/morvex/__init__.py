"""Translates Czech morphological tags from the 15-character positional notation into the compact one.

>>> import morvex
>>> morvex.to_compact("NNFS1-----A----")
'NFS1A'
>>> morvex.compact_tags("NNFS1-----A----")
['NFS1A', 'NFSXA', 'NFXXA']
>>> morvex.to_positional("NFS1A")
'NNFS1-----A----'

The package calls the shared library ``libmorvex`` through :mod:`ctypes` (see
:mod:`morvex._library` for where it is looked for; the environment variable ``MORVEX_LIBRARY``
names it directly). It uses only the library's reentrant functions, so every function here may
be called from any number of threads at once.

Tags are ``str`` (ASCII) or ``bytes``, matched literally as the library matches them: no
trimming, no case folding. A tag shorter than 15 characters is matched as a prefix of the rows'
tags (the empty tag is accepted by every row). A tag that cannot be in the table has no row: a
``str`` that is not ASCII, a tag holding a NUL character, a tag longer than 15 characters.
Answers are always ``str``. Repeated tags are answered from a bounded cache.
"""

from __future__ import annotations

import functools
from ctypes import byref, c_int32
from typing import Iterator, List, Optional, Tuple, Union

from ._library import LibraryNotFoundError, library
from ._version import __version__

__all__ = [
    "LibraryNotFoundError",
    "Tag",
    "__version__",
    "compact_tags",
    "library_version",
    "positional_tags",
    "rows",
    "to_compact",
    "to_positional",
]

Tag = Union[str, bytes]
"""A tag as the functions take it: ASCII text or raw bytes."""

# Longest tag any row can match: the positional tags' width (compact tags are shorter).
_MAX_TAG_LENGTH = 15

# Distinct tags remembered per direction. A corpus has a few thousand distinct tags; the bound
# keeps memory flat when the input is junk with ever new tags.
_CACHE_SIZE = 16384


def _tag_bytes(tag: Tag) -> Optional[bytes]:
    """The tag as the bytes handed to the library, or None when no row can hold it."""
    if isinstance(tag, str):
        try:
            data = tag.encode("ascii")
        except UnicodeEncodeError:
            return None
    elif isinstance(tag, bytes):
        data = bytes(tag)
    else:
        raise TypeError(f"a tag is str or bytes, not {type(tag).__name__}")
    # The library reads up to the first NUL; a longer tag must not reach it cut short.
    if len(data) > _MAX_TAG_LENGTH or b"\0" in data:
        return None
    return data


def _walk(search: str, data: bytes) -> Tuple[str, ...]:
    """Every answer of one search function for `data`, in table order, one call per answer."""
    find = getattr(library(), search)
    answers = []
    row = c_int32(-1)
    start = 0
    while True:
        found = find(data, start, byref(row))
        if found is None:
            return tuple(answers)
        answers.append(found.decode("ascii"))
        start = row.value + 1


@functools.lru_cache(maxsize=_CACHE_SIZE)
def _compact_walk(data: bytes) -> Tuple[str, ...]:
    return _walk("CMorvex_findFrom", data)


@functools.lru_cache(maxsize=_CACHE_SIZE)
def _positional_walk(data: bytes) -> Tuple[str, ...]:
    return _walk("CMorvex_findPosFrom", data)


def compact_tags(tag: Tag) -> List[str]:
    """Every compact tag the table gives for a positional tag, in table order.

    The same compact tag appears twice where two rows give it (``"Cn-P2----------"`` gives
    ``["CBP2", "CBP2"]``). An empty list when no row accepts the tag.

    Raises:
        TypeError: `tag` is neither ``str`` nor ``bytes``.
        LibraryNotFoundError: the shared library cannot be loaded.
    """
    data = _tag_bytes(tag)
    return [] if data is None else list(_compact_walk(data))


def to_compact(tag: Tag) -> Optional[str]:
    """The compact tag of the first row that accepts a positional tag, or None.

    ``to_compact("NNFS1-----A----")`` is ``"NFS1A"``. Raises as :func:`compact_tags` does.
    """
    data = _tag_bytes(tag)
    if data is None:
        return None
    answers = _compact_walk(data)
    return answers[0] if answers else None


def positional_tags(compact: Tag) -> List[str]:
    """The positional tags of every row whose compact tag is exactly `compact`, in table order.

    Only ``"CBP2"`` has two rows. An empty list when no row has that compact tag. Raises as
    :func:`compact_tags` does.
    """
    data = _tag_bytes(compact)
    return [] if data is None else list(_positional_walk(data))


def to_positional(compact: Tag) -> Optional[str]:
    """The positional tag of the first row whose compact tag is exactly `compact`, or None.

    ``to_positional("NFS1A")`` is ``"NNFS1-----A----"``. Raises as :func:`compact_tags` does.
    """
    data = _tag_bytes(compact)
    if data is None:
        return None
    answers = _positional_walk(data)
    return answers[0] if answers else None


def rows() -> Iterator[Tuple[int, str, str]]:
    """The whole table in order: ``(index, positional tag, compact tag)`` for each row."""
    lib = library()
    for index in range(lib.CMorvex_rowCount()):
        yield (
            index,
            lib.CMorvex_rowPositional(index).decode("ascii"),
            lib.CMorvex_rowCompact(index).decode("ascii"),
        )


def library_version() -> str:
    """The version of the loaded shared library (for the matching release, ``__version__``)."""
    return library().CMorvex_version().decode("ascii")
