#!/usr/bin/env bash
# Cross-builds tarnfit for aarch64 with Debian's g++-aarch64-linux-gnu, runs it
# under qemu-user on the examples, the recorded profiles and the reference runs,
# and checks that every listing and console output is byte for byte the recorded
# one: the program gives the same results on another architecture (there without
# the AVX2 code).
# Usage: tests/cross_arch_check.sh     (needs g++-aarch64-linux-gnu, qemu-user)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
compiler=aarch64-linux-gnu-g++
sysroot=/usr/aarch64-linux-gnu
for tool in "$compiler" qemu-aarch64; do
  command -v "$tool" >/dev/null || { echo "cross-arch check: $tool not found" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$top" -B "$work/build" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 \
  -DCMAKE_CXX_COMPILER="$compiler" -DTARNFIT_TESTS=OFF \
  -DTARNFIT_BATCH=OFF -DTARNFIT_PROFILE=OFF -DTARNFIT_PYTHON=OFF >/dev/null
cmake --build "$work/build" --target tarnfit --parallel 4 >/dev/null
file "$work/build/tarnfit" | grep -q "ARM aarch64" || { echo "cross-arch check: not an aarch64 program" >&2; exit 1; }

# input file and the folder of its recorded listing and console output
runs=()
for input in "$top"/examples/*.inp; do
  runs+=("$input:$top/tests/e2e/recorded/examples/$(basename "$input" .inp)")
done
for dir in "$top"/tests/e2e/recorded/profiles/* "$top"/tests/e2e/golden/*; do
  runs+=("$dir/tarnfit.inp:$dir")
done

failures=0
for run in "${runs[@]}"; do
  input=${run%%:*}
  recorded=${run#*:}
  label=${input#"$top"/}
  dir="$work/run-$(echo "$label" | tr '/' '_')"
  mkdir -p "$dir"
  cp "$input" "$dir/tarnfit.inp"
  status=0
  (cd "$dir" && qemu-aarch64 -L "$sysroot" "$work/build/tarnfit" >console.txt 2>stderr.txt) || status=$?
  if [ "$status" -ne 0 ] || ! cmp -s "$dir/tarnfit.lst" "$recorded/tarnfit.lst" ||
      ! cmp -s "$dir/console.txt" "$recorded/console.txt"; then
    echo "DIFFERS on aarch64 (exit status $status): $label" >&2
    failures=$((failures + 1))
  fi
done
echo "cross-arch check: ${#runs[@]} inputs on aarch64 under qemu-user, $failures differences"
[ "$failures" -eq 0 ]
