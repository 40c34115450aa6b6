#!/usr/bin/python3
"""Checks the export table, imports and version record of morvex.dll.

Run as: check_pe.py DLL VERSION DEF [x86|x64], where VERSION is the project version ("2.0.0.1"),
DEF the module-definition file the DLL was linked with (src/engine/morvex.def), the one list of
the exports and their ordinals, and the last word the machine (x86, 32-bit, unless given). Exits
non-zero and lists every difference unless the DLL is a DLL for that machine that exports exactly
those functions at those ordinals, imports no MinGW run-time DLL, and carries the Czech version
record of that version.

Run as: check_pe.py --same DLL OTHER_DLL to compare two builds (the 32-bit and the 64-bit DLL):
exits non-zero and lists every difference unless both export the same names at the same
ordinals and carry the same version record, strings and translation included.
"""
import re
import sys

import pefile

# Czech, code page 1250.
LANGUAGE = 0x0405
CODE_PAGE = 1250
COMMENT = "Translates between compact and positional morphological tags"
NAME_FIELDS = ["CompanyName", "FileDescription", "InternalName", "LegalCopyright"]
# What a statically linked DLL may import: parts of Windows itself.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll"}

MACHINES = {
    pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]: "32-bit x86",
    pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]: "64-bit x86-64",
}
MACHINE_NAMES = {
    "x86": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
    "x64": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"],
}


def read_exports(def_path):
    """The (ordinal, name) pairs of the EXPORTS section of a module-definition file, sorted."""
    exports = []
    in_exports = False
    with open(def_path, encoding="ascii") as lines:
        for number, line in enumerate(lines, 1):
            line = line.split(";", 1)[0].strip()
            if not line:
                continue
            if line == "EXPORTS":
                in_exports = True
                continue
            match = re.fullmatch(r"([A-Za-z_]\w*)\s+@(\d+)", line)
            if in_exports and match:
                exports.append((int(match.group(2)), match.group(1)))
            elif re.fullmatch(r"[A-Z]+(\s.*)?", line):
                in_exports = False
            elif in_exports:
                sys.exit(f"{def_path}:{number}: cannot read the export line {line!r}")
    if not exports:
        sys.exit(f"{def_path}: no exports")
    return sorted(exports)


def export_list(pe):
    """The (ordinal, name) pairs of the DLL's export table, sorted; None without one."""
    directory = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if directory is None:
        return None
    return sorted((s.ordinal, s.name.decode() if s.name else None) for s in directory.symbols)


def version_languages(pe):
    """The languages of the version resources."""
    languages = []
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id == pefile.RESOURCE_TYPE["RT_VERSION"]:
            for name in kind.directory.entries:
                languages += [lang.id for lang in name.directory.entries]
    return languages


def check_exports(pe, expected, problems):
    directory = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if directory is None:
        problems.append("no export table")
        return
    actual = export_list(pe)
    if actual != expected:
        problems.append(f"exports differ:\n  expected {expected}\n  actual   {actual}")
    name = pe.get_string_at_rva(directory.struct.Name).decode()
    if name.lower() != "morvex.dll":
        problems.append(f"export table names the DLL {name!r}")
    for symbol in directory.symbols:
        section = pe.get_section_by_rva(symbol.address)
        executable = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]
        if symbol.forwarder or section is None or not section.Characteristics & executable:
            problems.append(f"export @{symbol.ordinal} is not code in the DLL")


def check_imports(pe, problems):
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode()
        if dll.lower() not in SYSTEM_DLLS:
            problems.append(f"imports {dll}, which Windows does not provide")


def version_words(version):
    parts = [int(p) for p in version.split(".")]
    parts += [0] * (4 - len(parts))
    return (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])


