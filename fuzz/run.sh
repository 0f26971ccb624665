#!/usr/bin/env bash
# Runs the five fuzz targets at the same time, each for SECONDS (default 30)
# with WORKERS processes (default 1), from the committed seeds. New corpus
# entries, logs and any failing input go below WORK (default: a new temporary
# folder). Prints each target's last figures; exits non-zero when a target
# found a crash, a hang, a leak or a sanitizer report.
#
# Needs the fuzz build in build-fuzz (the fuzz preset of CMakePresets.json):
#   cmake --preset fuzz && cmake --build --preset fuzz
set -euo pipefail
seconds=${1:-30}
workers=${2:-1}
work=${3:-$(mktemp -d)}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TARNFIT_FUZZ_BUILD:-$top/build-fuzz}
# The input and run targets write a file per execution: memory is faster.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

declare -A pids
for target in input run fields table centres; do
  if [ "$target" = fields ]; then
    seeds=$top/fuzz/corpus/fields
    options=(-max_len=16)
  elif [ "$target" = centres ]; then
    seeds=$top/fuzz/corpus/centres
    options=(-max_len=8192)
  elif [ "$target" = table ]; then
    seeds=$top/fuzz/corpus/table
    options=(-max_len=8192 "-dict=$top/fuzz/table.dict")
  else
    seeds=$top/fuzz/corpus/inp
    options=(-max_len=8192 "-dict=$top/fuzz/tarnfit.dict")
  fi
  [ "$workers" -gt 1 ] && options+=("-fork=$workers")
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  "$build/fuzz/fuzz_$target" "${options[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" "$seeds" \
    >"$work/$target.log" 2>&1 &
  pids[$target]=$!
done

failed=0
for target in input run fields table centres; do
  status=0
  wait "${pids[$target]}" || status=$?
  echo "fuzz_$target: exit status $status; $(grep -E '^#[0-9]+' "$work/$target.log" | tail -n 1)"
  grep -E '^stat::' "$work/$target.log" | sed 's/^/  /' || true
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/$target/artifacts")" ]; then
    failed=1
    echo "fuzz_$target FAILED; its log ($work/$target.log) ends:" >&2
    tail -n 60 "$work/$target.log" >&2
    ls -l "$work/$target/artifacts" >&2
  fi
done
echo "fuzz work folder: $work"
exit "$failed"
