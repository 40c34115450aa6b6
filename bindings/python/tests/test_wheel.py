"""The wheel builder (tools/morvex_wheel.py): what the wheel holds, and that it installs."""

from __future__ import annotations

import base64
import hashlib
import importlib.metadata
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

import morvex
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
        command = os.environ.get("MORVEX_COMMAND")
        with tempfile.TemporaryDirectory() as work:
            path = morvex_wheel.build(Path(work), Path(library),
                                      command=Path(command) if command else None)
            self.assertRegex(path.name, r"^morvex-[\d.]+-py3-none-(linux|macosx|win)\w+\.whl$")
            with zipfile.ZipFile(path) as wheel:
                names = wheel.namelist()
                info = next(n for n in names if n.endswith(".dist-info/METADATA")).rsplit("/", 1)[0]
                for name in ["morvex/__init__.py", "morvex/_convert.py", "morvex/libmorvex.so.2",
                             "morvex/distributed/__init__.py", "morvex/py.typed",
                             f"{info}/WHEEL", f"{info}/RECORD"]:
                    self.assertIn(name, names)
                self.assertIn("Root-Is-Purelib: false", wheel.read(f"{info}/WHEEL").decode())
                self.assertEqual(wheel.read(f"{info}/entry_points.txt").decode(),
                                 "[console_scripts]\nmorvex = morvex.__main__:main_exit\n")
                if command:
                    # pip makes it executable only for a regular file's mode with x bits.
                    mode = wheel.getinfo("morvex/morvex").external_attr >> 16
                    self.assertEqual(oct(mode), "0o100755")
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

    def test_installed_in_a_venv_the_console_script_runs_the_command(self):
        library, command = os.environ.get("MORVEX_LIBRARY"), os.environ.get("MORVEX_COMMAND")
        if not library or not command:
            self.skipTest("MORVEX_LIBRARY and MORVEX_COMMAND name the built ones under ctest")
        if os.environ.get("LD_PRELOAD"):
            self.skipTest("pip under a preloaded sanitizer runtime is not what this tests")
        with tempfile.TemporaryDirectory() as work:
            wheel = morvex_wheel.build(Path(work), Path(library), command=Path(command))
            venv = Path(work, "venv")
            made = subprocess.run([sys.executable, "-m", "venv", str(venv)],
                                  capture_output=True, timeout=300)
            if made.returncode != 0:
                self.skipTest(f"no venv with pip here: {made.stderr.decode()[-200:]}")
            bin_dir = venv / ("Scripts" if os.name == "nt" else "bin")
            subprocess.run([str(bin_dir / "python"), "-m", "pip", "install", "-q", "--no-index",
                            str(wheel)], check=True, capture_output=True, timeout=300)
            env = {k: v for k, v in os.environ.items()
                   if k not in ("MORVEX_LIBRARY", "PYTHONPATH")}
            env["PATH"] = os.pathsep.join([str(bin_dir), env.get("PATH", "")])
            given = b"NNFS1-----A----\nVc-------------\n"
            runs = [subprocess.run(argv, input=given, capture_output=True, env=env, cwd=work,
                                   timeout=60)
                    for argv in (["morvex", "--all"], [str(bin_dir / "python"), "-m", "morvex",
                                                       "--all"], [command, "--all"])]
            self.assertEqual((runs[0].stdout, runs[0].returncode),
                             (b"NFS1A|NFSXA|NFXXA\n?\n", 0))
            self.assertEqual({(r.stdout, r.stderr, r.returncode) for r in runs},
                             {(runs[2].stdout, runs[2].stderr, runs[2].returncode)})

    def test_a_dist_info_for_a_system_install_has_the_wheels_metadata_and_no_record(self):
        with tempfile.TemporaryDirectory() as work:
            site = Path(work, "site")
            script = TOOLS / "morvex_wheel.py"
            made = subprocess.run([sys.executable, str(script), "--dist-info", str(site),
                                   "--installer", "debian"], capture_output=True, timeout=60)
            self.assertEqual(made.returncode, 0, made.stderr)
            dist_info = Path(made.stdout.decode().strip())
            self.assertEqual(dist_info, site / f"morvex-{morvex_wheel.version()}.dist-info")
            self.assertEqual(sorted(p.name for p in dist_info.iterdir()),
                             ["INSTALLER", "METADATA"])
            self.assertEqual((dist_info / "INSTALLER").read_text(), "debian\n")
            with zipfile.ZipFile(morvex_wheel.build(Path(work))) as wheel:
                self.assertEqual((dist_info / "METADATA").read_bytes(),
                                 wheel.read(f"{dist_info.name}/METADATA"))

            found = list(importlib.metadata.distributions(path=[str(site)]))
            self.assertEqual([d.metadata["Name"] for d in found], ["morvex"])
            self.assertEqual(found[0].version, morvex.__version__)
            self.assertEqual(found[0].metadata["Requires-Python"], ">=3.8")
            self.assertEqual(found[0].requires, ['distributed; extra == "distributed"'])
            self.assertIsNone(found[0].files)

            for argv in (["--dist-info", str(site)], ["--out", work, "--installer", "debian"],
                         ["--dist-info", str(site), "--installer", "debian", "--platform", "x"]):
                refused = subprocess.run([sys.executable, str(script), *argv],
                                         capture_output=True, timeout=60)
                self.assertEqual(refused.returncode, 2, argv)

    def test_the_plain_reader_reads_pyproject_as_tomllib_does(self):
        try:
            import tomllib
        except ImportError:
            self.skipTest("tomllib comes with Python 3.11")
        text = (TOOLS.parent / "pyproject.toml").read_text()
        self.assertEqual(morvex_wheel.parse_plain_toml(text), tomllib.loads(text))


if __name__ == "__main__":
    unittest.main()
