"""``python -m morvex``: positional tags on standard input, their first compact tags on standard output.

One tag per line, matched literally. Every input line gives exactly one output line, in order:
the first compact tag of the tag, or ``?`` for a tag no row accepts (each reported on standard
error, as ``morvex: -:LINE: no compact tag for "TAG"``). An empty line stays empty. A ``\\r``
before the newline is kept in the output but is not part of the tag; a UTF-8 byte-order mark at
the start passes through and is not part of the first tag; a last line without a newline gives an
output line without one. Exit status: 0 when every tag translated, 1 when some tag was unknown,
2 when the library cannot be loaded or the output cannot be written.
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import BinaryIO, Dict, List, Optional

from . import LibraryNotFoundError, __version__, library_version, to_compact

UNKNOWN_MARK = b"?"
MAX_ERRORS = 20
_BOM = b"\xef\xbb\xbf"
_FLUSH_BYTES = 1 << 16
_MEMO_SIZE = 1 << 16


def translate(source: BinaryIO, sink: BinaryIO, errors: BinaryIO, name: str = "-") -> int:
    """Translates every line of `source` onto `sink`; returns the number of unknown tags."""
    unknown = 0
    # Output bytes per distinct tag of this run, None for an unknown tag; cleared when full so
    # that junk input cannot grow it without bound.
    known: Dict[bytes, Optional[bytes]] = {}
    pending: List[bytes] = []
    pending_bytes = 0
    for number, line in enumerate(source, start=1):
        prefix = b""
        if number == 1 and line.startswith(_BOM):
            prefix, line = _BOM, line[len(_BOM):]
        end = b""
        if line.endswith(b"\n"):
            end, line = b"\n", line[:-1]
            if line.endswith(b"\r"):
                end, line = b"\r\n", line[:-1]
        if line:
            if line in known:
                compact = known[line]
            else:
                if len(known) >= _MEMO_SIZE:
                    known.clear()
                answer = to_compact(line)
                compact = known[line] = None if answer is None else answer.encode("ascii")
            if compact is None:
                unknown += 1
                if unknown <= MAX_ERRORS:
                    errors.write(b'morvex: %s:%d: no compact tag for "%s"\n'
                                 % (name.encode(), number, line))
                out = UNKNOWN_MARK
            else:
                out = compact
        else:
            out = b""
        piece = prefix + out + end
        pending.append(piece)
        pending_bytes += len(piece)
        if pending_bytes >= _FLUSH_BYTES:
            sink.write(b"".join(pending))
            pending.clear()
            pending_bytes = 0
    sink.write(b"".join(pending))
    if unknown > MAX_ERRORS:
        errors.write(b"morvex: %d more unknown tags not shown\n" % (unknown - MAX_ERRORS))
    return unknown


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python -m morvex",
        description="Reads positional tags from standard input, one per line, and writes the "
                    "first compact tag of each, or '?' for a tag no row accepts.")
    parser.add_argument("-V", "--version", action="store_true",
                        help="print the package and library versions and exit")
    args = parser.parse_args(argv)

    try:
        if args.version:
            print(f"morvex {__version__} (library {library_version()})")
            return 0
        unknown = translate(sys.stdin.buffer, sys.stdout.buffer, sys.stderr.buffer)
        sys.stdout.flush()
    except LibraryNotFoundError as error:
        print(f"morvex: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        # A closed pipe or a full disk: stop and say so. Point the standard output at the null
        # device so the interpreter's own flush at exit does not fail a second time.
        print(f"morvex: write error: {error.strerror or error}", file=sys.stderr)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 2
    return 1 if unknown else 0


if __name__ == "__main__":
    sys.exit(main())
