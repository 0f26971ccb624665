#!/usr/bin/env bash
# The README's study, run as a reader runs it on the installed programs: the
# commands of its two blocks (the five-minute study, and from the elevation
# model alone to a GeoPackage), taken from the README itself, in a scratch copy
# of the installed examples. Their output must be the output the README shows,
# and the layer must open with ogrinfo as a point layer in the raster's system.
# Then the same study from Python (examples/hill-inventory.py) with the
# installed module.
#   check_study.sh [BUILD_DIR]   (default: build, the "ci" preset's directory)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
readme=$PWD/README.md
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for tool in ogrinfo ogr2ogr rsvg-convert; do
  command -v "$tool" >/dev/null || { echo "check_study: $tool is missing (packaging/install-deps installs it)"; exit 1; }
done

# The lines of the first block of commands (```sh) after the heading $1, and
# of the block after it (the output it shows).
block() {
  awk -v heading="$1" '
    $0 == heading { found = 1; next }
    found && !inside && $0 == "```sh" { inside = 1; next }
    inside && $0 == "```" { exit }
    inside { print }
  ' "$readme"
}
output_block() {
  awk -v heading="$1" '
    $0 == heading { found = 1; next }
    found && !commands && $0 == "```sh" { commands = 1; next }
    commands == 1 && $0 == "```" { commands = 2; next }
    commands == 2 && !inside && $0 == "```" { inside = 1; next }
    inside && $0 == "```" { exit }
    inside { print }
  ' "$readme"
}

study_heading="## A five-minute study: from an elevation model to a table and a picture"
layer_heading="### From the elevation model alone to a layer for a GIS"
for heading in "$study_heading" "$layer_heading"; do
  [ -n "$(block "$heading")" ] && [ -n "$(output_block "$heading")" ] ||
    { echo "check_study: the README has no commands and output under \"$heading\""; exit 1; }
done

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
mkdir "$scratch/source"
cp -r "$scratch/prefix/share/doc/tarnfit/examples" "$scratch/source/examples"
export PATH="$scratch/prefix/bin:$PATH"

# Runs the block's commands in `dir` (one shell, stopping at the first that
# fails) and compares what they print with the README's output.
run_block() {
  local heading=$1 dir=$2 name=$3
  # With the programs installed, the README leaves out the line that puts the build on the path.
  block "$heading" | grep -v '^PATH=' >"$scratch/$name.sh"
  output_block "$heading" >"$scratch/$name.expected"
  echo "check_study: running the README's commands under \"$heading\":"
  sed 's/^/  /' "$scratch/$name.sh"
  (cd "$dir" && bash -euo pipefail "$scratch/$name.sh") >"$scratch/$name.out"
  diff -u "$scratch/$name.expected" "$scratch/$name.out" ||
    { echo "check_study: the commands under \"$heading\" print other than the README shows"; exit 1; }
}
run_block "$study_heading" "$scratch/source" study
study=$scratch/source/study
for made in H4.png report/index.html plots/H4_mean.svg; do
  [ -s "$study/$made" ] || { echo "check_study: the five-minute study did not make $made"; exit 1; }
done
run_block "$layer_heading" "$study" layer

# The layer as a GIS sees it: one point a summit, in the raster's system.
summits=$(($(wc -l <"$study/summits.csv") - 1))
info=$(ogrinfo -ro -so -al "$study/inventory.gpkg")
for expected in "Layer name: hills" "Geometry: Point" "Feature Count: $summits" 'ID["EPSG",32633]]' "expo_median: Real" \
                "hill: String"; do
  grep -qF "$expected" <<<"$info" || { echo "check_study: ogrinfo does not list \"$expected\":"; echo "$info"; exit 1; }
done
# The same study from Python: the installed example with the installed module.
site=$scratch/prefix/lib/python3/dist-packages
(cd "$scratch/source" && PYTHONPATH="$site" /usr/bin/python3 examples/hill-inventory.py examples/hill-field/field-utm.tif \
  python-study >/dev/null)
info=$(ogrinfo -ro -so -al "$scratch/source/python-study/hills.gpkg")
grep -qF "Feature Count: $summits" <<<"$info" ||
  { echo "check_study: examples/hill-inventory.py made no layer of the $summits hills:"; echo "$info"; exit 1; }
echo "check_study: the README's study runs on the installed programs as it shows, and its layer opens ($summits hills)"
