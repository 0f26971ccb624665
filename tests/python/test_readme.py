"""The README's Python section: its example runs as shown, and it names the
fields that a Result has."""

import contextlib
import io
import os
import re

import numpy as np
import pandas as pd
import pytest

import tarnfit

CONES = {  # cone: (EXPO, SCALE, RELIEF, AXMAX) of the shape that made it
    "A": (1.4, 700.0, 120.0, 500.0),
    "B": (2.3, 1200.0, 85.0, 650.0),
    "C": (3.1, 900.0, 40.0, 400.0),
}


@pytest.fixture
def section(source_dir):
    readme = (source_dir / "README.md").read_text()
    return readme[readme.index("## Python: import tarnfit"):]


def test_the_example_fits_a_field_of_cones_from_a_csv(section, tmp_path):
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    assert len(code.strip().splitlines()) <= 10
    rows = []
    for cone, (expo, scale, relief, axmax) in CONES.items():
        for x in np.linspace(0.0, axmax, 30):
            s = (1 - (x / axmax) ** expo) / (1 + (x / scale) ** expo)
            rows.append((cone, x, 1200.0 + relief * s))
    pd.DataFrame(rows, columns=["cone", "distance", "elevation"]).to_csv(tmp_path / "cones.csv", index=False)
    printed = io.StringIO()
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        with contextlib.redirect_stdout(printed):
            namespace = {}
            exec(compile(code, "README.md", "exec"), namespace)
    finally:
        os.chdir(cwd)
    table = namespace["table"]
    assert table["title"].tolist() == list(CONES)
    for (_, row), (expo, scale, _, _) in zip(table.iterrows(), CONES.values()):
        assert row["expo"] == pytest.approx(expo, rel=1e-4)
        assert row["scale"] == pytest.approx(scale, rel=1e-3)
    assert "expo_se" in printed.getvalue() and len(printed.getvalue().splitlines()) == 1 + len(CONES)


def test_it_names_every_field_of_a_result(section):
    start = section.index("A `Result` holds")
    paragraph = section[start:section.index("`residuals` is", start)]
    named = set(re.findall(r"`(\w+)`", paragraph))
    fields = {field for field in tarnfit.Result.__dataclass_fields__}
    assert fields - {"residuals"} <= named
    assert named - fields <= {"Result", "None", "tarnfit", "name", "fit", "expo_at_limit"}
