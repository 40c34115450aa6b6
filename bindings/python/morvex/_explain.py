"""What a tag means, position by position, in English or Czech words from the library's table."""

from __future__ import annotations

from ctypes import byref, c_int32
from typing import List, NamedTuple, Optional, Tuple, Union

from ._constants import LANGUAGE_CZECH, LANGUAGE_ENGLISH, MAX_TAG_LENGTH
from ._library import LibraryNotFoundError, library

_LANGUAGES = {"en": LANGUAGE_ENGLISH, "cs": LANGUAGE_CZECH}
# What a character the tagset does not define at a position is said to mean: never a guess.
_UNKNOWN_VALUE = {"en": "unknown value", "cs": "neznámá hodnota"}


class Position(NamedTuple):
    """One position of a positional tag: its number (1 to 15), the category's name, the
    character there (escaped as the command writes it: ``\\\\``, ``\\xNN``) and what it means."""

    position: int
    category: str
    value: str
    meaning: str


class Reading(NamedTuple):
    """One way to read a tag: ``row`` is the table row it comes from (None for a positional tag
    read as it is), ``positional`` the positional tag explained, ``positions`` its 15 entries."""

    row: Optional[int]
    positional: str
    positions: Tuple[Position, ...]


def _functions():
    lib = library()
    if not getattr(lib, "morvex_has_names", False):
        raise LibraryNotFoundError(
            f"{lib._name} has no names of positions and values (CMorvex_positionName): it is "
            "older than this package")
    return lib.CMorvex_positionName, lib.CMorvex_valueMeaning


def _shown(value: int) -> str:
    """A position's byte as morvex --explain writes it: a backslash doubled, a control byte or a
    byte from 0x7f as \\xNN."""
    if value == 0x5C:
        return "\\\\"
    if value < 0x20 or value >= 0x7F:
        return "\\x%02x" % value
    return chr(value)


def _positions(data: bytes, language: str) -> Tuple[Position, ...]:
    name, meaning = _functions()
    code = _LANGUAGES[language]
    entries = []
    for position, value in enumerate(data, start=1):
        said = meaning(position, value, code)
        entries.append(Position(position, name(position, code).decode("utf-8"),
                                _shown(value),
                                said.decode("utf-8") if said is not None
                                else _UNKNOWN_VALUE[language]))
    return tuple(entries)


def explain(tag: Union[str, bytes], language: str = "en") -> List[Reading]:
    """What `tag` means, as a list of readings.

    A tag of exactly 15 bytes is positional: one reading, ``row`` None, with its 15 positions.
    Any other tag is compact: one reading for each table row whose compact tag it is, in table
    order, with the row's index and the row's positional tag explained. A character the tagset
    does not define at a position means "unknown value" ("neznámá hodnota"). An empty list: the
    tag is unknown. `language` is ``"en"`` (English) or ``"cs"`` (Czech).

    >>> [(p.category, p.value, p.meaning) for p in explain("NNFS1-----A----")[0].positions][2:5]
    [('gender', 'F', 'feminine'), ('number', 'S', 'singular'), ('case', '1', 'nominative')]
    >>> [(r.row, r.positional) for r in explain("CBP2")]
    [(728, 'Cn-P2----------'), (729, 'Cn--2----------')]
    """
    if language not in _LANGUAGES:
        raise ValueError(f"language is \"en\" or \"cs\", not {language!r}")
    if isinstance(tag, str):
        data = tag.encode("utf-8", "surrogateescape")
    elif isinstance(tag, bytes):
        data = tag
    else:
        raise TypeError(f"a tag is str or bytes, not {type(tag).__name__}")
    if len(data) == MAX_TAG_LENGTH:
        return [Reading(None, data.decode("ascii", "surrogateescape"), _positions(data, language))]
    if len(data) > MAX_TAG_LENGTH or 0 in data:
        return []  # no compact tag is that long or holds a NUL
    find = library().CMorvex_findPosFrom
    readings = []
    row = c_int32(-1)
    start = 0
    while True:
        found = find(data, start, byref(row))
        if found is None:
            return readings
        readings.append(Reading(row.value, found.decode("ascii"), _positions(found, language)))
        start = row.value + 1
