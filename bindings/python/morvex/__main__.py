"""``python -m morvex`` and the ``morvex`` console script: the morvex command itself.

Both run the real command, found beside the library this package loads: inside the package (a
wheel carries ``morvex/morvex`` beside ``morvex/libmorvex.so.2``), ``PREFIX/bin/morvex`` for a
library under ``PREFIX/lib``, ``BUILD/cli/morvex`` for a library in a build tree ``BUILD``, else
the first ``morvex`` on ``PATH``. On POSIX the command replaces this process, so its bytes,
messages, exit status and signals are the command's own; elsewhere it runs as a child and its
status is passed on.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
from pathlib import Path
from typing import List, Optional

from . import _library

_COMMAND = "morvex.exe" if sys.platform == "win32" else "morvex"


def _beside(library: Path) -> List[Path]:
    """Where the command lies for a library at `library`, in the layouts the project makes."""
    here = library.parent
    places = [here / _COMMAND, here / "cli" / _COMMAND, here.parent / "bin" / _COMMAND]
    if here.parent.name.startswith("lib"):  # PREFIX/lib/x86_64-linux-gnu
        places.append(here.parent.parent / "bin" / _COMMAND)
    return places


def _is_this_launcher(path: Path) -> bool:
    """Whether `path` is a Python script such as the console script that runs this module."""
    try:
        if sys.argv and sys.argv[0] and os.path.samefile(path, sys.argv[0]):
            return True
        with open(path, "rb") as f:
            head = f.read(256)
    except OSError:
        return True
    return head.startswith(b"#!") and b"python" in head.split(b"\n", 1)[0]


def _executable(path: Path) -> bool:
    return path.is_file() and os.access(path, os.X_OK)


def find_command() -> Optional[Path]:
    """The morvex command that goes with this package (see the module's description), or None."""
    for library in _library.library_files():
        for place in _beside(library):
            if _executable(place) and not _is_this_launcher(place):
                return place
    for directory in os.environ.get("PATH", os.defpath).split(os.pathsep):
        place = Path(directory or ".", _COMMAND)
        if _executable(place) and not _is_this_launcher(place):
            return place
    return None


def main(argv: Optional[List[str]] = None) -> int:
    """Runs the command with `argv` (default: this process's arguments); on POSIX never returns."""
    args = sys.argv[1:] if argv is None else list(argv)
    try:
        command = find_command()
    except _library.LibraryNotFoundError as error:
        sys.stderr.write(f"morvex: {error}\n")
        return 2
    if command is None:
        sys.stderr.write("morvex: cannot find the morvex command: it is looked for beside the "
                         "morvex library and on PATH\n")
        return 2
    if os.name == "posix":
        sys.stdout.flush()
        sys.stderr.flush()
        # Python ignores these; the command must start with the dispositions a shell gives it.
        for name in ("SIGPIPE", "SIGXFSZ"):
            if hasattr(signal, name):
                signal.signal(getattr(signal, name), signal.SIG_DFL)
        os.execv(str(command), [str(command), *args])
    with subprocess.Popen([str(command), *args]) as child:
        while True:
            try:
                return child.wait()
            except KeyboardInterrupt:
                continue  # the console's Ctrl-C reaches the command too; its status is the answer


def main_exit() -> None:
    """The console script's entry point."""
    sys.exit(main())


if __name__ == "__main__":
    main_exit()
