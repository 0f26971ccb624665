#!/usr/bin/env python3
"""Checks that the release's metadata agree with each other and with the build.

    check_release.py --version VERSION --source DIR [PROGRAM ...]

VERSION is the CMake project version, DIR the source tree. Checked there:

- CITATION.cff is valid YAML with the keys that the Citation File Format 1.2.0
  requires (cff-version, message, title, authors), the version VERSION, the
  licence of LICENSE and the release date of the changelog's top entry;
- packaging/changelog is in Debian's format (dpkg-parsechangelog reads it without
  a warning) and its top entry is VERSION, newer than the entry below it;
- packaging/copyright is in the machine-readable (DEP-5) form, each licence it
  names has its text, and the text of the BSD-3-Clause licence and the copyright
  holder are those of LICENSE;
- each PROGRAM prints "NAME VERSION" for --version (NAME its file name).

Prints one line for each disagreement and exits 1; exits 0 when all agree.
Needs Debian's python3-yaml and dpkg-dev.
"""

import argparse
import datetime
import email.utils
import os
import re
import subprocess
import sys

import yaml

LICENCE = "BSD-3-Clause"
CFF_VERSION = "1.2.0"
CFF_REQUIRED_KEYS = ("cff-version", "message", "title", "authors")
DEP5_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
# A program that does not answer --version within this time is taken as hanging.
PROGRAM_TIMEOUT_SECONDS = 30


