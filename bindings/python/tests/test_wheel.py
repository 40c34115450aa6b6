"""The wheel builder (tools/morvex_wheel.py): what the wheel holds, and that it installs."""

from __future__ import annotations

import base64
import hashlib
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

from support import SOURCE_ROOT

TOOLS = SOURCE_ROOT / "bindings" / "python" / "tools"
sys.path.insert(0, str(TOOLS))
try:
    import morvex_wheel
except ImportError:
    morvex_wheel = None


@unittest.skipIf(morvex_wheel is None, "the source tree's tools/ is not here")
class Wheel(unittest.TestCase):
    def test_the_wheel_holds_the_package_the_library_and_a_true_record(self):
        library = os.environ.get("MORVEX_LIBRARY")
        if not library:
            self.skipTest("MORVEX_LIBRARY names the built library under ctest")
        with tempfile.TemporaryDirectory() as work:
            path = morvex_wheel.build(Path(work), Path(library))
            self.assertRegex(path.name, r"^morvex-[\d.]+-py3-none-(linux|macosx|win)\w+\.whl$")
            with zipfile.ZipFile(path) as wheel:
                names = wheel.namelist()
                info = next(n for n in names if n.endswith(".dist-info/METADATA")).rsplit("/", 1)[0]
                for name in ["morvex/__init__.py", "morvex/_convert.py", "morvex/libmorvex.so.2",
                             "morvex/distributed/__init__.py", "morvex/py.typed",
                             f"{info}/WHEEL", f"{info}/RECORD"]:
                    self.assertIn(name, names)
                self.assertIn("Root-Is-Purelib: false", wheel.read(f"{info}/WHEEL").decode())
                metadata = wheel.read(f"{info}/METADATA").decode()
                self.assertIn("License: MIT", metadata)
                self.assertIn("Requires-Python: >=3.8", metadata)
                records = wheel.read(f"{info}/RECORD").decode().splitlines()
                self.assertEqual(len(records), len(names))
                for record in records:
                    name, digest, size = record.split(",")
                    if name.endswith("RECORD"):
                        continue
                    data = wheel.read(name)
                    expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest())
                    self.assertEqual(digest, "sha256=" + expected.rstrip(b"=").decode(), name)
                    self.assertEqual(int(size), len(data))

            # Installed into a directory of its own, it loads the library it carries.
            target = Path(work, "site")
            with zipfile.ZipFile(path) as wheel:
                wheel.extractall(target)
            env = {k: v for k, v in os.environ.items() if k not in ("MORVEX_LIBRARY",)}
            env["PYTHONPATH"] = str(target)
            probe = subprocess.run(
                [sys.executable, "-c", "import morvex, morvex._library as l; "
                 "print(morvex.to_compact('NNFS1-----A----'), l.library()._name)"],
                capture_output=True, env=env, cwd=work, timeout=60)
            self.assertEqual(probe.returncode, 0, probe.stderr)
            answer, loaded = probe.stdout.decode().split()
            self.assertEqual(answer, "NFS1A")
            self.assertEqual(Path(loaded).parent, target / "morvex")

    def test_the_plain_reader_reads_pyproject_as_tomllib_does(self):
        try:
            import tomllib
        except ImportError:
            self.skipTest("tomllib comes with Python 3.11")
        text = (TOOLS.parent / "pyproject.toml").read_text()
        self.assertEqual(morvex_wheel.parse_plain_toml(text), tomllib.loads(text))


if __name__ == "__main__":
    unittest.main()
