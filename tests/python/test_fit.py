"""tarnfit.fit: the program's search on a profile in memory, and the
refinement of its result."""

import math
import pickle
import re

import numpy as np
import pandas as pd
import pytest

import tarnfit
from conftest import hill, recorded_runs

RUNS = [run for run in recorded_runs() if tarnfit.read_inp(run[1].read_bytes()).distance.size > 0]


def listing_values(listing, console):
    """The search's outcome as the program writes it: code, message, the
    FUNCTION VALUE text, the EXPO and SCALE texts and the last NPASS."""
    code, message, misfit = re.search(r"RETURN VALUE:\s*(-?\d+)\s+(.*?)\s+FUNCTION VALUE:\s*(\S+)", listing).groups()
    expo = re.findall(r"EXPO    =\s+(\S+)", listing)[-1]
    scale = re.findall(r"SCALE   =\s+(\S+)", listing)[-1]
    npass = re.findall(r"NPASS=\s*(\d+)", console)[-1]
    return int(code), message, misfit, expo, scale, int(npass)


@pytest.mark.parametrize("name,inp,outputs", RUNS, ids=[run[0] for run in RUNS])
def test_search_is_the_programs_run_of_the_same_profile(name, inp, outputs):
    result = tarnfit.fit(**tarnfit.read_inp(inp.read_bytes())._asdict(), refine=False)
    code, message, misfit, expo, scale, npass = listing_values(
        (outputs / "tarnfit.lst").read_text(), (outputs / "console.txt").read_text())
    assert (result.search_code, result.search_message, result.search_evaluations) == (code, message, npass)
    assert f"{result.search_misfit:.5f}" == misfit
    assert (f"{result.search_expo:.5f}", f"{result.search_scale:.5f}") == (expo, scale)
    # Single-precision values, as the program holds them.
    for value in (result.search_misfit, result.search_expo, result.search_scale):
        assert float(np.float32(value)) == value


def test_search_of_arrays_is_the_run_of_their_tarnfit_inp():
    # The same profile through the program's reader and through numbers.
    distance, height = hill(1.7, 1300.0, noise=0.01, points=40)
    inp = "Noisy hill\n150\n2000\nheading\n" + "".join(f"{d!r} {h!r}\n" for d, h in zip(distance.tolist(), height.tolist()))
    listing, console = tarnfit.run(inp)
    result = tarnfit.fit(distance, height, 150, 2000, title="Noisy hill", refine=False)
    code, message, misfit, expo, scale, npass = listing_values(listing, console)
    assert (result.search_code, result.search_message, result.search_evaluations) == (code, message, npass)
    assert (f"{result.search_expo:.5f}", f"{result.search_scale:.5f}") == (expo, scale)


def misfit_at(distance, height, relief, axmax, expo, scale):
    """The misfit in double precision at these parameters."""
    x = np.asarray(distance, dtype=np.float64)
    shape = (1 - (x / axmax) ** expo) / (1 + (x / scale) ** expo)
    return 1000 * np.mean((np.asarray(height, dtype=np.float64) / relief - shape) ** 2)


def search_point_misfit(distance, height, result):
    return misfit_at(distance, height, result.relief, result.axmax, result.search_expo, result.search_scale)


KNOWN_SHAPES = [
    # (EXPO, SCALE, RELIEF, AXMAX, points): noise-free profiles
    (2.0, 2000.0, 150.0, 2000.0, 25),
    (1.3, 900.0, 240.0, 600.0, 30),
    (3.4, 1500.0, 18.0, 1500.0, 60),
    (2.6, 4.5, 310.0, 6.0, 15),
]


@pytest.mark.parametrize("expo,scale,relief,axmax,points", KNOWN_SHAPES)
def test_refinement_finds_the_shape_that_made_a_noise_free_profile(expo, scale, relief, axmax, points):
    distance, height = hill(expo, scale, relief, axmax, points)
    result = tarnfit.fit(distance, height, relief, axmax)
    assert result.expo == pytest.approx(expo, rel=1e-4)
    assert result.scale == pytest.approx(scale, rel=1e-3)
    assert result.misfit <= search_point_misfit(distance, height, result)
    assert result.misfit < 1e-6
    assert result.expo_se is not None and result.expo_se < 1e-3 * expo


def test_residuals_are_those_of_the_reported_misfit():
    distance, height = hill(1.8, 1100.0, noise=0.02, points=50, seed=7)
    refined = tarnfit.fit(distance, height, 150.0, 2000.0)
    assert refined.residuals.dtype == np.float64 and refined.residuals.shape == (50,)
    assert 1000 * np.mean(refined.residuals**2) == pytest.approx(refined.misfit, rel=1e-12)
    assert refined.misfit <= search_point_misfit(distance, height, refined)
    assert refined.expo_se > 0 and refined.scale_se > 0 and -1 <= refined.expo_scale_corr <= 1
    searched = tarnfit.fit(distance, height, 150.0, 2000.0, refine=False)
    assert 1000 * np.mean(searched.residuals**2) == pytest.approx(search_point_misfit(distance, height, searched), rel=1e-12)
    assert 1000 * np.mean(searched.residuals**2) == pytest.approx(searched.search_misfit, rel=1e-5)
    assert all(getattr(searched, name) is None for name in ("misfit", "expo", "scale", "expo_se", "scale_se", "expo_scale_corr"))


