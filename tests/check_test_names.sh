#!/usr/bin/env bash
# Every CTest name is stable from build to build: no parameter's bytes in it
# (tarnfit_discover_tests in tests/CMakeLists.txt, and a PrintTo for each
# parameter struct).
#   check_test_names.sh BUILD_DIR
set -euo pipefail
names=$(ctest --test-dir "$1" -N)
count=$(grep -c 'Test *#' <<<"$names")
[ "$count" -gt 0 ] || { echo "no tests in $1"; exit 1; }
if grep -E 'byte object|GetParam\(\)' <<<"$names"; then
  echo "these test names hold a parameter's bytes"
  exit 1
fi
echo "$count test names, none with a parameter's bytes"
