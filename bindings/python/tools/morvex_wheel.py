"""Builds the package's wheel with the standard library alone, and serves as its build backend.

As a program (the CMake target ``wheel`` runs it):

    python morvex_wheel.py --out DIR [--library PATH] [--command PATH] [--platform TAG]

writes ``morvex-VERSION-py3-none-PLATFORM.whl`` with the shared library at PATH inside the
package, and the ``morvex`` command beside it (the platform tag from sysconfig unless given), or
``morvex-VERSION-py3-none-any.whl`` without them. Every wheel installs a ``morvex`` console
script, which runs the command (see morvex/__main__.py).

    python morvex_wheel.py --dist-info SITE_DIR --installer NAME

writes ``SITE_DIR/morvex-VERSION.dist-info`` for the package installed there by other means
than a wheel (the Debian package does): the wheel's METADATA, so that packaging tools see the
package, and INSTALLER naming the one that owns the files, but no RECORD, so that pip refuses
to remove them.

As the build backend named in pyproject.toml it lets ``pip install ./bindings/python`` work
offline with any Python 3.8+, with no setuptools or ``wheel`` package: it needs nothing to be
installed first. ``--config-settings library=PATH`` (and ``command=PATH``) bundle a library and
the command there too.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import io
import os
import re
import stat
import sys
import sysconfig
import tarfile
import zipfile
from pathlib import Path
from typing import Dict, Iterator, List, Optional, Tuple

PACKAGE_ROOT = Path(__file__).resolve().parent.parent
PACKAGE = "morvex"
# Where the licence text lies: beside pyproject.toml in an sdist, at the repository's root in a
# source tree.
LICENCE_FILES = [PACKAGE_ROOT / "LICENSE", PACKAGE_ROOT.parent.parent / "LICENSE"]
# Zip entries get one fixed time, so that the same sources give the same wheel.
ZIP_TIME = (1980, 1, 1, 0, 0, 0)


# pyproject.toml: tomllib where the interpreter has it (3.11+), else a reader of the plain
# subset the file uses (tables, strings, arrays of strings, inline tables of strings).

def _toml_value(text: str, rest: List[str]):
    text = text.strip()
    if text.startswith("["):
        while not _balanced(text):
            text += " " + _strip_comment(rest.pop(0)).strip()
        return [v for v in (_toml_value(item, []) for item in _split_items(text[1:-1])) if v != ""]
    if text.startswith("{"):
        table = {}
        for item in _split_items(text[1:-1]):
            key, _, value = item.partition("=")
            table[key.strip()] = _toml_value(value, [])
        return table
    if text[:1] in "\"'":
        quote = text[0]
        body = text[1:text.rindex(quote)]
        return body.encode().decode("unicode_escape") if quote == '"' else body
    if text in ("true", "false"):
        return text == "true"
    return text


def _outside_quotes(text: str) -> Iterator[Tuple[int, str, int]]:
    """Each character outside quotes, with its index and the bracket depth after it."""
    depth, quote = 0, None
    for i, c in enumerate(text):
        if quote:
            quote = None if c == quote else quote
        elif c in "\"'":
            quote = c
        else:
            if c in "[{":
                depth += 1
            elif c in "]}":
                depth -= 1
            yield i, c, depth


def _balanced(text: str) -> bool:
    depth = 0
    for _, _, depth in _outside_quotes(text):
        pass
    return depth == 0


def _split_items(text: str) -> List[str]:
    items, start = [], 0
    for i, c, depth in _outside_quotes(text):
        if c == "," and depth == 0:
            items.append(text[start:i])
            start = i + 1
    items.append(text[start:])
    return [item.strip() for item in items if item.strip()]


def _strip_comment(line: str) -> str:
    quote = None
    for i, c in enumerate(line):
        if quote:
            quote = None if c == quote else quote
        elif c in "\"'":
            quote = c
        elif c == "#":
            return line[:i]
    return line


def read_toml(text: str) -> dict:
    try:
        import tomllib  # type: ignore[import-not-found]
    except ImportError:
        return parse_plain_toml(text)
    return tomllib.loads(text)


def parse_plain_toml(text: str) -> dict:
    document: dict = {}
    table = document
    lines = text.splitlines()
    while lines:
        line = _strip_comment(lines.pop(0)).strip()
        if not line:
            continue
        if line.startswith("["):
            table = document
            for part in line.strip("[]").split("."):
                table = table.setdefault(part.strip().strip('"'), {})
            continue
        key, _, value = line.partition("=")
        table[key.strip().strip('"')] = _toml_value(value, lines)
    return document


# The package's metadata.

def project() -> dict:
    return read_toml((PACKAGE_ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]


def version() -> str:
    text = (PACKAGE_ROOT / PACKAGE / "_version.py").read_text(encoding="utf-8")
    match = re.search(r'^__version__ = "([^"]+)"', text, re.M)
    if not match:
        raise SystemExit("morvex/_version.py has no __version__")
    return match.group(1)


def licence_file() -> Optional[Path]:
    return next((path for path in LICENCE_FILES if path.is_file()), None)


def metadata() -> str:
    info = project()
    lines = ["Metadata-Version: 2.1", f"Name: {info['name']}", f"Version: {version()}",
             f"Summary: {info['description']}"]
    licence = info.get("license")
    if isinstance(licence, dict):
        licence = licence.get("text") or f"see {licence.get('file', 'LICENSE')}"
    if licence:
        lines.append(f"License: {licence}")
    for classifier in info.get("classifiers", []):
        lines.append(f"Classifier: {classifier}")
    lines.append(f"Requires-Python: {info['requires-python']}")
    for extra, requirements in info.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f'Requires-Dist: {r}; extra == "{extra}"' for r in requirements]
    readme = PACKAGE_ROOT / info.get("readme", "README.md")
    lines.append("Description-Content-Type: text/markdown")
    return "\n".join(lines) + "\n\n" + readme.read_text(encoding="utf-8")


def package_files() -> List[Path]:
    """The package's own files, in a fixed order: its modules and py.typed."""
    root = PACKAGE_ROOT / PACKAGE
    files = [p for p in root.rglob("*") if p.is_file() and "__pycache__" not in p.parts
             and (p.suffix == ".py" or p.name == "py.typed") and p.name != "_installed.py"]
    return sorted(files)


