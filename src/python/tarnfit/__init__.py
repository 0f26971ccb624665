"""Fit an idealised hill shape to terrain profiles, from Python.

The model hill has four parameters, RELIEF, AXMAX, EXPO and SCALE; at distance
x its height is RELIEF * s(x) with

    s(x) = (1 - (x / AXMAX)**EXPO) / (1 + (x / SCALE)**EXPO).

``run`` makes the exact run of the program tarnfit on the text of a
tarnfit.inp and ``read_inp`` gives the profile that tarnfit reads from such a
text; ``profile`` checks a profile given as sequences or numpy arrays and
gives the single-precision values that a fit of it takes.

The fits release the GIL, so threads (and thread pools such as
concurrent.futures, dask or joblib's threading backend) run them in parallel.
Each call sets the floating-point environment of the fit on the thread that
runs it and gives the caller's back afterwards.
"""

from __future__ import annotations

import typing

import numpy as np
import numpy.typing as npt

from . import _core

__version__: str = _core.__version__

__all__ = ["Profile", "RunOutput", "profile", "read_inp", "run"]

Numbers = typing.Union[npt.ArrayLike, typing.Sequence[float]]


class Profile(typing.NamedTuple):
    """A profile as a fit takes it: the points (float32 arrays of distances
    from the hill centre and heights above the base), the start values of
    RELIEF and AXMAX (floats holding single-precision values) and the run
    title."""

    distance: npt.NDArray[np.float32]
    height: npt.NDArray[np.float32]
    relief: float
    axmax: float
    title: str = ""


class RunOutput(typing.NamedTuple):
    """The two outputs of a run: ``listing`` holds what tarnfit writes to
    tarnfit.lst, ``console`` what it writes to standard output."""

    listing: typing.Union[str, bytes]
    console: typing.Union[str, bytes]


Inp = typing.Union[str, bytes]


def _inp_bytes(inp: Inp) -> bytes:
    if isinstance(inp, str):
        return inp.encode("utf-8", "surrogateescape")
    if isinstance(inp, (bytes, bytearray, memoryview)):
        return bytes(inp)
    raise ValueError(f"inp must be the text of a tarnfit.inp (str or bytes), not {type(inp).__name__}")


def _text(data: bytes) -> str:
    return data.decode("utf-8", "surrogateescape")


def run(inp: Inp) -> RunOutput:
    """Run tarnfit on the text of a tarnfit.inp, in memory.

    Returns ``RunOutput(listing, console)``: byte for byte what the program
    writes to tarnfit.lst and to standard output for a file holding ``inp``.
    Given bytes, the outputs are bytes. Given a str, it is encoded as UTF-8 and
    the outputs are str, decoded as UTF-8 with "surrogateescape", so that
    ``listing.encode("utf-8", "surrogateescape")`` gives the program's bytes
    even where the 60-column title cuts a character in two.

    An input that the program refuses raises ValueError with the program's
    message, for example ``tarnfit.inp: line 2: "abc" is not a number (reading
    the RELIEF start value)``. A run takes as long as the program's: up to its
    time limit of 60 seconds; Ctrl-C stops it (KeyboardInterrupt). Stop code 1
    (the clock delivered a character that is not a digit) raises RuntimeError.
    """
    listing, console = _core.run(_inp_bytes(inp))
    if isinstance(inp, str):
        return RunOutput(_text(listing), _text(console))
    return RunOutput(listing, console)


def read_inp(inp: Inp, file_name: str = "tarnfit.inp") -> Profile:
    """The profile that tarnfit reads from the text (str or bytes) of a
    tarnfit.inp.

    The values are exactly the program's: each number is rounded from its
    decimal text straight to single precision; the title is the first 60
    columns of the title record, padded with blanks. ``file_name`` names the
    file in the message of the ValueError raised for an input that the program
    refuses, as in ``cone-7.inp: line 9: "1O0" is not a number (reading the
    point 5)``.
    """
    distance, height, relief, axmax, title = _core.read_inp(_inp_bytes(inp), file_name)
    return Profile(distance, height, relief, axmax, _text(title))


def profile(distance: Numbers, height: Numbers, relief: float, axmax: float, *, title: str = "") -> Profile:
    """The profile that a fit of these arguments takes, checked.

    ``distance`` and ``height`` are sequences or one-dimensional arrays of
    numbers (lists, numpy arrays, pandas Series) of the same, non-zero length;
    ``relief`` and ``axmax`` are the start values of RELIEF and AXMAX, both
    above zero; ``title`` is the run title, of which tarnfit uses the first 60
    columns.

    Each value is rounded to the nearest single-precision number (ties to
    even), as tarnfit rounds each number it reads. tarnfit rounds the decimal
    text of a number directly; a Python float already holds the decimal
    rounded to double precision, and rounding that again can, in rare cases,
    land one unit in the last place of single precision away from tarnfit's
    value (when the decimal lies within about one part in 10**16 of halfway
    between two single-precision numbers). float32 arrays are taken exactly;
    for the exact values of decimal text, read it with ``read_inp``.

    Raises ValueError, naming the argument and the index, for text, booleans,
    values that are not numbers (NaN), infinities, values beyond the range of
    single precision (about 3.4e38), lengths that differ, no points at all,
    and start values that are not above zero.
    """
    checked = _core.profile(distance, height, relief, axmax, title)
    return Profile(checked[0], checked[1], checked[2], checked[3], _text(checked[4]))
