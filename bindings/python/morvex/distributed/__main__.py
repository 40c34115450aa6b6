"""``python -m morvex.distributed --scheduler ADDRESS [OPTIONS] --out DIR FILE...``

Converts each FILE on the dask cluster at ADDRESS into DIR/NAME (the FILE's name; a gzip or xz
FILE's without .gz or .xz), byte for byte what ``morvex OPTIONS FILE`` writes. Takes the
command's converter and reporting options; its messages are the command's for those FILEs,
given once all are done. Exit status as the command's: 0 when every file was converted, 1 when
--unknown=error stopped some file (each file stops at its own first unknown tag), 2 for a usage
error or a file that cannot be read, refused or written.
"""

from __future__ import annotations

import getopt
import os
import re
import subprocess
import sys
import textwrap
from types import SimpleNamespace
from typing import Dict, List, Optional, Tuple

from .. import EVENT_NO_COLUMN, _constants, _options, convert
from .._convert import accepted_range

# The command's options that this program does not take: it neither lists nor explains, and it
# keeps no list of unknown tags.
_PROGRAM_OPTIONS = {"list", "unknown-list", "unknown-kept", "explain", "language"}
_OWN_OPTIONS = ("scheduler", "out", "chunk-bytes")
USAGE = (
    "Usage: python -m morvex.distributed --scheduler ADDRESS [OPTIONS] --out DIR FILE...\n"
    "Converts each FILE on the dask cluster at ADDRESS (such as tcp://127.0.0.1:8786) into "
    "DIR/NAME, exactly what morvex OPTIONS FILE writes. Large files are cut into ranges of "
    "--chunk-bytes N bytes (default 64 MiB), one task each. The workers must see FILE and DIR "
    "at the same paths. OPTIONS are the morvex command's but {not_taken}: this form neither "
    "lists nor explains, and keeps no list of unknown tags.\n"
)


_OWN_HELP = """This form's own:
      --scheduler ADDRESS
                         the dask scheduler, such as tcp://127.0.0.1:8786
      --out DIR          where the outputs go, one DIR/NAME for each FILE (NAME
                         without .gz or .xz); DIR is made when it is not there
      --chunk-bytes N    cut a file larger than N bytes into ranges of about N
                         bytes, one task each (default 64 MiB)"""

_SHOWN_IN_MESSAGES = 40


class UsageError(Exception):
    pass


def message(text: str) -> None:
    """ "morvex: TEXT" on standard error in one write, as the command writes its messages."""
    try:
        sys.stderr.flush()
        os.write(2, ("morvex: " + text + "\n").encode("utf-8", "surrogateescape"))
    except OSError:
        pass


def write_out(data: bytes) -> None:
    sys.stdout.flush()
    sys.stdout.buffer.write(data)
    sys.stdout.flush()


def shown(data: bytes, limit: Optional[int] = None, quoted: bool = True) -> str:
    """Bytes as the command shows them: control bytes, bytes from 0x7f and "\\\\" escaped (and
    '"' when quoted), cut after `limit` bytes with "..."."""
    limit = len(data) if limit is None else limit
    parts = ['"'] if quoted else []
    for c in data[:limit]:
        if c == 0x5C or (quoted and c == 0x22):
            parts.append("\\" + chr(c))
        elif c < 0x20 or c >= 0x7F:
            parts.append("\\x%02x" % c)
        else:
            parts.append(chr(c))
    if len(data) > limit:
        parts.append("...")
    if quoted:
        parts.append('"')
    return "".join(parts)


def shown_tag(tag: bytes, size: int) -> str:
    """An unknown tag as messages show it: its first 40 bytes, and its size when longer."""
    text = shown(tag, _SHOWN_IN_MESSAGES)
    return text + (f" ({size} bytes)" if size > _SHOWN_IN_MESSAGES else "")


def shown_name(name: str) -> str:
    return shown(os.fsencode(name), quoted=False)


def quoted_name(name: str) -> str:
    return shown(os.fsencode(name))


def _not_taken() -> List[str]:
    """The command's options that this form does not take, in the command's order."""
    return ["--" + o.name for o in _options.OPTIONS if o.name in _PROGRAM_OPTIONS]


