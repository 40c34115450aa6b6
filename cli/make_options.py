#!/usr/bin/env python3
"""Writes what follows from the morvex command's options, stated once in options.txt.

Run as: make_options.py [--check]. It writes, from cli/options.txt:
  cli/option_ids.inc               the enumerators of OptionId
  cli/option_table.inc             the option table and the --help text of the command
  man/morvex.1                     its OPTIONS section, between the marker lines
  cli/morvex.bash-completion       the bash completion
  bindings/python/morvex/_options.py   the options of morvex.distributed's command line
  bindings/js/src/options.js       the options and what they set in the converter, for JavaScript
With --check it writes nothing and exits non-zero, with a diff, when a committed file differs from
what it would write. The numbers of the converter's constants come from include/morvex_convert.h.
"""
import difflib
import json
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
KINDS = ("number", "text", "key", "file", "choice")
HELP_COLUMN = 25
WIDTH = 80
MAN_BEGIN = '.\\" Options: written by cli/make_options.py from cli/options.txt.'
MAN_END = '.\\" End of the options.'


class StatementError(Exception):
    pass


class Option:
    def __init__(self, name, section):
        self.name = name
        self.section = section  # the Section it opens, or None
        self.short = ""
        self.argument = None
        self.kind = None
        self.phrase = "a number"
        self.choices = []  # (name, constant)
        self.sets = []  # (constant, value or None)
        self.help = None
        self.man = None

    def label(self):
        """The option as --help shows it: "-f, --field N", "    --unknown=POLICY"."""
        text = f"-{self.short}, " if self.short else "    "
        text += "--" + self.name
        if self.argument is not None:
            text += ("=" if self.kind == "choice" else " ") + self.argument
        return text

    def man_name(self):
        """The long name as the man page writes it: "\\fB\\-\\-field\\fR"."""
        return "\\fB\\-\\-" + self.name.replace("-", "\\-") + "\\fR"

    def man_label(self):
        """The option as the man page heads its entry:
        "\\fB\\-f\\fR, \\fB\\-\\-field\\fR \\fIN\\fR"."""
        text = f"\\fB\\-{self.short}\\fR, " if self.short else ""
        text += self.man_name()
        if self.argument is not None:
            text += ("=" if self.kind == "choice" else " ") + f"\\fI{self.argument}\\fR"
        return text


class Section:
    def __init__(self, title):
        self.title = title
        self.default = None


def constants():
    """The numeric #defines of morvex.h and morvex_convert.h."""
    found = {}
    for header in ("morvex.h", "morvex_convert.h"):
        text = (ROOT / "include" / header).read_text(encoding="utf-8")
        for name, value in re.findall(r"^#define\s+(MORVEX_\w+)\s+\(?(-?\d+)\)?", text, re.M):
            found[name] = int(value)
    return found


def logical_lines(text):
    """(line number, key, [first part, continuation lines...]) for each statement."""
    statements = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        if line.startswith(" "):
            if not statements:
                raise StatementError(f"line {number}: a continuation before any statement")
            statements[-1][2].append(line.strip())
            continue
        key, _, rest = line.partition(" ")
        statements.append((number, key, [rest.strip()]))
    return statements


