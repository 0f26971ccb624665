#!/usr/bin/env bash
# Builds tarnfit with g++ and clang++ at -O0 and -O2 and checks that every build
# gives byte-identical listings and console output on the bundled inputs (the
# examples and the reference runs), and that these match the reference outputs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

builds=()
for compiler in g++ clang++; do
  command -v "$compiler" >/dev/null || { echo "cross-build check: $compiler not found" >&2; exit 1; }
  for level in O0 O2; do
    name="$compiler-$level"
    # The configure preset cross-COMPILER-LEVEL of CMakePresets.json.
    (cd "$top" && cmake --preset "cross-$name" -B "$work/build-$name" >/dev/null)
    cmake --build "$work/build-$name" --target tarnfit --parallel 4 >/dev/null
    builds+=("$name")
  done
done

inputs=("$top"/examples/*.inp "$top"/tests/e2e/golden/*/tarnfit.inp)
failures=0
for input in "${inputs[@]}"; do
  label=${input#"$top"/}
  first=""
  for name in "${builds[@]}"; do
    dir="$work/run-$name-$(echo "$label" | tr '/' '_')"
    mkdir -p "$dir"
    cp "$input" "$dir/tarnfit.inp"
    (cd "$dir" && "$work/build-$name/tarnfit" >console.txt)
    if [ -z "$first" ]; then
      first=$dir
    elif ! cmp -s "$first/tarnfit.lst" "$dir/tarnfit.lst" || ! cmp -s "$first/console.txt" "$dir/console.txt"; then
      echo "DIFFERS: $label with $name" >&2
      failures=$((failures + 1))
    fi
  done
  golden=$(dirname "$input")
  if [ -f "$golden/tarnfit.lst" ] && { ! cmp -s "$first/tarnfit.lst" "$golden/tarnfit.lst" ||
      ! cmp -s "$first/console.txt" "$golden/console.txt"; }; then
    echo "DIFFERS from its reference: $label" >&2
    failures=$((failures + 1))
  fi
done
echo "cross-build check: ${#inputs[@]} inputs, ${#builds[@]} builds (${builds[*]}), $failures differences"
[ "$failures" -eq 0 ]
