#!/usr/bin/env python3
"""Writes the rows of the tag table, in table order (tag_rows.hpp), from the families in
families.txt, and the names of the positions and their values (position_names.hpp) from
positions.tsv.

Run as: make_rows.py [--check]. Without --check it writes the sources beside this script; with
--check it writes nothing and exits non-zero, with a diff, when a committed source differs from
what it would write. Every block is checked as it is read: its row count, the values at each of
its value positions, the positions outside its pattern, and its telling rows. Every value that a
row holds at a position must have a meaning there in positions.tsv.
"""
import difflib
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
POSITIONS = 15
TABLE_ROWS = 1872
COLUMNS = 100


class StatementError(Exception):
    pass


# ---- Row expressions ---------------------------------------------------------------------------

def tokens(text):
    return re.findall(r"[{}()|]|[^\s{}()|]+", text)


class Expression:
    """Reads a row expression into an ordered list of combinations (strings of value characters)."""

    def __init__(self, text, sets):
        self.items = tokens(text)
        self.at = 0
        self.sets = sets

    def peek(self):
        return self.items[self.at] if self.at < len(self.items) else None

    def take(self, expected=None):
        item = self.peek()
        if item is None or (expected is not None and item != expected):
            raise StatementError(f"expected {expected or 'more'} in a row expression, at {item!r}")
        self.at += 1
        return item

    def read(self):
        combos = self.union()
        if self.peek() is not None:
            raise StatementError(f"unexpected {self.peek()!r} in a row expression")
        return combos

    def union(self):
        combos = self.difference()
        while self.peek() == "|":
            self.take()
            more = self.difference()
            same_width(combos, more)
            twice = set(combos) & set(more)
            if twice:
                raise StatementError(f"combinations listed twice: {sorted(twice)}")
            combos = combos + more
        return combos

    def difference(self):
        combos = self.product()
        while self.peek() == "except":
            self.take()
            less = self.product()
            same_width(combos, less)
            if not set(less) & set(combos):
                raise StatementError("except takes away nothing")
            combos = [c for c in combos if c not in set(less)]
        return combos

    def product(self):
        combos = [""]
        while self.peek() not in (None, "|", ")", "except"):
            factor = self.factor()
            combos = [a + b for a in combos for b in factor]
        if combos == [""]:
            raise StatementError("an empty product in a row expression")
        return combos

    def factor(self):
        item = self.take()
        if item == "{":
            listed = []
            while self.peek() != "}":
                listed.append(self.take())
            self.take("}")
            same_width(listed, listed)
            return once(listed)
        if item == "(":
            combos = self.union()
            self.take(")")
            return combos
        if item.startswith("@"):
            if item[1:] not in self.sets:
                raise StatementError(f"no set {item}")
            return self.sets[item[1:]]
        if item in ("}", ")", "|"):
            raise StatementError(f"unexpected {item!r} in a row expression")
        return once(list(item))


def once(alternatives):
    if len(set(alternatives)) != len(alternatives):
        raise StatementError(f"an alternative listed twice in {alternatives}")
    return alternatives


def same_width(a, b):
    widths = {len(c) for c in a} | {len(c) for c in b}
    if len(widths) > 1:
        raise StatementError(f"combinations of different widths: {sorted(widths)}")


# ---- Blocks and families -----------------------------------------------------------------------

