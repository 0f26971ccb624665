"""tarnfit.profile: what a fit takes from Python's sequences and arrays, and
every refusal, with its message."""

import decimal

import numpy as np
import pandas as pd
import pytest

import tarnfit

FLT_MAX = float(np.finfo(np.float32).max)
HALFWAY_TO_INFINITY = float.fromhex("0x1.ffffffp127")


def points(**changes):
    arguments = dict(distance=[0.0, 500.0, 1000.0], height=[150.0, 140.0, 110.0], relief=150.0, axmax=2000.0)
    arguments.update(changes)
    return arguments


GOOD_SEQUENCES = [
    ("list of ints", [0, 500, 1000]),
    ("float64 array", np.array([0.0, 500.0, 1000.0])),
    ("float32 array", np.array([0.0, 500.0, 1000.0], dtype=np.float32)),
    ("int16 array", np.array([0, 500, 1000], dtype=np.int16)),
    ("pandas Series", pd.Series([0.0, 500.0, 1000.0], index=[7, 3, 9])),
    ("Decimals", [decimal.Decimal("0"), decimal.Decimal("500.0"), decimal.Decimal("1E3")]),
    ("tuple of numpy scalars", (np.float32(0), np.int64(500), np.float64(1000))),
]


@pytest.mark.parametrize("distance", [case[1] for case in GOOD_SEQUENCES], ids=[case[0] for case in GOOD_SEQUENCES])
def test_any_sequence_of_numbers_gives_the_same_float32_values(distance):
    profile = tarnfit.profile(**points(distance=distance))
    assert profile.distance.dtype == np.float32
    assert profile.distance.tolist() == [0.0, 500.0, 1000.0]


ROUNDING = [
    # (value given, single-precision value taken)
    (0.1, float(np.float32(0.1))),
    (1 + 2.0**-24, 1.0),  # halfway: to even
    (1 + 3 * 2.0**-24, 1 + 2.0**-22),  # halfway: to even, upward
    (1 + 2.0**-24 + 2.0**-52, 1 + 2.0**-23),  # above halfway
    (-(1 + 2.0**-24 + 2.0**-52), -(1 + 2.0**-23)),
    (FLT_MAX, FLT_MAX),
    (float.fromhex("0x1.fffffefffffffp127"), FLT_MAX),  # just below halfway to 2**128
    (1e-45, float(np.float32(1e-45))),  # subnormal kept, as tarnfit reads 1e-45
    (1e-50, 0.0),  # below every subnormal: zero, as tarnfit reads 1e-50
]


@pytest.mark.parametrize("given,taken", ROUNDING)
def test_values_are_rounded_to_nearest_single_ties_to_even(given, taken):
    profile = tarnfit.profile(**points(height=[given, 1.0, 2.0]))
    assert profile.height[0] == taken
    assert np.float32(profile.height[0]).tobytes() == np.float32(taken).tobytes()


def test_start_values_and_title_come_back_as_taken():
    profile = tarnfit.profile(**points(relief=np.float32(150.5), axmax=2000), title="Kegel Süd")
    assert (profile.relief, profile.axmax, profile.title) == (150.5, 2000.0, "Kegel Süd")
    assert (type(profile.relief), type(profile.axmax)) == (float, float)


BAD = [
    ("NaN height", dict(height=[150.0, float("nan"), 110.0]), r"^height\[1\] is not a number \(NaN\)$"),
    ("NaN in float32 array", dict(height=np.array([150, 140, np.nan], dtype=np.float32)), r"^height\[2\] is not a number"),
    ("infinite distance", dict(distance=[0.0, 500.0, float("-inf")]), r"^distance\[2\] is infinite$"),
    ("halfway to infinity", dict(distance=[0.0, HALFWAY_TO_INFINITY, 1.0]),
     r"^distance\[1\] = 3\.4028235677973366e\+38 is beyond the range of single precision$"),
    ("huge int", dict(distance=[0, 10**400, 1]), r"^distance\[1\] is beyond the range of single precision$"),
    ("strings", dict(distance=["0", "500", "1000"]), r"^distance holds text, not numbers$"),
    ("a number among strings", dict(height=[150.0, "140", 110.0]), r"^height holds text, not numbers$"),
    ("one str", dict(distance="0 500 1000"), r"^distance must be a sequence of numbers, not str$"),
    ("bytes", dict(distance=b"\x00\x01\x02"), r"^distance must be a sequence of numbers, not bytes$"),
    ("one number", dict(distance=5.0), r"^distance must be a sequence of numbers, not float$"),
    ("None among numbers", dict(height=[150.0, None, 110.0]), r"^height\[1\] is None \(NoneType\), not a number$"),
    ("text among Decimals", dict(height=[decimal.Decimal(1), "2", decimal.Decimal(3)]), r"^height\[1\] is the text '2', not a number$"),
    ("pandas NA", dict(height=pd.array([150, None, 110], dtype="Int64")), r"^height\[1\] is <NA> \(NAType\), not a number$"),
    ("booleans", dict(height=[True, False, True]), r"^height holds booleans, not numbers$"),
    ("complex", dict(height=np.array([1j, 2, 3])), r"^height holds complex128 values, not real numbers$"),
    ("two-dimensional", dict(distance=np.zeros((3, 2))), r"^distance must be one-dimensional \(it has shape \(3, 2\)\)$"),
    ("ragged", dict(distance=[[0.0, 1.0], [2.0]]), r"^distance is not a sequence of numbers: "),
    ("unequal lengths", dict(height=[150.0, 140.0]), r"^distance and height differ in length \(3 and 2 values\)$"),
    ("empty", dict(distance=[], height=np.array([])), r"^the profile has no points \(distance and height are empty\)$"),
    ("zero relief", dict(relief=0.0), r"^relief must be above zero \(it is 0\)$"),
    ("negative axmax", dict(axmax=-2000), r"^axmax must be above zero \(it is -2000\)$"),
    ("relief rounding to zero", dict(relief=1e-50), r"^relief must be above zero \(it is 0\)$"),
    ("NaN relief", dict(relief=float("nan")), r"^relief is not a number \(NaN\)$"),
    ("infinite axmax", dict(axmax=float("inf")), r"^axmax is infinite$"),
    ("axmax beyond single", dict(axmax=1e39), r"^axmax = 1e\+39 is beyond the range of single precision$"),
    ("relief as text", dict(relief="150"), r"^relief is the text '150', not a number$"),
    ("relief as boolean", dict(relief=True), r"^relief is a boolean, not a number$"),
    ("relief as list", dict(relief=[150.0]), r"^relief must be one number, not list$"),
    ("axmax None", dict(axmax=None), r"^axmax is None \(NoneType\), not a number$"),
]


@pytest.mark.parametrize("changes,message", [case[1:] for case in BAD], ids=[case[0] for case in BAD])
def test_bad_input_raises_value_error_naming_what_is_wrong(changes, message):
    with pytest.raises(ValueError, match=message):
        tarnfit.profile(**points(**changes))


@pytest.mark.parametrize("title,message", [(7, r"^title must be a str, not int$"),
                                           (b"cone", r"^title must be a str, not bytes$"),
                                           ("two\nlines", r"^title must be one line")])
def test_bad_title_raises_value_error(title, message):
    with pytest.raises(ValueError, match=message):
        tarnfit.profile(**points(), title=title)