def library_name(library: Path) -> str:
    """The name the package looks for inside itself (the ABI name, see _library.py)."""
    if library.suffix == ".dll":
        return "morvex.dll"
    if ".dylib" in library.name:
        return "libmorvex.2.dylib"
    return "libmorvex.so.2"


def command_name(command: Path) -> str:
    """The name the package looks for beside the library inside itself."""
    return "morvex.exe" if command.suffix == ".exe" else "morvex"


# The console script pip writes: `morvex` runs the command as `python -m morvex` does.
ENTRY_POINTS = "[console_scripts]\nmorvex = morvex.__main__:main_exit\n"


def platform_tag() -> str:
    return re.sub(r"[-.]", "_", sysconfig.get_platform())


# The dist-info of a package installed by a system's package manager.

def write_dist_info(site_dir: Path, installer: str) -> Path:
    """Writes morvex-VERSION.dist-info into site_dir and returns its path.

    It holds the wheel's METADATA and who installed the package, and nothing of what the wheel
    installs beside it: no console script (the system's command is its own package), no licence
    (the system keeps it) and no RECORD, as pip removes only the files a RECORD lists, and
    without one names the installer to ask instead.
    """
    dist_info = site_dir / f"{PACKAGE}-{version()}.dist-info"
    dist_info.mkdir(parents=True, exist_ok=True)
    (dist_info / "METADATA").write_bytes(metadata().encode("utf-8"))
    (dist_info / "INSTALLER").write_bytes((installer + "\n").encode("utf-8"))
    return dist_info


# The wheel.

def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _add(archive: zipfile.ZipFile, records: List[str], name: str, data: bytes,
         executable: bool = False) -> None:
    entry = zipfile.ZipInfo(name, ZIP_TIME)
    entry.compress_type = zipfile.ZIP_DEFLATED
    # A regular file's type bits with the mode: pip makes a file executable only when they say so.
    entry.external_attr = (stat.S_IFREG | (0o755 if executable else 0o644)) << 16
    archive.writestr(entry, data)
    records.append(_record_line(name, data))