class Block:
    def __init__(self, family, count, text):
        self.family = family
        self.count = count
        self.text = text
        self.fixed = {}
        self.values = {}
        self.literal = None
        self.terms = []
        self.rows_text = None

    def set_compact(self, text):
        match = re.fullmatch(r'"([^"]+)"(?:\s*\+\s*(.+))?', text)
        if not match:
            raise StatementError(f"cannot read the compact formula {text!r}")
        self.literal = match.group(1)
        for term in (match.group(2) or "").split():
            parts = re.fullmatch(r"(\[)?p(\d+)(\])?(?:\((\S)>(\S)\))?", term)
            if not parts or bool(parts.group(1)) != bool(parts.group(3)):
                raise StatementError(f"cannot read the compact term {term!r}")
            recode = {parts.group(4): parts.group(5)} if parts.group(4) else {}
            self.terms.append((int(parts.group(2)), bool(parts.group(1)), recode))
        if sum(1 for t in self.terms if t[1]) > 1:
            raise StatementError("more than one [pN] term")

    def rows(self, sets):
        where = f"{self.family} ({self.text or 'all rows'})"
        if self.literal is None:
            raise StatementError(f"{where}: no compact formula")
        value_positions = sorted(self.values)
        if sorted(t[0] for t in self.terms) != value_positions:
            raise StatementError(f"{where}: the compact terms do not name the value positions")
        if value_positions and self.rows_text is None:
            raise StatementError(f"{where}: value positions but no rows")
        combos = Expression(self.rows_text, sets).read() if value_positions else [""]
        rows = []
        for combo in combos:
            if len(combo) != len(value_positions):
                raise StatementError(f"{where}: combination {combo!r} does not fit the values")
            chars = ["-"] * POSITIONS
            chars[0:2] = self.family
            for position, char in self.fixed.items():
                chars[position - 1] = char
            for position, char in zip(value_positions, combo):
                if char not in self.values[position]:
                    raise StatementError(f"{where}: {char!r} is no value of position {position}")
                chars[position - 1] = char
            positional = "".join(chars)
            compact = self.literal
            for position, optional, recode in self.terms:
                char = positional[position - 1]
                if not (optional and char == "-"):
                    compact += recode.get(char, char)
            rows.append((positional, compact))
        for position in value_positions:
            unused = set(self.values[position]) - {p[position - 1] for p, _ in rows}
            if unused:
                raise StatementError(f"{where}: no row has {sorted(unused)} at {position}")
        if len(rows) != self.count:
            raise StatementError(f"{where}: {len(rows)} rows, not {self.count}")
        return rows


class Family:
    def __init__(self, name, count, line):
        if len(name) != 2:
            raise StatementError(f"family name {name!r} is not two characters")
        self.name = name
        self.count = count
        self.line = line
        self.blocks = []
        self.telling = []
        self.rows = []


def logical_lines(text):
    lines = []
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith(" ") and line.strip() and lines:
            lines[-1] = (lines[-1][0], lines[-1][1] + " " + line.strip())
        elif line.strip() and not line.startswith("#"):
            lines.append((number, line.strip()))
    return lines


def read_statement(text):
    families = []
    sets = {}
    family = None
    block = None
    for number, line in logical_lines(text):
        keyword, _, rest = line.partition(" ")
        try:
            if keyword in ("fixed", "values", "compact", "rows") and block is None:
                # A family with one rule: its lines make up one block of all its rows.
                block = Block(family.name, family.count, "")
                family.blocks.append(block)
            if keyword == "set":
                name, expression = rest.split(" ", 1)
                sets[name] = Expression(expression, sets).read()
            elif keyword == "family":
                name, count = rest.split()
                family = Family(name, int(count), number)
                families.append(family)
                block = None
            elif keyword == "block":
                count, _, selected = rest.partition(" ")
                block = Block(family.name, int(count), selected)
                family.blocks.append(block)
            elif keyword == "fixed":
                for item in rest.split():
                    position, char = item.split("=")
                    block.fixed[int(position)] = char
            elif keyword == "values":
                for item in rest.split():
                    position, chars = item.split("=")
                    block.values[int(position)] = chars
            elif keyword == "compact":
                block.set_compact(rest)
            elif keyword == "rows":
                block.rows_text = rest
            elif keyword == "telling":
                for item in rest.split():
                    compact, positional = item.split("=", 1)
                    family.telling.append((compact, positional))
            else:
                raise StatementError(f"unknown line {keyword!r}")
        except (StatementError, ValueError, AttributeError, IndexError) as error:
            raise StatementError(f"families.txt:{number}: {error}") from None
    return families, sets


def compact_key(row):
    return row[1].encode()


