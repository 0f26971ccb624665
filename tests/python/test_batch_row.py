"""tarnfit.fit and fit_many give tarnfit-batch's row for the same profile:
the built program's table, cell for cell."""

import numpy as np
import pandas as pd
import pytest

import tarnfit
from conftest import assert_same_row, batch_table, hill, recorded_runs

INPUTS = [run[:2] for run in recorded_runs() if tarnfit.read_inp(run[1].read_bytes()).distance.size > 0]


@pytest.mark.parametrize("free,search", [("", "exact"), ("relief,axmax", "exact"), ("", "none"),
                                         ("relief,axmax", "none")])
def test_fit_of_each_tarnfit_inp_is_its_batch_row(free, search, tmp_path):
    names = []
    for name, inp in INPUTS:
        names.append(name.replace("/", "-") + ".inp")
        (tmp_path / names[-1]).write_bytes(inp.read_bytes())
    # Too few points for the refinement: a row of the search with its reason.
    names.append("two-points.inp")
    (tmp_path / names[-1]).write_text("Two points\n150\n1000\nheading\n0 150\n1000 0\n")
    # Status 2: a row with an error (the two points).
    cells = batch_table(*(["--free", free] if free else []), "--search", search, "-j", "3", *names, cwd=tmp_path,
                        status=2)
    assert len(cells) == len(names)
    for file_name, row in zip(names, cells):
        profile = tarnfit.read_inp((tmp_path / file_name).read_bytes())
        result = tarnfit.fit(**profile._asdict(), free=free, search=search, name=file_name)
        assert_same_row(result, row, skip={"source"})
        if search == "none":
            assert result.search_code is None and result.search_misfit_double is None


@pytest.mark.parametrize("search", ["exact", "none"])
def test_fit_many_of_an_exports_profiles_is_the_batch_table(search, tmp_path):
    # Three cones as absolute elevations in one export, grouped by a column;
    # tarnfit-batch's default base (the lowest elevation) and start values
    # (the highest height, the largest distance) made the same way here.
    rows = []
    for cone, (expo, scale) in enumerate([(1.5, 800.0), (2.4, 1500.0), (3.0, 600.0)]):
        distance, height = hill(expo, scale, relief=80.0 + 20 * cone, axmax=900.0, points=24, noise=0.02, seed=cone)
        rows += [(f"cone {cone}", float(d), 1250.5 + float(h)) for d, h in zip(distance, height)]
    pd.DataFrame(rows, columns=["cone", "distance", "elevation"]).to_csv(tmp_path / "field.csv", index=False)
    cells = batch_table("--profile-column", "cone", "--search", search, "field.csv", cwd=tmp_path)

    points = pd.read_csv(tmp_path / "field.csv", float_precision="round_trip")
    profiles = []
    for cone, p in points.groupby("cone", sort=False):
        height = (p.elevation - p.elevation.min()).to_numpy().astype(np.float32)
        distance = p.distance.to_numpy().astype(np.float32)
        profiles.append(dict(distance=distance, height=height, relief=height.max(), axmax=distance.max(), title=cone,
                             name=cone))
    results = tarnfit.fit_many(profiles, threads=2, search=search)
    assert len(results) == len(cells) == 3
    for result, row in zip(results, cells):
        assert_same_row(result, row, skip={"base", "source", "line"})
        assert float(row["base"]) == points.elevation[points.cone == row["profile"]].min()
