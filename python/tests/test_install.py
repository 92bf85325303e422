"""The package installed as its README shows, offline, into a virtual environment of its own: it imports
from there, and the install leaves the source folder as it was (no build/, no .egg-info)."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import velunor_records

PACKAGE = Path(__file__).resolve().parents[1]


def files_of(folder):
    """Every file and folder below, but what Python itself writes when the sources run."""
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if "__pycache__" not in p.parts)


def test_an_offline_install_leaves_the_tree_as_it_was(tmp_path):
    pytest.importorskip("flit_core", reason="the build backend is not installed (Debian: flit)")
    environment = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(environment)],
                          capture_output=True, text=True, check=False)
    if made.returncode != 0:
        pytest.skip("no virtual environment with pip here (Debian: python3-venv): " + made.stderr)
    before = files_of(PACKAGE)
    clean = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    installed = subprocess.run([str(environment / "bin" / "pip"), "install", "--no-build-isolation", "--no-index",
                                str(PACKAGE)], capture_output=True, text=True, check=False, env=clean)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    assert files_of(PACKAGE) == before
    # Away from the tree, without PYTHONPATH: the environment's copy.
    shown = subprocess.run([str(environment / "bin" / "python"), "-c",
                            "import velunor_records; print(velunor_records.__file__, velunor_records.__version__)"],
                           capture_output=True, text=True, check=False, cwd=tmp_path, env=clean)
    assert shown.returncode == 0, shown.stderr
    where, version = shown.stdout.split()
    assert Path(where).is_relative_to(environment)
    assert version == velunor_records.__version__