def read_statement(text, numbers, tag_bytes):
    usage, notes, options = [], [], []
    section = None
    pending = None  # a section that the next option opens
    option = None

    def value_of(constant, number):
        if re.fullmatch(r"-?\d+", constant):
            return int(constant)
        if constant not in numbers:
            raise StatementError(f"line {number}: {constant} is not defined in the headers")
        return constant

    for number, key, parts in logical_lines(text):
        parts = [p.replace("{TAG_BYTES}", str(tag_bytes)) for p in parts]
        joined = " ".join(parts)
        if key == "usage":
            usage.append(joined)
        elif key == "note":
            notes.append(joined)
            option = None
        elif key == "section":
            section = pending = Section(joined)
            option = None
        elif key == "default":
            if section is None or option is not None:
                raise StatementError(f"line {number}: a default belongs right after its section")
            section.default = joined
        elif key == "option":
            if any(o.name == joined for o in options):
                raise StatementError(f"line {number}: option --{joined} stated twice")
            if section is None:
                raise StatementError(f"line {number}: an option before any section")
            option = Option(joined, pending)
            pending = None
            options.append(option)
        else:
            if option is None:
                raise StatementError(f"line {number}: {key} outside an option")
            if key == "short":
                if len(joined) != 1 or any(o.short == joined for o in options):
                    raise StatementError(f"line {number}: short letter {joined!r} not one letter "
                                         "or taken")
                option.short = joined
            elif key == "value":
                argument, _, kind = joined.partition(" ")
                if kind not in KINDS:
                    raise StatementError(f"line {number}: the kind of a value is one of {KINDS}")
                option.argument, option.kind = argument, kind
            elif key == "phrase":
                option.phrase = joined
            elif key == "choices":
                for item in joined.split():
                    name, _, constant = item.partition("=")
                    option.choices.append((name, value_of(constant, number)))
            elif key == "sets":
                constant, equals, value = joined.partition("=")
                value_of(constant, number)
                if not constant.startswith(("MORVEX_OPTION_", "MORVEX_TEXT_")):
                    raise StatementError(f"line {number}: sets names a MORVEX_OPTION_* or "
                                         "MORVEX_TEXT_*")
                option.sets.append((constant, value_of(value, number) if equals else None))
            elif key == "help":
                option.help = joined
            elif key == "man":
                option.man = parts
            else:
                raise StatementError(f"line {number}: unknown statement {key!r}")
    # The options that set the conversion, those --explain and --list refuse, as the command
    # judges them: by what they set.
    converting = [o for o in options if o.sets]
    in_help = ", ".join("--" + o.name for o in converting)
    in_man = ", ".join(o.man_name() for o in converting[:-1]) + " and " + converting[-1].man_name()
    for o in options:
        if o.help is None or o.man is None:
            raise StatementError(f"option --{o.name} needs a help and a man paragraph")
        o.help = o.help.replace("{CONVERTING}", in_help)
        o.man = [p.replace("{CONVERTING}", in_man) for p in o.man]
        if (o.kind == "choice") != bool(o.choices):
            raise StatementError(f"option --{o.name}: choices go with a value of kind choice")
        for constant, value in o.sets:
            takes = value is None
            if takes and o.argument is None:
                raise StatementError(f"option --{o.name} sets {constant} to a value it lacks")
            if constant.startswith("MORVEX_TEXT_") and (not takes or o.kind not in ("text", "key")):
                raise StatementError(f"option --{o.name}: a text option takes the option's text")
    return usage, options, notes


# ---- --help ---------------------------------------------------------------------------------

def wrapped(text, indent):
    """`text` wrapped at word boundaries within WIDTH columns, every line but the first starting
    at `indent`, which is where the first goes on from."""
    out, column, first = "", indent, True
    for word in text.split(" "):
        if not first and column + 1 + len(word) > WIDTH:
            out += "\n" + " " * indent
            column, first = indent, True
        if not first:
            out += " "
            column += 1
        out += word
        column += len(word)
        first = False
    return out + "\n"


def help_text(usage, options, notes):
    text = "Usage: morvex [OPTIONS] [FILE...]\n"
    text += "".join(wrapped(p, 0) for p in usage) + "\n"
    first = True
    for o in options:
        if o.section is not None:
            text += ("" if first else "\n") + o.section.title + ":\n"
            if o.section.default is not None:
                text += "  (default)".ljust(HELP_COLUMN) + o.section.default + "\n"
            first = False
        shown = "  " + o.label()
        text += shown
        text += "\n" + " " * HELP_COLUMN if len(shown) + 1 > HELP_COLUMN else \
            " " * (HELP_COLUMN - len(shown))
        text += wrapped(o.help, HELP_COLUMN)
    text += "".join("\n" + wrapped(p, 0) for p in notes)
    for line in text.splitlines():
        if len(line) > WIDTH:
            raise StatementError(f"a line of --help is wider than {WIDTH} columns: {line!r}")
    return text


