"""Fit an idealised hill shape to terrain profiles, from Python.

The model hill has four parameters, RELIEF, AXMAX, EXPO and SCALE; at distance
x its height is RELIEF * s(x) with

    s(x) = (1 - (x / AXMAX)**EXPO) / (1 + (x / SCALE)**EXPO).

``profile`` checks a profile given as sequences or numpy arrays and gives the
single-precision values that a fit of it takes.
"""

from __future__ import annotations

import typing

import numpy as np
import numpy.typing as npt

from . import _core

__version__: str = _core.__version__

__all__ = ["Profile", "profile"]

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


def _text(data: bytes) -> str:
    return data.decode("utf-8", "surrogateescape")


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
    between two single-precision numbers). float32 arrays are taken exactly.

    Raises ValueError, naming the argument and the index, for text, booleans,
    values that are not numbers (NaN), infinities, values beyond the range of
    single precision (about 3.4e38), lengths that differ, no points at all,
    and start values that are not above zero.
    """
    checked = _core.profile(distance, height, relief, axmax, title)
    return Profile(checked[0], checked[1], checked[2], checked[3], _text(checked[4]))