def test_without_refinement_the_search_fields_are_the_same_and_the_refined_ones_empty():
    distance, height = hill(1.6, 900.0, noise=0.03, points=35, seed=3)
    refined = tarnfit.fit(distance, height, 150.0, 2000.0).to_dict()
    searched = tarnfit.fit(distance, height, 150.0, 2000.0, refine=False).to_dict()
    refined_columns = {"misfit", "expo", "scale", "expo_se", "scale_se", "expo_scale_corr", "refined_relief",
                       "refined_axmax", "relief_se", "axmax_se", "rmse", "expo_ci_low", "expo_ci_high",
                       "scale_ci_low", "scale_ci_high"}
    assert {k: v for k, v in searched.items() if k not in refined_columns | {"flags"}} == \
        {k: v for k, v in refined.items() if k not in refined_columns | {"flags"}}
    assert all(searched[column] is None for column in refined_columns)


FLAGGED = [
    # (what, profile changes, flag expected)
    ("heights above RELIEF", dict(relief=100.0), "height_above_relief"),
    ("distances beyond AXMAX", dict(axmax=1500.0), "distance_beyond_axmax"),
    ("a distance below zero", dict(shift=-10.0), "distance_below_zero"),
    ("EXPO at its upper limit", dict(expo=30.0), "expo_at_limit"),
]


@pytest.mark.parametrize("changes,flag", [case[1:] for case in FLAGGED], ids=[case[0] for case in FLAGGED])
def test_flags_name_what_to_look_at(changes, flag):
    distance, height = hill(changes.pop("expo", 2.0), 2000.0, points=30)
    distance = distance + np.float32(changes.pop("shift", 0.0))
    arguments = dict(relief=150.0, axmax=2000.0) | changes
    assert flag in tarnfit.fit(distance, height, **arguments).flags.split(";")


def test_two_points_are_searched_and_flagged_as_too_few_to_refine():
    result = tarnfit.fit([0.0, 1000.0], [150.0, 0.0], 150.0, 1000.0)
    assert result.search_code == 2 and result.misfit is None
    assert result.flags == "error: only 2 points: a fit takes at least 3"


def test_a_clean_fit_has_no_flags():
    # RELIEF at the highest height: none above it, and the shape's own.
    distance, height = hill(2.0, 2000.0, noise=0.01, points=30)
    assert tarnfit.fit(distance, height, float(height.max()), 2000.0).flags == ""


def test_free_relief_and_axmax_fit_them_in_the_refinement_only():
    # Heights of a hill 10% higher than the start value given.
    distance, height = hill(2.2, 1800.0, relief=165.0, points=30)
    held = tarnfit.fit(distance, height, 150.0, 2000.0)
    freed = tarnfit.fit(distance, height, 150.0, 2000.0, free=("relief", "axmax"))
    assert freed.misfit < held.misfit
    assert freed.to_dict()["search_expo"] == held.to_dict()["search_expo"]
    assert tarnfit.fit(distance, height, 150.0, 2000.0, free="relief, AXMAX").to_dict() == freed.to_dict()


@pytest.mark.parametrize("free", ["expo", ("relief", "scale"), [None]])
def test_free_names_only_relief_and_axmax(free):
    distance, height = hill(2.0, 2000.0)
    with pytest.raises(ValueError, match=r"^free: .* is not a parameter that the refinement can free \(relief, axmax\)$"):
        tarnfit.fit(distance, height, 150.0, 2000.0, free=free)


def test_result_fields_are_the_batch_tables_columns_as_plain_values():
    distance, height = hill(2.0, 2500.0, noise=0.01)
    result = tarnfit.fit(distance, height, 150.0, 2000.0, title="Cone A", name="A")
    row = result.to_dict()
    assert list(row) == tarnfit._core.column_names()
    assert [f for f in tarnfit.Result.__dataclass_fields__ if f != "residuals"] == list(row)
    assert all(value is None or type(value) in (str, int, float) for value in row.values())
    assert (row["profile"], row["title"], row["points"], row["base"], row["source"], row["line"]) == ("A", "Cone A", 25, None, "", None)
    table = pd.DataFrame([row, row])
    assert table.shape == (2, len(row)) and table["title"].tolist() == ["Cone A", "Cone A"]


def test_result_survives_pickling_for_process_pools():
    distance, height = hill(2.0, 2500.0, noise=0.01)
    result = tarnfit.fit(distance, height, 150.0, 2000.0)
    copy = pickle.loads(pickle.dumps(result))
    assert copy.to_dict() == result.to_dict()
    assert copy.residuals.tobytes() == result.residuals.tobytes()


