"""The README's Python section: its example runs as shown, and it names the
fields that a Result has."""

import contextlib
import io
import os
import re

import pytest

import tarnfit
from conftest import assert_same_row, batch_table


@pytest.fixture
def section(source_dir):
    readme = (source_dir / "README.md").read_text()
    return readme[readme.index("## Python: import tarnfit"):]


def test_the_example_gives_the_batch_table_of_the_cone_field(section, source_dir):
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    assert len(code.strip().splitlines()) <= 10
    printed = io.StringIO()
    cwd = os.getcwd()
    os.chdir(source_dir)
    try:
        with contextlib.redirect_stdout(printed):
            namespace = {}
            exec(compile(code, "README.md", "exec"), namespace)
    finally:
        os.chdir(cwd)
    cells = batch_table("--profile-column", "cone", "examples/cone-field.csv", cwd=source_dir)
    assert len(namespace["results"]) == len(cells) == 10
    for result, row in zip(namespace["results"], cells):
        # tarnfit-batch skips and counts the points without a value, which
        # the example's dropna() left out.
        assert_same_row(result, row, skip={"base", "source", "line", "skipped", "flags"})
        flags = set(filter(None, row["flags"].split(";"))) - {"points_skipped"}
        assert set(filter(None, result.flags.split(";"))) == flags
    assert printed.getvalue().splitlines()[0].split() == ["profile", "search_expo", "expo", "expo_se", "scale",
                                                          "scale_se", "misfit"]
    assert len(printed.getvalue().splitlines()) == 11


def test_it_names_every_field_of_a_result(section):
    start = section.index("A `Result` holds")
    paragraph = section[start:section.index("`residuals` is", start)]
    named = set(re.findall(r"`(\w+)`", paragraph))
    fields = {field for field in tarnfit.Result.__dataclass_fields__}
    assert fields - {"residuals"} <= named
    assert named - fields <= {"Result", "None", "tarnfit", "name", "fit", "expo_at_limit"}