def build(families, sets):
    """States the rows of every family and returns the table: every row as (positional, compact,
    family), in order of compact tag. The sort is stable: rows with one compact tag keep the order
    of their families and blocks in families.txt."""
    rows = []
    for family in families:
        try:
            family.rows = [row for block in family.blocks for row in block.rows(sets)]
        except StatementError as error:
            raise StatementError(f"families.txt:{family.line}: {error}") from None
        where = f"families.txt:{family.line}: {family.name}"
        if len(family.rows) != family.count:
            raise StatementError(f"{where}: {len(family.rows)} rows, not {family.count}")
        if len({p for p, _ in family.rows}) != len(family.rows):
            raise StatementError(f"{where}: two rows share a positional tag")
        for pair in family.telling:
            if pair[::-1] not in family.rows:
                raise StatementError(f"{where}: no row {pair[0]} = {pair[1]}")
        rows += [(p, c, family.name) for p, c in family.rows]
    if len(rows) != TABLE_ROWS:
        raise StatementError(f"the families hold {len(rows)} rows, not {TABLE_ROWS}")
    return sorted(rows, key=lambda row: row[1].encode())


# ---- The rows ----------------------------------------------------------------------------------

def runs(table):
    """The table cut where the family changes: (family, rows) in table order."""
    out = []
    for row in table:
        if out and out[-1][0] == row[2]:
            out[-1][1].append(row)
        else:
            out.append((row[2], [row]))
    return out


def rows_source(table):
    pieces = runs(table)
    parts = {}
    for family, _ in pieces:
        parts[family] = parts.get(family, 0) + 1
    out = [
        "// Generated by make_rows.py from families.txt: edit that file and run the script.",
        "// The rows of the tag table in table order, ascending compact tag; a family's rows stand",
        "// together unless rows of another family sort among them. tag_table.cpp keeps them as",
        "// the table and checks them at compile time; row_scan.cpp screens them.",
        "#ifndef MORVEX_TABLE_TAG_ROWS_HPP",
        "#define MORVEX_TABLE_TAG_ROWS_HPP",
        "",
        "#include <array>",
        "",
        '#include "tag_row.hpp"',
        "",
        "namespace morvex::internal {",
        "",
        f"inline constexpr std::array<TagRow, {len(table)}> kTagRows = {{{{",
    ]
    seen = {}
    for index, (family, rows) in enumerate(pieces):
        if index > 0:
            out.append("")
        seen[family] = seen.get(family, 0) + 1
        name = family if parts[family] == 1 else f"{family} ({seen[family]} of {parts[family]})"
        if len(rows) == 1:
            out.append(f"    // {name}: 1 row")
        else:
            out.append(f'    // {name}: {len(rows)} rows, "{rows[0][1]}" to "{rows[-1][1]}"')
        out += [f'    {{"{p}", "{c}"}},' for p, c, _ in rows]
    out += [
        "}};",
        "",
        "}  // namespace morvex::internal",
        "",
        "#endif  // MORVEX_TABLE_TAG_ROWS_HPP",
        "",
    ]
    return "\n".join(out)


# ---- Names of the positions and their values ---------------------------------------------------

class Position:
    def __init__(self, number, names):
        self.number = number
        self.names = names
        self.values = []


