"""Shared fixtures of the Python module's tests: the source tree's inputs and
recorded outputs, and the built programs (CTest passes their paths)."""

import os
import pathlib
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("TARNFIT_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))


def recorded_runs():
    """(name, tarnfit.inp, directory holding tarnfit.lst and console.txt) of
    every reference run and recorded output."""
    runs = []
    for case in sorted((SOURCE_DIR / "tests/e2e/golden").iterdir()):
        runs.append((f"golden/{case.name}", case / "tarnfit.inp", case))
    for case in sorted((SOURCE_DIR / "tests/e2e/recorded/examples").iterdir()):
        runs.append((f"examples/{case.name}", SOURCE_DIR / "examples" / f"{case.name}.inp", case))
    for case in sorted((SOURCE_DIR / "tests/e2e/recorded/profiles").iterdir()):
        runs.append((f"profiles/{case.name}", case / "tarnfit.inp", case))
    return runs


@pytest.fixture
def source_dir():
    return SOURCE_DIR


def program(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set (CTest sets it)")
    return path


@pytest.fixture
def run_program(tmp_path):
    """Runs the built tarnfit on an input's bytes in a directory of its own:
    (exit status, listing bytes or None, console bytes, standard error)."""
    binary = program("TARNFIT_BINARY")
    counter = iter(range(1_000_000))

    def run(inp: bytes):
        work = tmp_path / f"run{next(counter)}"
        work.mkdir()
        (work / "tarnfit.inp").write_bytes(inp)
        done = subprocess.run([binary], cwd=work, capture_output=True, timeout=120)
        listing = work / "tarnfit.lst"
        return done.returncode, listing.read_bytes() if listing.exists() else None, done.stdout, done.stderr.decode()

    return run