# ---- The command's table ----------------------------------------------------------------------

def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def identifier(name):
    return "".join(part.capitalize() for part in name.split("-"))


def generated_c(what):
    return [f"// Generated by make_options.py from options.txt: edit that file and run the script.",
            f"// {what}"]


def ids_source(options):
    out = generated_c("The options of the morvex command, in --help order.")
    out += [f"{identifier(o.name)}," for o in options]
    return "\n".join(out) + "\n"


def table_source(options, help, tag_bytes):
    kind = {None: "Flag", "number": "Number", "text": "Text", "key": "Key", "file": "File",
            "choice": "Choice"}
    out = generated_c("The option table of the morvex command and its --help text, included by "
                      "option_table.cpp.")
    out += [f"static_assert(MORVEX_MAX_TAG_LENGTH == {tag_bytes},",
            '              "the help text states the tag length: run make_options.py");', ""]
    for o in options:
        if o.choices:
            out.append(f"constexpr Choice k{identifier(o.name)}Choices[] = {{")
            out += [f"    {{{c_string(n)}, {c}}}," for n, c in o.choices]
            out.append("};")
        if o.sets:
            out.append(f"constexpr ConverterSetting k{identifier(o.name)}Sets[] = {{")
            for constant, value in o.sets:
                target = "Text" if constant.startswith("MORVEX_TEXT_") else "Option"
                given = "kGiven" if value is None else value
                out.append(f"    {{Target::{target}, {constant}, {given}}},")
            out.append("};")
    out += ["", "constexpr OptionEntry kOptions[] = {"]
    for o in options:
        choices = f"k{identifier(o.name)}Choices" if o.choices else "{}"
        sets = f"k{identifier(o.name)}Sets" if o.sets else "{}"
        short = f"'{o.short}'" if o.short else "0"
        argument = c_string(o.argument) if o.argument is not None else "nullptr"
        name = identifier(o.name)
        out.append(f"    {{OptionId::{name}, {c_string(o.name)}, {short}, {argument},")
        phrase = c_string(o.phrase) if o.kind == "number" else "nullptr"
        out.append(f"     ValueKind::{kind[o.kind]}, {phrase}, {choices}, {sets}}},")
    out += ["};", "", "constexpr const char kUsage[] ="]
    out += [f"    {c_string(line)}" for line in help.splitlines(keepends=True)]
    out[-1] += ";"
    return "\n".join(out) + "\n"


# ---- The man page -----------------------------------------------------------------------------

def man_section(options):
    out = [MAN_BEGIN]
    for o in options:
        if o.section is not None:
            out.append(f'.SS "{o.section.title}"')
        out += [".TP", o.man_label()] + o.man
    out.append(MAN_END)
    return out


def man_page(committed, options):
    lines = committed.splitlines()
    try:
        begin, end = lines.index(MAN_BEGIN), lines.index(MAN_END)
    except ValueError:
        raise StatementError("man/morvex.1 lacks the marker lines of its OPTIONS section")
    return "\n".join(lines[:begin] + man_section(options) + lines[end + 1:]) + "\n"


# ---- The bash completion ----------------------------------------------------------------------