def _listed(names: List[str], last: str = "and") -> str:
    return names[0] if len(names) == 1 else f"{', '.join(names[:-1])} {last} {names[-1]}"


_ENTRY = re.compile(r"  (?:-\w, |    )--([a-z-]+)")


def _usage() -> str:
    """The usage, then the command's help from its first section on without the options this
    form does not take (a section left empty goes too)."""
    body = _options.HELP[_options.HELP.index("\n\n") + 2:]
    kept = [_OWN_HELP]
    for block in body.split("\n\n"):
        lines = block.split("\n")
        if not lines[0].endswith(":"):
            # Each FILE has an output of its own here: no last line is ended for the next FILE.
            words = " ".join(block.split())
            cut = words.replace(" (unless another FILE follows)", "")
            kept.append(block if cut == words else textwrap.fill(cut, 80))
            continue
        entries: List[List[str]] = []
        for line in lines[1:]:
            # An option's entry: its first line, and the lines indented under its text.
            if entries and line.startswith(" " * 4) and not _ENTRY.match(line):
                entries[-1].append(line)
            else:
                entries.append([line])
        taken = [e for e in entries
                 if not (_ENTRY.match(e[0]) and _ENTRY.match(e[0])[1] in _PROGRAM_OPTIONS)]
        if any(_ENTRY.match(e[0]) for e in taken):
            kept.append("\n".join([lines[0]] + [line for e in taken for line in e]))
    first, rest = USAGE.format(not_taken=_listed(_not_taken())).split("\n", 1)
    return (first + "\n" + textwrap.fill(rest, 80, break_on_hyphens=False) + "\n\n"
            + "\n\n".join(kept))


def _number(text: str) -> Optional[int]:
    return int(text) if text.isascii() and text.isdigit() else None


# The command holds its own counts (--max-errors) in 64 bits.
_COUNT_MAX = (1 << 64) - 1


def _option_number(o: _options.Option, text: str) -> int:
    """The value of the number option `o`, read as the command reads it: a count of its own is
    digits, a number for the converter may have a "-" before them and is judged by the
    converter. Else the command's refusal, its range the converter's (a count's from 0)."""
    if not o.option:
        value = _number(text)
        if value is not None and value <= _COUNT_MAX:
            return value
        raise UsageError(f"--{o.name} needs {o.phrase} from 0, not {quoted_name(text)}")
    accepted = accepted_range(getattr(_constants, o.option))
    if re.fullmatch(r"-?[0-9]+", text) and accepted and accepted[0] <= int(text) <= accepted[1]:
        return int(text)
    shown_range = f"{accepted[0]} to {accepted[1]}" if accepted else ""
    raise UsageError(f"--{o.name} needs {o.phrase} from {shown_range}, not {quoted_name(text)}")


def parse_options(args: List[str], settings: Dict[str, Optional[str]]) -> SimpleNamespace:
    """The command's options in `args` (GNU style, FILEs among them), its own in `settings`.

    The result holds the command's own options by name ("-" written "_"), the FILEs, and
    `converter`, the keywords of morvex.convert; the converter judges their values.
    """
    # Every option of the command is parsed, so that one this form does not take is named as
    # such, and its value is not taken for a FILE.
    table = _options.OPTIONS
    shorts = "".join(o.short + (":" if o.argument else "") for o in table if o.short)
    longs = [o.name + ("=" if o.argument else "") for o in table]
    try:
        pairs, files = getopt.gnu_getopt(args, shorts, longs + [n + "=" for n in _OWN_OPTIONS])
    except getopt.GetoptError as error:
        raise UsageError(_refused(error, [o.name for o in table] + list(_OWN_OPTIONS))) from None
    by_flag = {"--" + o.name: o for o in table}
    by_flag.update({"-" + o.short: o for o in table if o.short})
    options = SimpleNamespace(quiet=False, stats=False, help=False, version=False, max_errors=20,
                              unknown="mark", reverse=False, files=files, converter={},
                              command_args=[])
    for flag, text in pairs:
        if flag[2:] in settings:
            settings[flag[2:]] = text
            continue
        o = by_flag[flag]
        if o.argument is None:
            options.command_args.append(flag)
        else:
            options.command_args += [f"{flag}={text}"] if flag.startswith("--") else [flag, text]
        if o.name in _PROGRAM_OPTIONS:
            raise UsageError(f"option --{o.name} is one of the morvex command's that "
                             "python -m morvex.distributed does not take")
        value: object = text
        if o.kind == "flag":
            value = True
        elif o.kind == "number":
            value = _option_number(o, text)
        elif o.kind == "key" and not text:
            raise UsageError(f"--{o.name} needs a {o.argument}")
        elif o.kind == "choice" and text not in o.choices:
            raise UsageError(f"--{o.name} takes {_listed(list(o.choices), 'or')}, not "
                             + quoted_name(text))
        name = o.name.replace("-", "_")
        if o.converter:
            options.converter[name] = value
        setattr(options, name, value)
    return options


