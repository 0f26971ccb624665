"""Every GoogleTest test that a document names exists in the test programs.

    check_named_tests.py DOCUMENT... -- PROGRAM...

A document names a test in backticks as `Suite.Name`, `Suite.*` (any test of
the suite), `Prefix/Suite.*` or `Prefix/Suite` (an instantiated suite); a
test's parameter part after "/" may be left out. Exits 1 and lists the names
that no program has.
"""

import re
import subprocess
import sys

NAMED = re.compile(r"`((?:[A-Z]\w*/)?[A-Z]\w*(?:\.(?:\*|[A-Z]\w*))?)`")


def listed_tests(program):
    """The full names "Prefix/Suite.Name/Param" of a program's tests."""
    out = subprocess.run([program, "--gtest_list_tests"], check=True, capture_output=True, text=True).stdout
    names, suite = [], ""
    for line in out.splitlines():
        entry = line.split("#")[0].rstrip()
        if not entry:
            continue
        if not line.startswith(" "):
            suite = entry.rstrip(".")
        else:
            names.append(f"{suite}.{entry.strip()}")
    return names


def suite_matches(pattern, suite):
    # "A" matches the suite "A" and its instances "Prefix/A"; "P/A" only itself.
    return suite == pattern or ("/" not in pattern and suite.endswith("/" + pattern))


def exists(token, tests):
    suite_part, _, test_part = token.partition(".")
    for name in tests:
        suite, _, test = name.partition(".")
        if not suite_matches(suite_part, suite):
            continue
        if test_part in ("", "*") or test == test_part or test.startswith(test_part + "/"):
            return True
    return False


def main(argv):
    split = argv.index("--")
    documents, programs = argv[:split], argv[split + 1:]
    tests = [name for program in programs for name in listed_tests(program)]
    missing = []
    for document in documents:
        with open(document, encoding="utf-8") as text:
            # Only names that look like tests: a suite and a test, or an
            # instantiated suite; plain words in backticks are passed over.
            tokens = {t for t in NAMED.findall(text.read()) if "." in t or "/" in t}
        checked = sorted(tokens)
        missing += [f"{document}: {token}" for token in checked if not exists(token, tests)]
        print(f"{document}: {len(checked)} test names")
    for line in missing:
        print("no such test:", line)
    return 1 if missing or not tests else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