def check_version(pe, version, problems):
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        problems.append("no version record")
        return
    info = fixed[0]
    expected = version_words(version)
    for kind, words in [("file", (info.FileVersionMS, info.FileVersionLS)),
                        ("product", (info.ProductVersionMS, info.ProductVersionLS))]:
        if words != expected:
            problems.append(f"{kind} version {words[0]:#x},{words[1]:#x}, not {version}")
    if info.FileType != 2:  # VFT_DLL
        problems.append(f"file type {info.FileType}, not a DLL")

    tables = []
    translations = []
    for group in pe.FileInfo:
        for block in group:
            if block.Key == b"StringFileInfo":
                tables += block.StringTable
            elif block.Key == b"VarFileInfo":
                for var in block.Var:
                    translations.append(var.entry.get(b"Translation"))
    lang_key = f"{LANGUAGE:04x}{CODE_PAGE:04x}"
    if [t.LangID.decode().lower() for t in tables] != [lang_key]:
        problems.append(f"string tables {[t.LangID for t in tables]}, not one {lang_key}")
    if translations != [f"0x{LANGUAGE:04x} 0x{CODE_PAGE:04x}"]:
        problems.append(f"translation {translations}, not ({LANGUAGE:#06x}, {CODE_PAGE})")
    strings = {k.decode(): v.decode() for t in tables for k, v in t.entries.items()}
    wanted = {
        "Comments": COMMENT,
        "FileVersion": version,
        "ProductVersion": version,
        "OriginalFilename": "morvex.dll",
        "ProductName": "morvex",
    }
    for key, value in wanted.items():
        if strings.get(key) != value:
            problems.append(f"{key} is {strings.get(key)!r}, not {value!r}")
    for key in NAME_FIELDS:
        if not strings.get(key):
            problems.append(f"{key} is missing")

    languages = version_languages(pe)
    if languages != [LANGUAGE]:
        problems.append(f"version resource languages {languages}, not [{LANGUAGE:#06x}]")


def version_record(pe):
    """Everything of the version resource that a user or a host sees, in comparable form."""
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        return None
    info = fixed[0]
    record = {field: getattr(info, field) for field in [
        "FileVersionMS", "FileVersionLS", "ProductVersionMS", "ProductVersionLS",
        "FileFlagsMask", "FileFlags", "FileOS", "FileType", "FileSubtype"]}
    record["languages"] = version_languages(pe)
    for group in pe.FileInfo:
        for block in group:
            if block.Key == b"StringFileInfo":
                for table in block.StringTable:
                    for key, value in table.entries.items():
                        record[f"{table.LangID.decode().lower()}/{key.decode()}"] = value.decode()
            elif block.Key == b"VarFileInfo":
                for var in block.Var:
                    record["Translation"] = var.entry.get(b"Translation")
    return record


def compare(path, other_path):
    pe, other = pefile.PE(path), pefile.PE(other_path)
    problems = []
    for name, image in [(path, pe), (other_path, other)]:
        if image.FILE_HEADER.Machine not in MACHINES or not image.is_dll():
            problems.append(f"{name} is not an x86 or x86-64 DLL")
    exports, other_exports = export_list(pe), export_list(other)
    if not exports or exports != other_exports:
        problems.append(f"exports differ:\n  {path}: {exports}\n  {other_path}: {other_exports}")
    record, other_record = version_record(pe), version_record(other)
    if not record or record != other_record:
        for key in sorted(set(record or {}) | set(other_record or {})):
            mine, theirs = (record or {}).get(key), (other_record or {}).get(key)
            if mine != theirs:
                problems.append(f"version record {key}: {mine!r} against {theirs!r}")
        if not record:
            problems.append(f"{path} has no version record")
    if problems:
        print(f"{path} against {other_path}:", *problems, sep="\n  ")
        sys.exit(1)
    print(f"{path} ({MACHINES[pe.FILE_HEADER.Machine]}) and {other_path} "
          f"({MACHINES[other.FILE_HEADER.Machine]}): the same {len(exports)} exports at the same "
          f"ordinals, the same version record ({len(record)} fields)")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--same":
        compare(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) not in (4, 5) or sys.argv[4:] and sys.argv[4] not in MACHINE_NAMES:
        sys.exit(f"usage: {sys.argv[0]} DLL VERSION DEF [x86|x64]\n"
                 f"       {sys.argv[0]} --same DLL OTHER_DLL")
    path, version, def_path = sys.argv[1:4]
    machine = MACHINE_NAMES[sys.argv[4] if len(sys.argv) == 5 else "x86"]
    exports = read_exports(def_path)
    pe = pefile.PE(path)
    problems = []
    if pe.FILE_HEADER.Machine != machine or not pe.is_dll():
        problems.append(f"not a {MACHINES[machine]} DLL")
    check_exports(pe, exports, problems)
    check_imports(pe, problems)
    check_version(pe, version, problems)
    if problems:
        print(f"{path}:", *problems, sep="\n  ")
        sys.exit(1)
    print(f"{path} ({MACHINES[pe.FILE_HEADER.Machine]}): {len(exports)} exports at their "
          f"ordinals, version record {version} "
          f"({LANGUAGE:#06x}, {CODE_PAGE})")


if __name__ == "__main__":
    main()
