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

Tags are ``str`` (ASCII) or ``bytes``, matched literally: no trimming, no case folding. As the
command does, only a whole tag of 15 characters is translated; with ``prefix=True`` a shorter tag
is a pattern matched as a prefix of the rows' tags (the empty tag is accepted by every row), as
the C functions match it. A tag that cannot be in the table has no row: a ``str`` that is not
ASCII, a tag holding a NUL character, a tag longer than 15 characters. Answers are always
``str``. Repeated tags are answered from bounded caches.

Whole corpora go through the library's streaming converter, the one the ``morvex`` command
drives: :func:`convert` for data in memory, :class:`Converter` for streams, and
:func:`to_compact_many` for a list of tags. ``python -m morvex`` is the command itself.

>>> morvex.convert(b"NNFS1-----A----\\nJUNK\\n")
b'NFS1A\\n?\\n'
>>> morvex.to_compact_many(["NNFS1-----A----", "NN", "JUNK"])
['NFS1A', None, None]
>>> morvex.to_compact_many(["NNFS1-----A----", "NN", "JUNK"], prefix=True)
['NFS1A', 'NFD7A', None]
"""

from __future__ import annotations

import functools
from ctypes import byref, c_int32
from typing import Dict, Iterable, Iterator, List, Optional, Tuple, Union

from ._convert import (EVENT_NO_COLUMN, EVENT_UNKNOWN, Converter, MorvexError, OptionError,
                       UnknownTag, UnknownTagError, convert, convert_file)
from ._constants import (E_BUSY, E_COLUMNS, E_COMBINATION, E_FINISHED, E_INDEX, E_MEMORY,
                         E_NULL, E_OPTION, E_STARTED, E_TEXT, E_THREAD, E_VALUE, E_WRITE,
                         MAX_TAG_LENGTH)
from ._explain import Position, Reading, explain
from ._library import LibraryNotFoundError, library
from ._version import __version__

__all__ = [
    "E_BUSY",
    "E_COLUMNS",
    "E_COMBINATION",
    "E_FINISHED",
    "E_INDEX",
    "E_MEMORY",
    "E_NULL",
    "E_OPTION",
    "E_STARTED",
    "E_TEXT",
    "E_THREAD",
    "E_VALUE",
    "E_WRITE",
    "EVENT_NO_COLUMN",
    "EVENT_UNKNOWN",
    "Converter",
    "LibraryNotFoundError",
    "MorvexError",
    "OptionError",
    "Position",
    "Reading",
    "Tag",
    "UnknownTag",
    "UnknownTagError",
    "__version__",
    "compact_tags",
    "convert",
    "convert_file",
    "explain",
    "library_version",
    "positional_tags",
    "rows",
    "to_compact",
    "to_compact_many",
    "to_positional",
]

Tag = Union[str, bytes]
"""A tag as the functions take it: ASCII text or raw bytes."""

# Longest tag any row can match: the positional tags' width (compact tags are shorter).
_MAX_TAG_LENGTH = MAX_TAG_LENGTH

# Distinct tags remembered per direction. A corpus has a few thousand distinct tags; the bound
# keeps memory flat when the input is junk with ever new tags.
_CACHE_SIZE = 16384
_FIRST_CACHE_SIZE = 1 << 16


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
    if len(data) > _MAX_TAG_LENGTH or 0 in data:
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


def compact_tags(tag: Tag, *, prefix: bool = False) -> List[str]:
    """Every compact tag the table gives for a positional tag, in table order.

    The same compact tag appears twice where two rows give it (``"Cn-P2----------"`` gives
    ``["CBP2", "CBP2"]``). An empty list when no row accepts the tag, and, unless `prefix` is
    true, for a tag that is not 15 characters long (with `prefix`, ``"NN"`` gives every noun).

    Raises:
        TypeError: `tag` is neither ``str`` nor ``bytes``.
        LibraryNotFoundError: the shared library cannot be loaded.
    """
    data = _tag_bytes(tag)
    if data is None or (not prefix and len(data) != _MAX_TAG_LENGTH):
        return []
    return list(_compact_walk(data))


# First compact tags by tag (str and bytes keys apart, None for a tag no row accepts), filled by
# to_compact and to_compact_many. When full it is replaced by an empty one, never cleared, so a
# reader holding the old one still finds every entry it had.
_first_compact: Dict[Tag, Optional[str]] = {}
_EXACT_TAG_TYPES = (str, bytes)
_MISSING = object()
_BOM = b"\xef\xbb\xbf"


def _first_compact_of(tag: Tag) -> Optional[str]:
    """One search of the library: the first answer only."""
    data = _tag_bytes(tag)
    if data is None:
        return None
    found = library().CMorvex_findFrom(data, 0, None)
    return None if found is None else found.decode("ascii")


def _remember(answers: Dict[Tag, Optional[str]]) -> None:
    global _first_compact
    # A tag longer than any row costs nothing to answer again, and may be megabytes long.
    if answers and max(map(len, answers)) > _MAX_TAG_LENGTH:
        answers = {tag: a for tag, a in answers.items() if len(tag) <= _MAX_TAG_LENGTH}
    cache = _first_compact
    if len(cache) + len(answers) > _FIRST_CACHE_SIZE:
        cache = _first_compact = {}
        if len(answers) > _FIRST_CACHE_SIZE:
            return
    cache.update(answers)


def to_compact(tag: Tag, *, prefix: bool = False) -> Optional[str]:
    """The compact tag of the first row that accepts a positional tag, or None.

    ``to_compact("NNFS1-----A----")`` is ``"NFS1A"``. A tag that is not 15 characters long has
    none unless `prefix` is true (then ``to_compact("NN", prefix=True)`` is ``"NFD7A"``, the first
    row that begins with it). Raises as :func:`compact_tags` does.
    """
    if tag.__class__ not in _EXACT_TAG_TYPES:
        # Subclasses are answered but not remembered; any other type is refused here.
        data = _tag_bytes(tag)
        if data is None or (not prefix and len(data) != _MAX_TAG_LENGTH):
            return None
        return _first_compact_of(data)
    if not prefix and len(tag) != _MAX_TAG_LENGTH:
        return None
    answer = _first_compact.get(tag, _MISSING)
    if answer is not _MISSING:
        return answer  # type: ignore[return-value]
    answer = _first_compact_of(tag)
    _remember({tag: answer})
    return answer


def _converted_first_answers(lines: bytes, count: int) -> List[Optional[str]]:
    """First compact tags of `count` lines that the converter's line rules take as tags as they
    are, in one call."""
    out = convert(lines, prefix=True, unknown="empty")
    answers = out.decode("ascii").split("\n")  # type: ignore[union-attr]
    answers.pop()
    if len(answers) != count:
        raise MorvexError(f"the converter gave {len(answers)} lines for {count} tags")
    # No row has an empty compact tag: an empty line is an unknown tag.
    return [answer or None for answer in answers]


def _joined_lines(tags: List[Tag]) -> Optional[bytes]:
    """The tags as lines for the converter, when each is a line it takes as its tag as it is;
    None when some tag needs a look of its own."""
    if not tags:
        return None
    kinds = set(map(type, tags))
    if len(kinds) != 1:
        return None
    kind = kinds.pop()
    distinct = set(tags)
    if kind is str:
        text = "\n".join(tags)  # type: ignore[arg-type]
        if not text.isascii():
            return None
        data = text.encode("ascii")
        if "" in distinct or "_" in distinct:
            return None
    else:
        data = b"\n".join(tags)  # type: ignore[arg-type]
        if b"" in distinct or b"_" in distinct or data.startswith(_BOM):
            return None
    if 13 in data or 0 in data or data.count(10) != len(tags) - 1:
        return None
    return data + b"\n"


def _resolve(tags: List[Tag]) -> Dict[Tag, Optional[str]]:
    """First compact tags of distinct tags, the many in one converter call."""
    answers: Dict[Tag, Optional[str]] = {}
    if tags and max(map(len, tags)) > _MAX_TAG_LENGTH:
        answers = {tag: None for tag in tags if len(tag) > _MAX_TAG_LENGTH}
        tags = [tag for tag in tags if len(tag) <= _MAX_TAG_LENGTH]
    lines = _joined_lines(tags)
    if lines is not None:
        answers.update(zip(tags, _converted_first_answers(lines, len(tags))))
        return answers
    batch: List[Tag] = []
    batch_bytes: List[bytes] = []
    for tag in tags:
        data = _tag_bytes(tag)
        if data is None:
            answers[tag] = None
        elif not data or data == b"_" or 10 in data or 13 in data or data.startswith(_BOM):
            # Lines the converter reads otherwise than as a tag of their own: no tag, a line
            # break, a CR it leaves out of the tag, a byte-order mark it passes through.
            answers[tag] = _first_compact_of(data)
        else:
            batch.append(tag)
            batch_bytes.append(data)
    if batch:
        answers.update(zip(batch, _converted_first_answers(b"\n".join(batch_bytes) + b"\n",
                                                           len(batch))))
    return answers


def to_compact_many(tags: Iterable[Tag], *, prefix: bool = False) -> List[Optional[str]]:
    """``[to_compact(t, prefix=prefix) for t in tags]``, with the tags not seen before translated
    in one go.

    The tags not in the cache go through the library's converter in one call (a few tags that
    its line rules read otherwise, such as one holding a CR, are searched one by one), so a list
    of a million tags costs about as much as a million dictionary look-ups. Raises TypeError for
    an item that is neither ``str`` nor ``bytes``, and for a ``str`` or ``bytes`` given in place
    of the iterable (it would be read as one tag per character).
    """
    if isinstance(tags, (str, bytes, bytearray, memoryview)):
        raise TypeError(f"to_compact_many takes an iterable of tags, not one {type(tags).__name__}"
                        " (to_compact translates a single tag)")
    if not isinstance(tags, list):
        tags = list(tags)
    if not set(map(type, tags)).issubset(_EXACT_TAG_TYPES):
        for tag in tags:
            if not isinstance(tag, (str, bytes)):
                raise TypeError(f"a tag is str or bytes, not {type(tag).__name__}")
    distinct = set(tags)
    found: Dict[Tag, Optional[str]] = {}
    if not prefix:
        partial = [tag for tag in distinct if len(tag) != _MAX_TAG_LENGTH]
        if partial:
            found = dict.fromkeys(partial)
            distinct.difference_update(partial)
    cache = _first_compact
    missing = list(distinct.difference(cache))
    if not missing and not found:
        return list(map(cache.__getitem__, tags))
    if missing:
        resolved = _resolve(missing)
        _remember(resolved)
        found.update(resolved)
    hits = distinct.difference(found)
    found.update(zip(hits, map(cache.__getitem__, hits)))
    return list(map(found.__getitem__, tags))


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