def test_a_masked_array_without_masked_values_is_its_data():
    plain = tarnfit.fit([0.0, 500.0, 1000.0], [150.0, 140.0, 110.0], 150.0, 1000.0)
    masked = tarnfit.fit(np.ma.masked_array([0.0, 500.0, 1000.0], mask=False),
                         np.ma.masked_array([150.0, 140.0, 110.0]), 150.0, 1000.0)
    assert masked.to_dict() == plain.to_dict()


def test_a_failed_refinement_is_a_flag_and_nothing_on_standard_error(capfd):
    # A distance below zero: no refinement can be made; it says why in the
    # flag, with nothing on standard error.
    result = tarnfit.fit([-10.0, 500.0, 1000.0], [150.0, 140.0, 110.0], 150.0, 1000.0)
    assert any(flag.startswith("refine_failed") for flag in result.flags.split(";"))
    assert capfd.readouterr().err == ""


def test_nan_misfit_flows_through_as_the_program_lets_it():
    # Negative distances: the model's power of a negative base is not a
    # number at every point, so is every misfit; the run still ends.
    result = tarnfit.fit([-1.0, -2.0, -3.0], [1.0, 2.0, 3.0], 3.0, 5.0)
    assert math.isnan(result.search_misfit)
    assert result.search_code in (2, -2, 1, 0, -1)


@pytest.mark.parametrize("options,message", [
    (dict(search="fast"), r"^search must be \"exact\" or \"none\", not 'fast'$"),
    (dict(search="none", refine=False), r"^search=\"none\" leaves only the refinement: it needs refine=True$"),
])
def test_search_is_exact_or_none_with_the_refinement(options, message):
    arguments = ([0.0, 500.0, 1000.0], [150.0, 140.0, 110.0], 150.0, 1000.0)
    with pytest.raises(tarnfit.InputError, match=message):
        tarnfit.fit(*arguments, **options)
    with pytest.raises(tarnfit.InputError, match=message):
        tarnfit.fit_many([arguments], threads=1, **options)
    points = dict(profile=["a"] * 3, distance=arguments[0], elevation=arguments[1])
    with pytest.raises(tarnfit.InputError, match=message):
        tarnfit.fit_table(points, **options)


@pytest.mark.parametrize("changes,message", [
    (dict(height=[150.0, float("nan"), 110.0]), r"^height\[1\] is not a number \(NaN\)$"),
    (dict(distance=["0", "1", "2"]), r"^distance holds text, not numbers$"),
    (dict(height=[1.0, 2.0]), r"^distance and height differ in length"),
    (dict(distance=[], height=[]), r"^the profile has no points"),
    (dict(relief=-5.0), r"^relief must be above zero"),
    (dict(axmax=0), r"^axmax must be above zero"),
    # A masked value is a point without data, which the fit cannot take silently.
    (dict(height=np.ma.masked_array([150.0, 140.0, 110.0], mask=[False, True, False])),
     r"^height is a masked array with masked values"),
])
def test_bad_input_raises_value_error(changes, message):
    arguments = dict(distance=[0.0, 500.0, 1000.0], height=[150.0, 140.0, 110.0], relief=150.0, axmax=1000.0)
    arguments.update(changes)
    with pytest.raises(ValueError, match=message):
        tarnfit.fit(**arguments)


def test_flags_of_fits_that_say_little_are_the_batch_words():
    # Measured from the foot: the summit is the last point, the heights rise.
    rising = tarnfit.fit([0, 250, 500, 750, 1000], [0, 40, 80, 110, 120], 120.0, 1000.0)
    assert {"summit_off_centre", "rising"} <= set(rising.flags.split(";"))
    # Every height the same: an error row, not a fit.
    flat = tarnfit.fit([0, 1, 2, 3], [5, 5, 5, 5], 5.0, 3.0)
    assert flat.flags.startswith("error: flat profile") and flat.misfit is None and flat.search_code is None


def test_intervals_t_and_profile_are_the_batch_columns():
    distance, height = hill(1.8, 1100.0, noise=0.02, points=20, seed=7)
    t = tarnfit.fit(distance, height, 150.0, 2000.0)
    profile = tarnfit.fit(distance, height, 150.0, 2000.0, intervals="profile")
    for r in (t, profile):
        assert r.expo_ci_low < r.expo < r.expo_ci_high and r.scale_ci_low < r.scale < r.scale_ci_high
    # The same minimum; the profile interval of the curved valley is not the symmetric t one.
    assert profile.misfit == t.misfit and profile.expo_ci_high != t.expo_ci_high
    assert t.rmse == pytest.approx(t.relief * (t.misfit / 1000.0) ** 0.5, rel=1e-12)
    with pytest.raises(ValueError, match="intervals"):
        tarnfit.fit(distance, height, 150.0, 2000.0, intervals="bootstrap")
