"""The release check finds each kind of disagreement in a copy of the real files."""

import os
import re
import shutil
import stat
from pathlib import Path

import pytest

import check_release

SOURCE = Path(__file__).resolve().parents[2]
RELEASE_FILES = ("CITATION.cff", "LICENSE", "packaging/changelog", "packaging/copyright")


def cmake_version():
    match = re.search(r"^project\(tarnfit VERSION (\S+)", (SOURCE / "CMakeLists.txt").read_text(), re.MULTILINE)
    return match.group(1)


@pytest.fixture
def tree(tmp_path):
    for name in RELEASE_FILES:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(SOURCE / name, tmp_path / name)
    return tmp_path


def replace_once(path, old, new, count=1):
    text = path.read_text()
    assert old in text, f"{old!r} is not in {path.name}"
    path.write_text(text.replace(old, new, count))


def test_the_real_files_agree(tree):
    assert check_release.release_problems(str(tree), cmake_version()) == []


def test_another_cmake_version_is_caught_in_both_files(tree):
    problems = check_release.release_problems(str(tree), "99.0.0")
    assert any("changelog: the top entry is version" in p for p in problems)
    assert any("CITATION.cff: version is" in p for p in problems)


def top_changelog_version(tree):
    return (tree / "packaging/changelog").read_text().split("(", 1)[1].split(")", 1)[0]


# (file, text in it, replacement, what the check must say)
BROKEN = [
    ("CITATION.cff", "message:", "note:", "lacks the required key message"),
    ("CITATION.cff", "cff-version: 1.2.0", "cff-version: 1.1.0", "cff-version is 1.1.0"),
    ("CITATION.cff", "authors:\n  - name:", "authors: []\nformer:\n  - name:", "authors must be a list"),
    ("CITATION.cff", "  - name: \"The tarnfit developers\"", "  - affiliation: x", "each with a name"),
    ("CITATION.cff", 'title: "', 'title: ["', "not valid YAML"),
    ("CITATION.cff", "license: BSD-3-Clause", "license: MIT", "license is MIT"),
    ("CITATION.cff", "date-released: ", "date-released: 1999-01-01\nx-old-date: ", "date-released is 1999-01-01"),
    ("packaging/changelog", " +0000\n", "\n", "not in Debian's changelog format"),
    ("packaging/changelog", "  * ", "* ", "not in Debian's changelog format"),
    ("packaging/copyright", "Format: ", "Formats: ", "lacks Format"),
    ("packaging/copyright", "License: BSD-3-Clause\n\n", "License: other\n\n", "does not name BSD-3-Clause"),
    ("packaging/copyright", "Copyright: 2026 The", "Copyright: 2025 The", "the copyright of * is not"),
    ("packaging/copyright", "Copyright: 2026", "Copyrights: 2026", "lacks Copyright or License"),
    ("packaging/copyright", "\nLicense: BSD-3-Clause\n Redistribution", "\nComment:\n Redistribution",
     "the licence BSD-3-Clause of * has no text"),
    ("packaging/copyright", "without specific prior", "without prior", "text of BSD-3-Clause differs"),
    ("packaging/copyright", "\n .\n 2.", "\n\n 2.", "a continuation line with no field"),
    ("LICENSE", "Copyright (c) 2026, ", "(c) 2026 ", "is not 'Copyright (c) YEARS, HOLDER'"),
    ("LICENSE", "MERCHANTABILITY", "MERCHANTIBILITY", "text of BSD-3-Clause differs"),
]


@pytest.mark.parametrize("name, old, new, message", BROKEN, ids=[f"{c[0]}: {c[3]}" for c in BROKEN])
def test_each_disagreement_is_reported(tree, name, old, new, message):
    replace_once(tree / name, old, new)
    problems = check_release.release_problems(str(tree), cmake_version())
    assert any(message in p for p in problems), problems


def test_a_top_changelog_entry_older_than_the_one_below_is_reported(tree):
    old_top = top_changelog_version(tree)
    replace_once(tree / "packaging/changelog", f"tarnfit ({old_top})", "tarnfit (0.1.0)")
    replace_once(tree / "CITATION.cff", f'version: "{old_top}"', 'version: "0.1.0"')
    problems = check_release.release_problems(str(tree), "0.1.0")
    assert len(problems) == 1 and "is not above" in problems[0], problems


def fake_program(directory, name, script):
    path = directory / name
    path.write_text("#!/bin/sh\n" + script + "\n")
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return str(path)


# (program name, its script, whether "NAME 2.0.0" is the answer)
PROGRAMS = [
    ("tarnfit", 'echo "tarnfit 2.0.0"', True),
    ("tarnfit-batch", '[ "$1" = --version ] && echo "tarnfit-batch 2.0.0"', True),
    ("tarnfit", 'echo "tarnfit 1.9.0"', False),
    ("tarnfit", 'echo "tarnfit-plot 2.0.0"', False),
    ("tarnfit", 'echo "tarnfit 2.0.0"; exit 2', False),
    ("tarnfit", 'printf "tarnfit 2.0.0"', False),
    ("tarnfit", 'echo "tarnfit version 2.0.0"', False),
]


@pytest.mark.parametrize("name, script, agrees", PROGRAMS)
def test_a_programs_version_line_must_be_its_name_and_the_version(tmp_path, name, script, agrees):
    problems = check_release.program_problems(fake_program(tmp_path, name, script), "2.0.0")
    assert (problems == []) == agrees, problems


def test_a_missing_program_is_reported(tmp_path):
    problems = check_release.program_problems(str(tmp_path / "tarnfit"), "2.0.0")
    assert len(problems) == 1 and problems[0].startswith("tarnfit --version:")


def test_the_command_exits_1_on_a_disagreement_and_0_otherwise(tree, capsys):
    assert check_release.main(["--version", cmake_version(), "--source", str(tree)]) == 0
    assert check_release.main(["--version", "0.0.1", "--source", str(tree)]) == 1
    assert "CMake project version is 0.0.1" in capsys.readouterr().out
