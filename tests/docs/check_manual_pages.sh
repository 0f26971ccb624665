#!/usr/bin/env bash
# The manual pages pass mandoc's checks without a warning.
#   check_manual_pages.sh PAGE...
# Exits 77 (skipped) when mandoc is missing, except in CI, which installs it.
set -uo pipefail
if ! command -v mandoc >/dev/null; then
  echo "mandoc is not installed"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
status=0
for page in "$@"; do
  report=$(mandoc -T lint -W warning "$page" 2>&1)
  if [ $? -ne 0 ] || [ -n "$report" ]; then
    echo "$report"
    status=1
  else
    echo "$(basename "$page"): no warnings"
  fi
done
exit $status
