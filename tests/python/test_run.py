"""tarnfit.run and tarnfit.read_inp: the program's run and its reader, in memory."""

import numpy as np
import pytest

import tarnfit
from conftest import recorded_runs

RUNS = recorded_runs()


@pytest.mark.parametrize("name,inp,outputs", RUNS, ids=[run[0] for run in RUNS])
def test_run_gives_the_recorded_listing_and_console(name, inp, outputs):
    listing, console = tarnfit.run(inp.read_bytes())
    assert listing == (outputs / "tarnfit.lst").read_bytes()
    assert console == (outputs / "console.txt").read_bytes()


def test_text_in_gives_text_out_that_encodes_back_to_the_programs_bytes(run_program):
    # A title whose 60th column falls inside a two-byte character, and
    # records ending in CR LF: the program's bytes come back through str.
    title = "Kegel " + "é" * 40
    inp = f"{title}\r\n120.0\r\n900\r\n heading\r\n0 120\r\n300 100\r\n600 55\r\n900 0\r\n"
    status, listing, console, _ = run_program(inp.encode())
    assert status == 0
    out = tarnfit.run(inp)
    assert isinstance(out.listing, str) and isinstance(out.console, str)
    assert out.listing.encode("utf-8", "surrogateescape") == listing
    assert out.console.encode("utf-8", "surrogateescape") == console
    assert tarnfit.run(inp.encode()) == (listing, console)


BAD_INPUTS = [
    ("empty", b""),
    ("no AXMAX", b"title\n150.0\n"),
    ("word for RELIEF", b"title\nabc\n2000\nh\n0 150\n"),
    ("NaN point", b"title\n150\n2000\nh\n0 150\n500 NaN\n"),
    ("out of range", b"title\n150\n2000\nh\n0 150\n1e40 140\n"),
]


@pytest.mark.parametrize("inp", [case[1] for case in BAD_INPUTS], ids=[case[0] for case in BAD_INPUTS])
def test_bad_input_raises_value_error_with_the_programs_message(inp, run_program):
    status, _, _, stderr = run_program(inp)
    assert status == 2
    expected = stderr.strip().removeprefix("tarnfit: ")
    with pytest.raises(ValueError) as raised:
        tarnfit.run(inp)
    assert str(raised.value) == expected
    with pytest.raises(ValueError) as raised:
        tarnfit.read_inp(inp)
    assert str(raised.value) == expected


def test_read_inp_gives_the_programs_single_precision_values():
    inp = b"Two points" + b" " * 60 + b"tail\n1.5E2\n2000.0\nheading\n0.1, 150\n\n500.0\n140.0  ignored\n1e-3"
    profile = tarnfit.read_inp(inp)
    assert profile.title == "Two points" + " " * 50
    assert (profile.relief, profile.axmax) == (150.0, 2000.0)
    assert profile.distance.dtype == np.float32 and profile.height.dtype == np.float32
    # 0.1 rounded from its decimal text to single precision; the last point
    # has no height and is not counted.
    assert profile.distance.tolist() == [np.float32("0.1"), 500.0]
    assert profile.height.tolist() == [150.0, 140.0]


def test_read_inp_names_the_file_given():
    with pytest.raises(ValueError, match=r"^cone-7\.inp: line 1: the file is empty"):
        tarnfit.read_inp("", file_name="cone-7.inp")


@pytest.mark.parametrize("inp", [None, 12, ["title"]])
def test_run_refuses_what_is_not_text(inp):
    with pytest.raises(ValueError, match="str or bytes"):
        tarnfit.run(inp)
