#!/usr/bin/env bash
# Records the listing and console output of examples/NAME.inp under
# tests/e2e/recorded/examples/NAME/, for the recorded-outputs test. Use it for a
# new example only: a change in the output of an existing one is a fault to find.
# Usage: tests/e2e/record-example.sh BUILT-TARNFIT examples/NAME.inp...
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BUILT-TARNFIT examples/NAME.inp..." >&2; exit 2; }
tarnfit=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
top=$(cd "$(dirname "$0")/../.." && pwd)
shift
for input in "$@"; do
  name=$(basename "$input" .inp)
  target="$top/tests/e2e/recorded/examples/$name"
  work=$(mktemp -d)
  cp "$input" "$work/tarnfit.inp"
  (cd "$work" && "$tarnfit" >console.txt)
  mkdir -p "$target"
  cp "$work/tarnfit.lst" "$work/console.txt" "$target/"
  rm -rf "$work"
  echo "recorded $target"
done
