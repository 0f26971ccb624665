"""examples/hill-inventory.py, the README's study from Python, against the
programs' own study on the example hill field: the fits bit for bit
tarnfit-batch's rows, each hill's summary that of tarnfit-batch --summary, and
its GeoPackage a point layer at the centres."""

import math
import os
import pathlib
import subprocess
import sys

import pandas as pd
import pytest

from conftest import SOURCE_DIR, program


@pytest.fixture(scope="module")
def study(tmp_path_factory):
    """The script's outputs and tarnfit-batch's rows and summary of its lines."""
    hills_binary = program("TARNFIT_HILLS_BINARY")
    batch_binary = program("TARNFIT_BATCH_BINARY")
    work = tmp_path_factory.mktemp("study")
    out = work / "inventory"
    done = subprocess.run(
        [sys.executable, SOURCE_DIR / "examples/hill-inventory.py", SOURCE_DIR / "examples/hill-field/field-utm.tif",
         out, "--programs", pathlib.Path(hills_binary).parent],
        capture_output=True, text=True, timeout=300, env=dict(os.environ),
    )
    assert done.returncode == 0, done.stderr
    subprocess.run(
        [batch_binary, "--profile-column", "profile", out / "lines.csv", "-o", work / "rows.csv",
         "--summary", work / "summary.csv"],
        check=True, timeout=300,
    )
    read = dict(float_precision="round_trip", keep_default_na=False, na_values=[""])
    return {
        "out": out,
        "printed": done.stdout,
        "fits": pd.read_csv(out / "fits.csv", **read),
        "hills": pd.read_csv(out / "hills.csv", **read),
        "rows": pd.read_csv(work / "rows.csv", **read),
        "summary": pd.read_csv(work / "summary.csv", **read),
    }


def test_the_fits_are_tarnfit_batchs_rows(study):
    fits, rows = study["fits"], study["rows"]
    assert list(fits["profile"]) == list(rows["profile"])
    assert len(rows) == 8 * len(pd.read_csv(study["out"] / "summits.csv"))
    for column in ("base", "expo", "scale", "expo_se", "scale_se", "misfit"):
        pd.testing.assert_series_equal(fits[column], rows[column], check_exact=True, obj=column)  # NaN as NaN
    for column in ("search_expo", "search_scale"):  # single precision, written by pandas as doubles
        pd.testing.assert_series_equal(fits[column].astype("float32"), rows[column].astype("float32"),
                                       check_exact=True, obj=column)
    assert fits["flags"].fillna("").tolist() == rows["flags"].fillna("").tolist()


def test_each_hill_is_summarised_as_tarnfit_batch_summarises_it(study):
    hills, summary = study["hills"], study["summary"]
    assert hills["hill"].tolist() == summary["hill"].tolist()
    for column in ("profiles", "good_fits", "base", "radius", "x", "y", "crs"):
        assert hills[column].tolist() == summary[column].tolist(), column
    # The quartiles are interpolated by the same rule, numpy's rounding and
    # tarnfit-batch's apart in the last bits.
    for column in ("expo_median", "expo_iqr", "scale_median", "scale_iqr"):
        for ours, theirs in zip(hills[column], summary[column]):
            assert math.isclose(ours, theirs, rel_tol=1e-12, abs_tol=1e-12), column
    assert (summary["good_fits"] < summary["profiles"]).any()  # a flagged line is left out
    assert set(hills["crs"]) == {"EPSG:32633"}
    assert "expo_median" in study["printed"]


def test_the_layer_holds_each_hill_at_its_centre(study):
    from osgeo import ogr

    hills = study["hills"]
    source = ogr.Open(str(study["out"] / "hills.gpkg"))
    layer = source.GetLayerByName("hills")
    assert layer.GetFeatureCount() == len(hills)
    assert layer.GetSpatialRef().GetAuthorityCode(None) == "32633"
    for feature, hill in zip(layer, hills.itertuples()):
        assert feature.GetField("hill") == hill.hill
        assert feature.GetField("good_fits") == hill.good_fits
        assert feature.GetField("expo_median") == hill.expo_median
        point = feature.GetGeometryRef()
        assert (point.GetX(), point.GetY()) == (hill.x, hill.y)