def _refused(error: getopt.GetoptError, names: List[str]) -> str:
    """The command's words for an option that getopt refused: unknown, ambiguous, missing its
    value or given one it does not take."""
    if error.msg.startswith("option --"):
        flag = "--" + error.opt
        if error.msg.endswith("requires argument"):
            return f"option {flag} needs a value"
        if error.msg.endswith("must not have an argument"):
            return f"option {flag} takes no value"
        if error.msg.endswith("not a unique prefix"):
            matches = ", ".join("--" + n for n in names if n.startswith(error.opt))
            return f"option {quoted_name(flag)} is ambiguous ({matches})"
    elif error.msg.endswith("requires argument"):
        return f"option -{error.opt} needs a value"
    flag = ("--" if error.msg.startswith("option --") else "-") + error.opt
    return "unknown option " + quoted_name(flag)


def _commands_refusal(args: List[str]) -> Optional[str]:
    """The command's words for options it refuses together, asked of the command itself (it
    finds them by trying the options given with the converter, as no table can hold them);
    None when there is no command to ask or it takes them."""
    from ..__main__ import find_command
    try:
        command = find_command()
        if command is None:
            return None
        result = subprocess.run([str(command), *args, "-"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return None
    first = result.stderr.split(b"\n", 1)[0].decode("utf-8", "surrogateescape")
    if result.returncode != 2 or not first.startswith("morvex: "):
        return None
    return first[len("morvex: "):]


def main(argv: Optional[List[str]] = None) -> int:
    args = sys.argv[1:] if argv is None else argv
    settings: Dict[str, Optional[str]] = {name: None for name in _OWN_OPTIONS}
    try:
        options = parse_options(args, settings)
        if options.help:
            write_out(_usage().encode("ascii"))
            return 0
        if options.version:
            from .. import library_version
            write_out(f"morvex {library_version()}\n".encode("ascii"))
            return 0
        try:
            # The converter judges the options before any cluster is asked; no threads for that.
            convert(b"", **{k: v for k, v in options.converter.items() if k != "jobs"})
        except ValueError as error:
            raise UsageError(_commands_refusal(options.command_args) or str(error)) from None
        if not settings["scheduler"] or not settings["out"]:
            raise UsageError("--scheduler ADDRESS and --out DIR are needed")
        if not options.files:
            raise UsageError("no FILE to convert")
        chunk = _number(settings["chunk-bytes"] or str(64 << 20))
        if not chunk:
            raise UsageError("--chunk-bytes needs a number from 1, not "
                             + quoted_name(settings["chunk-bytes"] or ""))
    except UsageError as error:
        message(str(error))
        message('try "python -m morvex.distributed --help"')
        return 2

    try:
        from distributed import Client
    except ImportError as error:
        message("python -m morvex.distributed needs dask: install its distributed package "
                f"(pip install distributed; on Debian python3-distributed): {error}")
        return 2

    from . import InputError, convert_files

    failed: List[Tuple[str, Exception]] = []
    try:
        with Client(settings["scheduler"], timeout=60) as client:
            try:
                stats = convert_files(options.files, settings["out"], client=client,
                                      chunk_bytes=chunk,
                                      events_kept=min(max(options.max_errors, 1), 1 << 20),
                                      **options.converter)
            except InputError as error:
                # As the command: the other files are converted, and these named.
                failed, stats = error.failed, error.stats
    except OSError as error:
        # As the command names a file it cannot write: "FILE: write error: ...".
        if error.filename is not None and error.strerror:
            message(f"{shown_name(os.fsdecode(error.filename))}: {error.strerror}")
        else:
            message(str(error))
        return 2
    except ValueError as error:
        message(str(error))
        return 2
    report(options, failed, stats)
    if failed:
        return 2
    return 1 if stats["stopped"] else 0


def _failure_text(error: OSError) -> str:
    return str(error.strerror or error)


def report(options: SimpleNamespace, failed: List[Tuple[str, Exception]], stats: dict) -> None:
    """The command's messages for the files, in the command's order: a file not converted at
    its place; a read error after the lines read whole; the events of a file's last line
    without newline once the next file is open (that line ends only then), or at the end."""
    read_errors = [e for r in stats["files"] for e in (r["read_error"], r["refused"])
                   if e is not None]
    # The inputs that were not converted at all, in input order.
    not_converted = [(name, error) for name, error in failed
                     if not any(error is e for e in read_errors)]
    results = iter(stats["files"])
    shown_names = []
    reported = 0
    column_noted = options.quiet
    direction = "positional" if options.reverse else "compact"
    held: List[str] = []  # the messages of the last line of the file before, cut short

    def event_message(name: str, event: int, line: int, tag: bytes, size: int) -> Optional[str]:
        nonlocal reported, column_noted
        if event == EVENT_NO_COLUMN:
            if column_noted:
                return None
            column_noted = True
            return (f"{name}:{line}: no column {size}; lines without it pass through "
                    "unchanged (noted once)")
        if options.unknown == "error" or (not options.quiet and reported < options.max_errors):
            # The tag that stopped a file is an error, shown even with --quiet.
            reported += 1
            return f"{name}:{line}: no {direction} tag for {shown_tag(tag, size)}"
        return None

    for given in options.files:
        if not_converted and not_converted[0][0] == given:
            message(f"{shown_name(given)}: {_failure_text(not_converted.pop(0)[1])}")
            continue
        for text in held:
            message(text)
        held = []
        result = next(results)
        name = shown_name(given)
        shown_names.append(name)
        whole = result["lines"] - 1 if result["cut_short"] else result["lines"]
        for event, line, tag, size in result["events"]:
            text = event_message(name, event, line, tag, size)
            if text is None:
                pass
            elif line > whole:
                held.append(text)
            else:
                message(text)
        if result["read_error"] is not None:
            message(f"{name}: {_failure_text(result['read_error'])}")
        if result["refused"] is not None:
            # An error of the declaration, the file's first line.
            message(f"{name}:1: {result['refused']}")
    for text in held:
        message(text)
    hidden = 0 if options.quiet else stats["unknown"] - reported
    if hidden > 0 and options.max_errors > 0 and not options.quiet:
        message(f"{hidden} more unknown tag{'' if hidden == 1 else 's'} not shown")
    if options.stats:
        tokens = stats["tokens"]

        def percent(part: int) -> str:
            # As the command: a share short of the whole is never 100.0%, one above none never 0.0%.
            if not tokens:
                return ""
            share = 100.0 * part / tokens
            if part != tokens:
                share = min(share, 99.9)
            if part:
                share = max(share, 0.1)
            return f" ({share:.1f}%)"

        distinct = max((r["distinct"] for r in stats["files"]), default=0)
        exact = len(stats["files"]) == 1 and stats["files"][0]["distinct_exact"]
        message(f"lines read: {stats['lines']}")
        message(f"tokens: {tokens}")
        message(f"tags translated: {stats['translated']}{percent(stats['translated'])}")
        message(f"tags unknown: {stats['unknown']}{percent(stats['unknown'])}")
        message(f"distinct tags: {'' if exact else 'at least '}{distinct}")
        message(f"lines without a tag: {stats['without_tag']}")
        tags = stats["unknown_tags"]
        if tags:
            message("most frequent unknown tags:")
        for tag in tags[:10]:
            message(f"  {tag.count} {shown_tag(tag.tag, tag.size)} first at "
                    f"{shown_names[tag.input]}:{tag.line}")


if __name__ == "__main__":
    sys.exit(main())
