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


def hill(expo, scale, relief=150.0, axmax=2000.0, points=25, noise=0.0, seed=1):
    """A profile drawn from the model hill with these parameters, heights
    with normal noise of `noise` times RELIEF: (distance, height) float32."""
    import numpy as np

    distance = np.linspace(0.0, axmax, points)
    shape = (1 - (distance / axmax) ** expo) / (1 + (distance / scale) ** expo)
    height = relief * shape + noise * relief * np.random.default_rng(seed).standard_normal(points)
    return distance.astype(np.float32), height.astype(np.float32)


def same_results(first, second):
    """Two lists of results equal field for field (NaN equal to NaN) and bit
    for bit in their residuals."""
    import math

    assert len(first) == len(second)
    for a, b in zip(first, second):
        for key, value in a.to_dict().items():
            other = b.to_dict()[key]
            assert value == other or (isinstance(value, float) and math.isnan(value) and math.isnan(other)), key
        assert a.residuals.tobytes() == b.residuals.tobytes()
    return True


# The columns that tarnfit-batch's table writes in single precision.
SINGLE = {"relief", "axmax", "search_misfit", "search_expo", "search_scale"}


def batch_table(*arguments, cwd, status=0):
    """The rows of the built tarnfit-batch's CSV table for these arguments."""
    import csv
    import io

    done = subprocess.run([program("TARNFIT_BATCH_BINARY"), *map(str, arguments)], cwd=cwd, capture_output=True,
                          timeout=300)
    assert done.returncode == status, done.stderr.decode()
    return list(csv.DictReader(io.StringIO(done.stdout.decode())))


def assert_same_row(result, cells, skip=()):
    """A result's fields are the cells of a row of tarnfit-batch's table, in
    its column order, value for value (`skip`: columns not compared)."""
    import math

    import numpy as np

    row = result.to_dict()
    assert list(row) == list(cells)
    for column, value in row.items():
        if column in skip:
            continue
        cell = cells[column]
        if value is None:
            assert cell == "", column
        elif isinstance(value, str):
            assert value == cell, column
        elif isinstance(value, int):
            assert value == int(cell), column
        elif math.isnan(value):
            assert cell == "nan", column
        else:
            assert value == (float(np.float32(cell)) if column in SINGLE else float(cell)), column


def assert_same_table(table, cells, skip=()):
    """The DataFrame's rows are the program's, cell for cell: text as
    written, whole numbers exactly, the single-precision columns as float32,
    the others as doubles; an empty cell <NA> or None, or NaN in a float
    column, where "nan" is NaN too."""
    import numpy as np
    import pandas as pd

    import tarnfit

    assert list(table.columns) == tarnfit._core.column_names()
    assert len(table) == len(cells)
    for (_, row), cell in zip(table.iterrows(), cells):
        for column, value in row.items():
            text = cell[column]
            if column in skip:
                continue
            if column in ("source", "line"):
                assert value == "" if column == "source" else value is pd.NA, column
            elif value is None or value is pd.NA:
                assert text == "", column
            elif isinstance(value, str):
                assert value == text, column
            elif table[column].dtype == "Int64":
                assert value == int(text), column
            elif np.isnan(value):
                assert text in ("", "nan"), column
            else:
                assert value == (float(np.float32(text)) if column in SINGLE else float(text)), (column, value, text)


def hill_field_profiles(tmp_path):
    """The hill field's 48 profiles as tarnfit-profile writes them."""
    subprocess.run([program("TARNFIT_PROFILE_BINARY"), str(SOURCE_DIR / "examples/hill-field/field-utm.tif"),
                    "--centres", str(SOURCE_DIR / "examples/hill-field/hills-utm.csv"), "-o",
                    str(tmp_path / "hills.csv")], check=True)
    return tmp_path / "hills.csv"