def read_positions(text):
    """Reads positions.tsv: per position its category's names, then its values and their meanings,
    in the order of the file."""
    positions = {}
    for number, line in enumerate(text.splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        where = f"positions.tsv:{number}"
        fields = line.split("\t")
        if len(fields) != 4:
            raise StatementError(f"{where}: {len(fields)} columns, not 4")
        position, value, *names = fields
        if not position.isdigit() or not 1 <= int(position) <= POSITIONS:
            raise StatementError(f"{where}: no position {position!r}")
        position = int(position)
        if not all(names):
            raise StatementError(f"{where}: an empty name")
        if value == "":
            if position in positions:
                raise StatementError(f"{where}: position {position} named twice")
            if position != len(positions) + 1:
                raise StatementError(f"{where}: position {position} out of order")
            positions[position] = Position(position, names)
            continue
        if position not in positions or position != len(positions):
            raise StatementError(f"{where}: a value outside its position's lines")
        if len(value) != 1 or not "!" <= value <= "~":
            raise StatementError(f"{where}: the value {value!r} is not one printable character")
        if value in (v for v, _ in positions[position].values):
            raise StatementError(f"{where}: {value!r} listed twice at position {position}")
        positions[position].values.append((value, names))
    if len(positions) != POSITIONS:
        raise StatementError(f"positions.tsv names {len(positions)} positions, not {POSITIONS}")
    return [positions[p] for p in range(1, POSITIONS + 1)]


def check_meanings(positions, rows):
    for positional, compact in rows:
        for position, value in zip(positions, positional):
            if value not in (v for v, _ in position.values):
                raise StatementError(f"row {compact} ({positional}): {value!r} at position "
                                     f"{position.number} has no meaning in positions.tsv")


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def c_char(char):
    return "'" + ("\\" + char if char in "\\'" else char) + "'"


def names_source(positions):
    out = [
        "// Generated by make_rows.py from positions.tsv: edit that file and run the script.",
        "// The names of the 15 positions and the meanings of their values, in English and Czech",
        "// (UTF-8); tag_names.cpp looks them up and checks them at compile time.",
        "#ifndef MORVEX_TABLE_POSITION_NAMES_HPP",
        "#define MORVEX_TABLE_POSITION_NAMES_HPP",
        "",
        '#include "tag_names.hpp"',
        "",
        "namespace morvex::internal {",
        "",
        "inline constexpr CategoryName kCategoryNames[] = {",
    ]
    entries = [f"    {{{c_string(p.names[0])}, {c_string(p.names[1])}}}," for p in positions]
    width = max(len(e) for e in entries)
    out += [f"{e:<{width}}  // {p.number}" for e, p in zip(entries, positions)]
    out += ["};", "", "inline constexpr ValueName kValueNames[] = {"]
    for index, position in enumerate(positions):
        if index > 0:
            out.append("")
        out.append(f"    // {position.number}: {position.names[0]}")
        for value, (english, czech) in position.values:
            head = f"    {{{position.number}, {c_char(value)}, {c_string(english)},"
            line = f"{head} {c_string(czech)}}},"
            # A line too long for the column limit goes on, aligned, with the Czech name.
            out += [line] if len(line) <= COLUMNS else [head, f"     {c_string(czech)}}},"]
    count = sum(len(p.values) for p in positions)
    out += [
        "};",
        "",
        f"static_assert(sizeof(kValueNames) / sizeof(ValueName) == {count});",
        "",
        "}  // namespace morvex::internal",
        "",
        "#endif  // MORVEX_TABLE_POSITION_NAMES_HPP",
        "",
    ]
    return "\n".join(out)


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] not in ([], ["--check"]):
        sys.exit(f"usage: {sys.argv[0]} [--check]")
    try:
        families, sets = read_statement((HERE / "families.txt").read_text(encoding="utf-8"))
        table = build(families, sets)
        positions = read_positions((HERE / "positions.tsv").read_text(encoding="utf-8"))
        check_meanings(positions, [(p, c) for p, c, _ in table])
    except StatementError as error:
        sys.exit(f"make_rows.py: {error}")
    outputs = [
        ("tag_rows.hpp", rows_source(table), "families.txt"),
        ("position_names.hpp", names_source(positions), "positions.tsv"),
    ]
    differ = False
    for file, text, origin in outputs:
        path = HERE / file
        if not check:
            path.write_text(text, encoding="utf-8")
            continue
        committed = path.read_text(encoding="utf-8") if path.exists() else ""
        if committed != text:
            differ = True
            sys.stdout.writelines(difflib.unified_diff(
                committed.splitlines(keepends=True), text.splitlines(keepends=True),
                f"{file} (committed)", f"{file} (from {origin})"))
    if differ:
        sys.exit("make_rows.py: the generated sources differ from families.txt or positions.tsv")
    values = sum(len(p.values) for p in positions)
    verb = "match" if check else "written:"
    print(f"make_rows.py: {len(outputs)} sources {verb} {len(families)} families, {len(table)} "
          f"rows, {values} values at {len(positions)} positions")


if __name__ == "__main__":
    main()
