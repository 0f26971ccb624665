#!/usr/bin/env bash
# The README's five-minute study runs as written and prints what the README
# shows: its commands are run in a scratch directory that holds the examples
# and the built programs where the source directory has them.
#   check_readme_study.sh SOURCE_DIR PROGRAM_DIR
set -euo pipefail
source_dir=$1 program_dir=$2
readme=$source_dir/README.md
# The first ```sh block of the section, and the first plain ``` block after it.
section=$(awk '/^## A five-minute study/ { found = 1; next } found && /^## / { exit } found' "$readme")
commands=$(awk '/^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside' <<<"$section")
shown=$(awk '/^```sh$/ { seen = 1 } seen && /^```$/ && !inside { if (++fences == 2) { inside = 1; next } }
             inside && /^```$/ { exit } inside' <<<"$section")
[ -n "$commands" ] && [ -n "$shown" ] || { echo "README: no five-minute study with commands and output"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ln -s "$source_dir/examples" "$scratch/examples"
ln -s "$program_dir" "$scratch/build"
printed=$(cd "$scratch" && bash -euo pipefail -c "$commands")
if [ "$printed" != "$shown" ]; then
  echo "the study prints:"
  echo "$printed"
  echo "the README shows:"
  echo "$shown"
  exit 1
fi
[ -s "$scratch/study/H4.png" ] || { echo "the study made no H4.png"; exit 1; }
echo "the README's study prints what it shows ($(wc -l <<<"$printed") lines) and makes H4.png"