def read(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


# ------------------------------------------------------------------ changelog

def run_parsechangelog(path, *options):
    return subprocess.run(["dpkg-parsechangelog", "-l", path, *options],
                          capture_output=True, text=True, check=False)


def changelog_problems(path, version):
    """Returns (problems, date of the top entry or None)."""
    parsed = run_parsechangelog(path, "--all", "--format", "rfc822")
    if parsed.returncode != 0 or parsed.stderr.strip():
        first = (parsed.stderr.strip() or "dpkg-parsechangelog failed").splitlines()[0]
        return [f"{path}: not in Debian's changelog format: {first}"], None
    versions = re.findall(r"^Version: (.+)$", parsed.stdout, re.MULTILINE)
    dates = re.findall(r"^Date: (.+)$", parsed.stdout, re.MULTILINE)
    if not versions or len(dates) != len(versions):
        return [f"{path}: has no complete entry"], None
    problems = []
    if versions[0] != version:
        problems.append(f"{path}: the top entry is version {versions[0]}, the CMake project version is {version}")
    if len(versions) > 1:
        newer = subprocess.run(["dpkg", "--compare-versions", versions[0], "gt", versions[1]], check=False)
        if newer.returncode != 0:
            problems.append(f"{path}: the top entry's version {versions[0]} is not above {versions[1]} below it")
    top_date = email.utils.parsedate_to_datetime(dates[0]).date()
    return problems, top_date


# ------------------------------------------------------------------ CITATION.cff

def citation_problems(path, version, release_date):
    try:
        citation = yaml.safe_load(read(path))
    except yaml.YAMLError as error:
        return [f"{path}: not valid YAML: {' '.join(str(error).split())}"]
    if not isinstance(citation, dict):
        return [f"{path}: not a YAML mapping of keys"]
    problems = [f"{path}: lacks the required key {key}" for key in CFF_REQUIRED_KEYS if key not in citation]
    if "cff-version" in citation and str(citation["cff-version"]) != CFF_VERSION:
        problems.append(f"{path}: cff-version is {citation['cff-version']}, not {CFF_VERSION}")
    authors = citation.get("authors")
    if "authors" in citation and (not isinstance(authors, list) or not authors or not all(
            isinstance(author, dict) and (author.get("name") or author.get("family-names")) for author in authors)):
        problems.append(f"{path}: authors must be a list of persons or entities, each with a name")
    if str(citation.get("version")) != version:
        problems.append(f"{path}: version is {citation.get('version')}, the CMake project version is {version}")
    if citation.get("license") != LICENCE:
        problems.append(f"{path}: license is {citation.get('license')}, not {LICENCE}")
    released = citation.get("date-released")
    if release_date is not None and str(released) != str(release_date):
        problems.append(f"{path}: date-released is {released}, the changelog's top entry is of {release_date}")
    return problems


# ------------------------------------------------------------------ copyright

def deb822_paragraphs(text):
    """The paragraphs of a DEP-5 file as lists of (field, value lines)."""
    paragraphs, fields = [], []
    for line in text.splitlines() + [""]:
        if not line.strip():
            if fields:
                paragraphs.append(fields)
            fields = []
        elif line[0] in " \t":
            if not fields:
                raise ValueError(f"a continuation line with no field before it: {line.strip()}")
            # One leading blank folds the line; a lone "." stands for an empty line.
            fields[-1][1].append("" if line.strip() == "." else line[1:].rstrip())
        elif ":" in line:
            name, value = line.split(":", 1)
            fields.append((name.strip(), [value.strip()]))
        else:
            raise ValueError(f"not a field: {line}")
    return [{name.lower(): lines for name, lines in paragraph} for paragraph in paragraphs]


def licence_file_parts(path):
    """The (years, holder) of LICENSE's copyright line and the licence text after it."""
    text = read(path)
    notice, _, body = text.partition("\n\n")
    match = re.fullmatch(r"Copyright \(c\) (\d{4}(?:-\d{4})?), (.+)", notice.strip())
    if not match:
        raise ValueError(f"{path}: the first line is not 'Copyright (c) YEARS, HOLDER'")
    return match.group(1), match.group(2), [line.rstrip() for line in body.strip("\n").splitlines()]


def copyright_problems(path, licence_path):
    try:
        paragraphs = deb822_paragraphs(read(path))
        years, holder, licence_text = licence_file_parts(licence_path)
    except ValueError as error:
        return [f"{path}: {error}"]
    if not paragraphs or paragraphs[0].get("format", [""])[0] != DEP5_FORMAT:
        return [f"{path}: the first paragraph lacks Format: {DEP5_FORMAT}"]
    files = [p for p in paragraphs[1:] if "files" in p]
    texts = {p["license"][0]: p["license"][1:] for p in paragraphs[1:] if "files" not in p and "license" in p}
    problems = []
    if not files:
        problems.append(f"{path}: has no Files paragraph")
    for paragraph in files:
        names = " ".join(paragraph["files"])
        if "copyright" not in paragraph or "license" not in paragraph:
            problems.append(f"{path}: the Files paragraph of {names} lacks Copyright or License")
            continue
        name = paragraph["license"][0]
        if len(paragraph["license"]) == 1 and name not in texts:
            problems.append(f"{path}: the licence {name} of {names} has no text")
    everything = next((p for p in files if p["files"][0].split() == ["*"]), None)
    if everything is None or everything.get("license", [""])[0] != LICENCE:
        problems.append(f"{path}: the Files paragraph of * does not name {LICENCE}")
    elif f"{years} {holder}" not in everything.get("copyright", []):
        problems.append(f"{path}: the copyright of * is not '{years} {holder}' as in {licence_path}")
    if LICENCE in texts and texts[LICENCE] != licence_text:
        problems.append(f"{path}: the text of {LICENCE} differs from {licence_path}")
    return problems


# ------------------------------------------------------------------ programs

def program_problems(program, version):
    name = os.path.basename(program)
    try:
        result = subprocess.run([program, "--version"], capture_output=True, text=True,
                                timeout=PROGRAM_TIMEOUT_SECONDS, check=False)
    except (OSError, subprocess.TimeoutExpired) as error:
        return [f"{name} --version: {error}"]
    expected = f"{name} {version}\n"
    if result.returncode != 0 or result.stdout != expected:
        return [f"{name} --version: printed {result.stdout!r} with status {result.returncode}, not {expected!r}"]
    return []


# ------------------------------------------------------------------ all

def release_problems(source, version, programs=()):
    changelog, release_date = changelog_problems(os.path.join(source, "packaging", "changelog"), version)
    problems = changelog
    problems += citation_problems(os.path.join(source, "CITATION.cff"), version, release_date)
    problems += copyright_problems(os.path.join(source, "packaging", "copyright"), os.path.join(source, "LICENSE"))
    for program in programs:
        problems += program_problems(program, version)
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True, help="the CMake project version")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("programs", nargs="*", help="programs whose --version is checked")
    arguments = parser.parse_args(argv)
    problems = release_problems(arguments.source, arguments.version, arguments.programs)
    for problem in problems:
        print(problem)
    if not problems:
        print(f"version {arguments.version}: CITATION.cff, changelog, copyright and "
              f"{len(arguments.programs)} program(s) agree")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