def completion(options):
    def names(o):
        return [f"--{o.name}"] + ([f"-{o.short}"] if o.short else [])

    def words(items, indent):
        # The words of a list, within 100 columns.
        lines, line = [], ""
        for word in items:
            if line and len(indent) + len(line) + 1 + len(word) > 90:
                lines.append(line)
                line = word
            else:
                line = f"{line} {word}" if line else word
        return ("\n" + indent).join(lines + [line])

    flags = [n for o in options if o.argument is None for n in names(o)]
    valued = [n for o in options if o.argument is not None for n in names(o)]
    out = [
        "# Generated by cli/make_options.py from cli/options.txt: edit that file and run the",
        "# script. Bash completion for the morvex command: options, the values of a choice, and",
        "# file names.",
        "_morvex()",
        "{",
        "    local cur=${COMP_WORDS[COMP_CWORD]}",
        "    local prev=${COMP_WORDS[COMP_CWORD-1]}",
        f'    local flags="{words(flags, "        ")}"',
        f'    local valued="{words(valued, "        ")}"',
        "",
        '    # Bash splits "--unknown=ke" at "=" into "--unknown", "=" and "ke".',
        "    if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then",
        "        prev=${COMP_WORDS[COMP_CWORD-2]}",
        "    elif [[ $cur == = ]]; then",
        '        cur=""',
        "    fi",
        "    case $prev in",
    ]
    for o in options:
        if o.kind == "choice":
            offer = 'compgen -W "' + " ".join(n for n, _ in o.choices) + '" -- "$cur"'
        elif o.kind == "file":
            offer = 'compgen -f -- "$cur"'
        else:
            continue
        out += [f"        {'|'.join(names(o))})",
                f"            COMPREPLY=($({offer}))",
                "            return",
                "            ;;"]
    out += [
        "    esac",
        "    # Any other option with a value takes a number or a text: nothing to offer.",
        '    if [[ " $valued " == *" $prev "* ]]; then',
        "        COMPREPLY=()",
        "        return",
        "    fi",
        "    if [[ $cur == -* ]]; then",
        '        COMPREPLY=($(compgen -W "$flags $valued" -- "$cur"))',
        "        return",
        "    fi",
        '    COMPREPLY=($(compgen -f -- "$cur"))',
        "}",
        "complete -o filenames -o bashdefault -F _morvex morvex",
    ]
    return "\n".join(out) + "\n"


# ---- Python and JavaScript --------------------------------------------------------------------

def python_source(options, help):
    out = [
        '"""The morvex command\'s options, for morvex.distributed\'s command line.',
        "",
        "Generated by cli/make_options.py from cli/options.txt: edit that file and run the script.",
        '"""',
        "",
        "from typing import NamedTuple, Optional, Tuple",
        "",
        "",
        "class Option(NamedTuple):",
        '    """One option of the command."""',
        "",
        '    name: str  # the long name, without "--"',
        '    short: str  # its letter, or ""',
        '    argument: Optional[str]  # its value in --help ("N", "FILE"); None: a flag',
        '    kind: str  # "flag", "number", "text", "key" (a text, not empty), "file", "choice"',
        "    choices: Tuple[str, ...]  # the values of a choice",
        "    converter: bool  # a keyword of morvex.convert (\"_\" for \"-\"); else the command's",
        '    phrase: str  # a number\'s name in "--NAME needs PHRASE from ..."; "" for any other',
        "    # The converter's integer option that a number sets, named as in morvex._constants",
        '    # ("OPTION_FIELD"); "" for a count of the command\'s own or any other kind.',
        "    option: str",
        "",
        "",
        "# Every option, in --help order.",
        "OPTIONS: Tuple[Option, ...] = (",
    ]
    for o in options:
        phrase = o.phrase if o.kind == "number" else ""
        given = [c for c, v in o.sets if v is None and c.startswith("MORVEX_OPTION_")]
        if o.kind == "number" and o.sets and len(given) != 1:
            raise StatementError(f"option --{o.name}: a number sets one MORVEX_OPTION_* to itself")
        option = given[0][len("MORVEX_"):] if o.kind == "number" and given else ""
        fields = [repr(f) for f in (o.name, o.short, o.argument, o.kind or "flag",
                                    tuple(n for n, _ in o.choices), bool(o.sets), phrase, option)]
        line = f"    Option({', '.join(fields)}),"
        if len(line) > 100:
            line = f"    Option({', '.join(fields[:6])},\n           {', '.join(fields[6:])}),"
        out.append(line)
    out += [")", "", "# The command's --help.", "HELP = ("]
    out += [f"    {line!r}" for line in help.splitlines(keepends=True)]
    out += [")", ""]
    return "\n".join(out)