def build(out_dir: Path, library: Optional[Path] = None, platform: Optional[str] = None,
          editable_path: Optional[Path] = None, command: Optional[Path] = None) -> Path:
    """Writes the wheel into out_dir and returns its path."""
    native = library is not None or command is not None
    tag = f"py3-none-{platform or platform_tag()}" if native else "py3-none-any"
    ver = version()
    dist_info = f"{PACKAGE}-{ver}.dist-info"
    out_dir.mkdir(parents=True, exist_ok=True)
    wheel_path = out_dir / f"{PACKAGE}-{ver}-{tag}.whl"
    records: List[str] = []
    with zipfile.ZipFile(wheel_path, "w") as archive:
        if editable_path is not None:
            # An editable install: a path entry to the source tree instead of the modules.
            _add(archive, records, f"__editable__.{PACKAGE}.pth",
                 (str(editable_path) + "\n").encode())
        else:
            for path in package_files():
                name = path.relative_to(PACKAGE_ROOT).as_posix()
                _add(archive, records, name, path.read_bytes())
        if library is not None:
            _add(archive, records, f"{PACKAGE}/{library_name(library)}", library.read_bytes(),
                 executable=True)
        if command is not None:
            _add(archive, records, f"{PACKAGE}/{command_name(command)}", command.read_bytes(),
                 executable=True)
        _add(archive, records, f"{dist_info}/METADATA", metadata().encode("utf-8"))
        wheel = (f"Wheel-Version: 1.0\nGenerator: morvex_wheel\n"
                 f"Root-Is-Purelib: {'false' if native else 'true'}\nTag: {tag}\n")
        _add(archive, records, f"{dist_info}/WHEEL", wheel.encode())
        _add(archive, records, f"{dist_info}/top_level.txt", f"{PACKAGE}\n".encode())
        _add(archive, records, f"{dist_info}/entry_points.txt", ENTRY_POINTS.encode())
        licence = licence_file()
        if licence is not None:
            _add(archive, records, f"{dist_info}/LICENSE", licence.read_bytes())
        records.append(f"{dist_info}/RECORD,,")
        entry = zipfile.ZipInfo(f"{dist_info}/RECORD", ZIP_TIME)
        entry.external_attr = 0o644 << 16
        archive.writestr(entry, "\n".join(records) + "\n")
    return wheel_path


def build_sdist_archive(out_dir: Path) -> Path:
    ver = version()
    base = f"{PACKAGE}-{ver}"
    path = out_dir / f"{base}.tar.gz"
    out_dir.mkdir(parents=True, exist_ok=True)
    files = [PACKAGE_ROOT / "pyproject.toml", PACKAGE_ROOT / "README.md",
             Path(__file__).resolve()] + package_files()
    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        def add(name: str, data: bytes) -> None:
            info = tarfile.TarInfo(f"{base}/{name}")
            info.size = len(data)
            info.mode = 0o644
            archive.addfile(info, io.BytesIO(data))
        for file in files:
            add(file.relative_to(PACKAGE_ROOT).as_posix(), file.read_bytes())
        licence = licence_file()
        if licence is not None:
            add("LICENSE", licence.read_bytes())
        add("PKG-INFO", metadata().encode("utf-8"))
    return path


# PEP 517 and PEP 660 hooks.

def _library_setting(config_settings: Optional[Dict[str, str]]) -> Optional[Path]:
    value = (config_settings or {}).get("library") or os.environ.get("MORVEX_WHEEL_LIBRARY")
    return Path(value).resolve() if value else None


def _command_setting(config_settings: Optional[Dict[str, str]]) -> Optional[Path]:
    value = (config_settings or {}).get("command") or os.environ.get("MORVEX_WHEEL_COMMAND")
    return Path(value).resolve() if value else None


def get_requires_for_build_wheel(config_settings=None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings=None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings=None) -> List[str]:
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None) -> str:
    return build(Path(wheel_directory), _library_setting(config_settings),
                 command=_command_setting(config_settings)).name


def build_editable(wheel_directory, config_settings=None, metadata_directory=None) -> str:
    return build(Path(wheel_directory), editable_path=PACKAGE_ROOT).name


def build_sdist(sdist_directory, config_settings=None) -> str:
    return build_sdist_archive(Path(sdist_directory)).name


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description="Writes the morvex wheel, or its dist-info.")
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--out", type=Path, help="directory for the wheel")
    what.add_argument("--dist-info", type=Path, metavar="SITE_DIR",
                      help="write the dist-info of a package installed in SITE_DIR instead")
    parser.add_argument("--installer", help="with --dist-info: who installed the package")
    parser.add_argument("--library", type=Path, help="the shared library to put inside")
    parser.add_argument("--command", type=Path, help="the morvex command to put beside it")
    parser.add_argument("--platform", help="platform tag (default: from sysconfig)")
    args = parser.parse_args(argv)
    if args.dist_info is not None:
        if not args.installer:
            parser.error("--dist-info needs --installer")
        if args.library or args.command or args.platform:
            parser.error("--dist-info takes no --library, --command or --platform")
        print(write_dist_info(args.dist_info, args.installer))
        return 0
    if args.installer:
        parser.error("--installer goes with --dist-info")
    if args.library is not None and not args.library.is_file():
        parser.error(f"no library at {args.library}")
    if args.command is not None and not args.command.is_file():
        parser.error(f"no command at {args.command}")
    print(build(args.out, args.library, args.platform, command=args.command))
    return 0


if __name__ == "__main__":
    sys.exit(main())
