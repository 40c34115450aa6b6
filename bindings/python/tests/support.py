"""Shared by the tests: the environment ctest gives them, and a child interpreter run with it."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path
from typing import Dict, Optional

import morvex

# The package under test, wherever it was imported from (the source tree under ctest, or a site
# directory after an install), and the directory to put on a child interpreter's path for it.
PACKAGE_DIR = Path(morvex.__file__).resolve().parent
SOURCE_ROOT = Path(__file__).resolve().parent.parent.parent.parent


def child_env(**changes: Optional[str]) -> Dict[str, str]:
    """This process's environment with the package importable; a value of None removes a name."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(PACKAGE_DIR.parent), env.get("PYTHONPATH")]))
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def run_python(*args: str, stdin: bytes = b"", env: Optional[Dict[str, str]] = None,
               cwd: Optional[str] = None) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, *args], input=stdin, capture_output=True,
                          env=child_env() if env is None else env, cwd=cwd, timeout=60)
