"""tarnfit.fit_table fits a long table as tarnfit-batch fits the same points
read from a CSV file: the program's rows, cell for cell, for the example
profiles, with its options and its error rows."""

import functools
import pickle

import numpy as np
import pandas as pd
import pytest

import tarnfit
from conftest import SOURCE_DIR, assert_same_table, batch_table, hill_field_profiles


def test_the_example_profiles_are_the_batch_rows(tmp_path):
    hills = hill_field_profiles(tmp_path)
    points = pd.read_csv(hills, float_precision="round_trip")
    assert_same_table(tarnfit.fit_table(points, threads=3), batch_table("--profile-column", "profile", hills,
                                                                         cwd=tmp_path))
    # The cone field: cells without a value (skipped points), another column name.
    cones = SOURCE_DIR / "examples/cone-field.csv"
    table = tarnfit.fit_table(pd.read_csv(cones, float_precision="round_trip"), profile="cone")
    assert_same_table(table, batch_table("--profile-column", "cone", cones, cwd=tmp_path))
    assert table.skipped.sum() > 0


@pytest.mark.parametrize("options, arguments", [
    (dict(base="last"), ["--base", "last"]),
    (dict(base=240.5, relief=95.0, axmax=500.0), ["--base", "240.5", "--relief", "95", "--axmax", "500"]),
    (dict(free="relief,axmax"), ["--free", "relief,axmax"]),
    (dict(search="none"), ["--search", "none"]),
])
def test_the_options_are_the_programs(options, arguments, tmp_path):
    hills = hill_field_profiles(tmp_path)
    points = pd.read_csv(hills, float_precision="round_trip")
    assert_same_table(tarnfit.fit_table(points, **options),
                      batch_table(*arguments, "--profile-column", "profile", hills, cwd=tmp_path))


def test_arrays_and_profiles_whose_rows_are_not_together(tmp_path):
    points = pd.read_csv(hill_field_profiles(tmp_path), float_precision="round_trip")
    whole = tarnfit.fit_table(points)
    shuffled = points.sample(frac=1.0, random_state=3)
    # The rows of each profile in their order, the profiles in the order of their first rows.
    regrouped = shuffled.sort_values(["profile"], kind="stable").reset_index(drop=True)
    order = list(dict.fromkeys(shuffled.profile))
    by_first_row = regrouped.set_index("profile").loc[order].reset_index()
    mixed = by_first_row.iloc[np.argsort(np.arange(len(by_first_row)) % 5, kind="stable")]
    from_arrays = tarnfit.fit_table(profile=mixed.profile.to_numpy(), distance=mixed.distance.to_list(),
                                    height=mixed.elevation.to_numpy())
    expected = whole.set_index("profile").loc[order].reset_index()
    pd.testing.assert_frame_equal(from_arrays, expected)


def test_errors_raise_naming_the_profile_or_become_its_row(tmp_path):
    table = pd.DataFrame({
        "profile": ["good"] * 4 + ["two points"] * 2 + ["far"] * 3,
        "distance": [0, 10, 20, 30, 0, 10, 0, 1e39, 20],
        "elevation": [110, 108, 104, 100, 5, 1, 7, 6, 5],
    })
    # A profile that cannot be made raises before any fit; one that cannot be fitted after the fits.
    with pytest.raises(ValueError, match="^profile far: point 2: the distance is beyond the range of single"):
        tarnfit.fit_table(table)
    with pytest.raises(ValueError, match="^profile two points: only 2 points: a fit takes at least 3$"):
        tarnfit.fit_table(table[table.profile != "far"])
    rows = tarnfit.fit_table(table, errors="row")
    table.to_csv(tmp_path / "bad.csv", index=False)
    cells = batch_table("--profile-column", "profile", "bad.csv", cwd=tmp_path, status=2)
    assert_same_table(rows, cells, skip={"flags"})
    assert list(rows.profile) == ["good", "two points", "far"]
    # The program names the file's line, the table the profile's point.
    assert rows["flags"][0] == cells[0]["flags"] and rows["flags"][1] == cells[1]["flags"]
    assert rows["flags"][1].startswith("error: only 2 points")
    assert cells[2]["flags"] == "error: bad.csv: line 9: the distance 1e+39 is beyond the range of single precision"
    assert rows["flags"][2] == "error: far: point 2: the distance is beyond the range of single precision"
    for wrong, message in [(dict(errors="skip"), "errors must be"), (dict(relief=-1.0), "relief: -1.0"),
                           (dict(base="middle"), "base: \"middle\""), (dict(height="z"), "no column 'z'"),
                           (dict(threads=0), "threads must be")]:
        with pytest.raises(ValueError, match=message):
            tarnfit.fit_table(table, **wrong)


def test_options_and_results_pickle(tmp_path):
    points = pd.read_csv(hill_field_profiles(tmp_path), float_precision="round_trip")
    fit = pickle.loads(pickle.dumps(functools.partial(tarnfit.fit_table, base="last", errors="row", threads=1)))
    table = fit(points)
    pd.testing.assert_frame_equal(pickle.loads(pickle.dumps(table)), table)
    result = tarnfit.fit(points.distance[:45], points.elevation[:45] - 250.0, 90.0, 440.0, name="H1")
    again = pickle.loads(pickle.dumps(result))
    assert again == result and again.residuals.tobytes() == result.residuals.tobytes()