def js_source(options, numbers):
    def number(value):
        return numbers[value] if isinstance(value, str) else value

    out = [
        "// Generated by cli/make_options.py from cli/options.txt: edit that file and run the",
        "// script.",
        "//",
        "// The morvex command's options, in the command's order: `name` (the long name),",
        "// `argument` (what the value is, absent for a flag), `values` (for a choice: each word's",
        "// number), `help` (the command's text), and where the converter takes the option:",
        "// `layout` (the MORVEX_OPTION_LAYOUT value it sets), `option` (a MORVEX_OPTION_* number:",
        "// the flag's 0 or 1, the integer or the choice's number) or `text` (a MORVEX_TEXT_*",
        "// number). An entry with none of the three is the command's alone (reporting, the table,",
        "// help). The converter judges the values and their combinations.",
        "",
        f"export const LAYOUT = {numbers['MORVEX_OPTION_LAYOUT']};",
        "",
        "export const OPTIONS = [",
    ]
    for o in options:
        fields = [f"name: {json.dumps(o.name)}"]
        if o.argument is not None:
            fields.append(f"argument: {json.dumps(o.argument)}")
        for constant, value in o.sets:
            if constant == "MORVEX_OPTION_LAYOUT":
                if value is None:
                    raise StatementError(f"option --{o.name}: the layout is set to a constant")
                fields.append(f"layout: {number(value)}")
            elif constant.startswith("MORVEX_TEXT_"):
                fields.append(f"text: {numbers[constant]}")
            else:
                if value is not None and (o.argument is not None or number(value) != 1):
                    raise StatementError(f"option --{o.name}: a flag sets its option to 1")
                fields.append(f"option: {numbers[constant]}")
        if o.choices:
            fields.append("values: {" + ", ".join(f"{n}: {number(c)}" for n, c in o.choices) + "}")
        line = "    {" + ", ".join(fields) + f", help: {json.dumps(o.help)}}},"
        if len(line) > 100:
            # The help as a sum of strings within 100 columns, each piece ending in a space.
            pieces, piece = [], ""
            for word in o.help.split(" "):
                if piece and len(json.dumps(piece + word)) > 80:
                    pieces.append(piece)
                    piece = ""
                piece += word + " "
            pieces.append(piece[:-1])
            line = "    {" + ", ".join(fields) + ",\n     help: " + " +\n           ".join(
                json.dumps(p) for p in pieces) + "},"
        out.append(line)
    out += ["];", ""]
    return "\n".join(out)


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] not in ([], ["--check"]):
        sys.exit(f"usage: {sys.argv[0]} [--check]")
    try:
        numbers = constants()
        tag_bytes = numbers["MORVEX_MAX_TAG_LENGTH"]
        usage, options, notes = read_statement(
            (HERE / "options.txt").read_text(encoding="utf-8"), numbers, tag_bytes)
        help = help_text(usage, options, notes)
        man_path = ROOT / "man" / "morvex.1"
        outputs = {
            HERE / "option_ids.inc": ids_source(options),
            HERE / "option_table.inc": table_source(options, help, tag_bytes),
            man_path: man_page(man_path.read_text(encoding="utf-8"), options),
            HERE / "morvex.bash-completion": completion(options),
            ROOT / "bindings" / "python" / "morvex" / "_options.py": python_source(options, help),
            ROOT / "bindings" / "js" / "src" / "options.js": js_source(options, numbers),
        }
    except StatementError as error:
        sys.exit(f"make_options.py: {error}")
    differ = False
    for path, text in outputs.items():
        name = path.relative_to(ROOT).as_posix()
        if not check:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
            continue
        committed = path.read_text(encoding="utf-8") if path.exists() else ""
        if committed != text:
            differ = True
            sys.stdout.writelines(difflib.unified_diff(
                committed.splitlines(keepends=True), text.splitlines(keepends=True),
                f"{name} (committed)", f"{name} (from options.txt)"))
    if differ:
        sys.exit("make_options.py: the generated files differ from options.txt")
    verb = "match" if check else "written from"
    print(f"make_options.py: {len(outputs)} files {verb} {len(options)} options")


if __name__ == "__main__":
    main()
